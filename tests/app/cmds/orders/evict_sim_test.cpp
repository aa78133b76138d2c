// evict against the simulator: every matched position with a usable quote gets
// its closing order, the answer names the ones it could not close, and a delta
// threshold does not wait for ever on a quote whose delta never comes.

#include <gtest/gtest.h>

#include "app/cmds/dispatch.hpp"
#include "app/core/commands.hpp"
#include "app/instruments/instrumentdb.hpp"
#include "app/record/connection.hpp"
#include "app/record/sources.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "tests/app/placement/record_sim.hpp"
#include "util/dualcache.hpp"

namespace kx::app {
namespace {

TEST(EvictOnSim, PositionsWithoutAUsableQuoteDoNotKeepTheOthersOpen) {
    testing::RecordOnSim s;
    AppRecord& r = *s.record;
    r.idb = std::make_unique<IInstrumentDatabase>(r.instrumentState);
    for (int i = 0; i < 200 && r.ib.portfolio(r.accountId).size() < 3; ++i) s.drain();
    ASSERT_EQ(r.ib.portfolio(r.accountId).size(), 3u) << "100 AAPL, -2 SPY options, 1 ES";

    // Only AAPL has a live quote: the option and the future cannot be priced.
    broker::Contract aapl;
    for (const auto& item : r.ib.portfolio(r.accountId))
        if (item.contract.symbol == "AAPL") aapl = item.contract;
    aapl.exchange = "SMART";
    QuoteKey key = r.addQuoteFromContract(aapl);
    for (int i = 0; i < 300 && std::isnan(r.quotes.find(key)->quote().ask); ++i) s.drain();

    util::json answer = s.run(r.dispatch->runop("evict", "* -1 0 MKT", &r));
    ASSERT_TRUE(answer.is_object()) << answer.dump();
    ASSERT_EQ(answer["closed"].size(), 1u) << answer.dump();
    EXPECT_EQ(answer["closed"][0]["symbol"], "AAPL");
    EXPECT_EQ(answer["closed"][0]["order"], "AAPL -100.0 MKT");
    EXPECT_TRUE(answer["closed"][0]["orderId"].is_number()) << answer.dump();
    ASSERT_EQ(answer["not_closed"].size(), 2u) << answer.dump();
    for (const auto& skipped : answer["not_closed"])
        EXPECT_EQ(skipped["reason"], "no live quote") << skipped.dump();

    bool sold = false;
    for (const auto& t : r.ib.trades())
        sold = sold || (t->contract.symbol == "AAPL" && t->order.action == "SELL" &&
                        t->order.totalQuantity == util::Decimal(100));
    EXPECT_TRUE(sold) << "the AAPL position's closing order reached the broker";
}

TEST(EvictOnSim, ADeltaThresholdOnAQuoteWhoseDeltaNeverComesEndsWithAnError) {
    testing::RecordOnSim s({"--manual-fills"});
    AppRecord& r = *s.record;
    r.idb = std::make_unique<IInstrumentDatabase>(r.instrumentState);
    // The held SPY options keep a model delta of exactly 0: not yet computed.
    ASSERT_TRUE(s.sim.control("pin SPY 1.5 1.6 0").starts_with("ok"));
    for (int i = 0; i < 200 && r.ib.portfolio(r.accountId).size() < 3; ++i) s.drain();
    broker::Contract option;
    for (const auto& item : r.ib.portfolio(r.accountId))
        if (item.contract.secType == "OPT") option = item.contract;
    ASSERT_NE(option.conId, 0) << "the account holds SPY options";
    option.exchange = "SMART";
    QuoteKey key = r.addQuoteFromContract(option);
    for (int i = 0; i < 300 && !r.quotes.find(key)->ticker().modelGreeks; ++i) s.drain();
    ASSERT_TRUE(r.quotes.find(key)->ticker().modelGreeks);

    std::string error;
    try {
        util::json answer =
            s.run(r.dispatch->runop("evict", "SPY* -1 0.5", &r), std::chrono::seconds(40));
        ADD_FAILURE() << "evict answered " << answer.dump();
    } catch (const std::exception& e) {  // also a run that did not end in time
        error = e.what();
    }
    EXPECT_NE(error.find("No model delta within 10 seconds"), std::string::npos) << error;
    EXPECT_TRUE(r.ib.trades().empty()) << "no closing order was sent";
}

}  // namespace
}  // namespace kx::app
