/*
 * Checks that a contract survives being written as JSON and read back, and how the reader treats
 * absent fields and wrong types.
 */
#include <gtest/gtest.h>

#include "app/watchlist/contractjson.hpp"
#include "util/error.hpp"

namespace kx::app::watchlist {
namespace {

broker::Contract option() {
    broker::Option o("AAPL", "20260116", 190, "C", "SMART", "100");
    o.conId = 500000001;
    o.localSymbol = "AAPL  260116C00190000";
    o.tradingClass = "AAPL";
    return o;
}

// The second leg differs from the first in every field set on it and sets openClose too, so
// swapped legs or a dropped field would show.
broker::Contract spread() {
    broker::ComboLeg a, b;
    a.conId = 11, a.ratio = 1, a.action = "BUY", a.exchange = "SMART";
    b.conId = 12, b.ratio = 2, b.action = "SELL", b.exchange = "CBOE", b.openClose = 2;
    return broker::Bag("SPX", {a, b});
}

TEST(ContractJson, RoundTripKeepsEveryField) {
    broker::Contract withNeutral = option();
    withNeutral.deltaNeutralContract = broker::DeltaNeutralContract{7, 0.5, 101.25};
    for (const broker::Contract& c : {option(), spread(), withNeutral}) {
        // Going through dump() and parse() tests the actual text, not just the in-memory JSON
        // value.
        broker::Contract back = contractFromJson(nlohmann::json::parse(contractToJson(c).dump()));
        EXPECT_TRUE(back.sameFields(c)) << broker::toString(c);
        EXPECT_EQ(back.comboLegs, c.comboLegs);
        EXPECT_EQ(back.deltaNeutralContract, c.deltaNeutralContract);
    }
}

TEST(ContractJson, MissingFieldsKeepDefaultsAndWrongTypesThrow) {
    // A braced list of pairs that each start with a string becomes a JSON object, so this passes
    // two named fields.
    broker::Contract c = contractFromJson({{"conId", 5}, {"symbol", "SPY"}});
    EXPECT_EQ(c.conId, 5);
    EXPECT_EQ(c.symbol, "SPY");
    EXPECT_TRUE(c.secType.empty());
    EXPECT_THROW(contractFromJson({{"conId", "five"}}), util::Error);
    // Even an empty array is refused: the top level must be an object, though an object may lack
    // fields.
    EXPECT_THROW(contractFromJson(nlohmann::json::array()), util::Error);
}

}  // namespace
}  // namespace kx::app::watchlist
