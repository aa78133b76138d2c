// The record's tick-grid compliance, decimals and current quote over its
// instrument database and live quotes, against kx-gateway-sim.

#include <gtest/gtest.h>

#include "tests/app/core_logcapture.hpp"
#include "tests/app/placement/record_sim.hpp"

namespace kx::app {
namespace {

using util::Decimal;

class RecordComply : public ::testing::Test {
  protected:
    RecordComply() { r.idb = std::make_unique<IInstrumentDatabase>(r.instrumentState); }
    broker::Contract qualified(broker::Contract c) {
        auto got = s.run(r.qualify({c}));
        EXPECT_EQ(got.size(), 1u);
        return got.at(0).value();
    }
    std::string text(const std::optional<Decimal>& d) { return d ? d->toString() : "none"; }

    testing::RecordOnSim s;
    AppRecord& r = *s.record;
};

TEST_F(RecordComply, PricesGoOntoEachInstrumentsGridAndDecimalsFollowIt) {
    const auto aapl = qualified(broker::Stock("AAPL"));
    broker::Contract esById;
    esById.conId = 600000001;
    const auto es = qualified(esById);
    const auto eur = qualified(broker::Forex("EURUSD"));

    EXPECT_EQ(r.decimals(eur), 2) << "unknown yet: 2 at once, fetched in the background";
    EXPECT_EQ(text(s.run(r.complyUp(aapl, Decimal("1.234")))), "1.24");
    EXPECT_EQ(text(s.run(r.complyDown(aapl, Decimal("1.234")))), "1.23");
    EXPECT_EQ(text(s.run(r.complyNear(aapl, Decimal("1.234")))), "1.23");
    EXPECT_EQ(text(s.run(r.comply(aapl, Decimal("1.234"), util::ROUND::UP))), "1.24");
    EXPECT_EQ(text(s.run(r.complyUp(es, Decimal("5010.1")))), "5010.25");
    EXPECT_EQ(text(s.run(r.tickIncrement(es))), "0.25");
    EXPECT_EQ(text(s.run(r.tickIncrement(aapl))), "0.01");
    EXPECT_EQ(text(s.run(r.tickIncrement(eur))), "0.00005");
    EXPECT_EQ(r.decimals(aapl), 2);
    EXPECT_EQ(r.decimals(eur), 5) << "known now: the rule's own decimals";
}

TEST_F(RecordComply, CurrentQuoteAnswersBidAndAskAndLogsTheQuote) {
    auto aapl = qualified(broker::Stock("AAPL"));
    QuoteKey key = r.addQuoteFromContract(aapl);
    for (int i = 0; i < 300 && std::isnan(r.quotes.find(key)->quote().ask); ++i) s.drain();
    kx::test::LogCapture logs;
    auto [bid, ask] = r.currentQuote(key);
    ASSERT_TRUE(bid && ask);
    // The quote's own two sides. Bid and ask arrive as separate ticks, so a
    // moving feed can be seen crossed between the two: their order is not checked.
    const auto held = r.quotes.find(key)->quote();
    EXPECT_EQ(*bid, held.bid);
    EXPECT_EQ(*ask, held.ask);
    ASSERT_EQ(logs.count("STK :: AAPL:    bid "), 1u) << logs.lines().size();
    EXPECT_EQ(logs.count("    updated "), 1u);
    logs.clear();
    r.currentQuote(key, false);
    EXPECT_EQ(logs.records().size(), 0u) << "no line without show";

    try {
        r.currentQuote(QuoteKey("NOPE"));
        ADD_FAILURE() << "a key without a quote must fail";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Why doesn't NOPE exist in the quote state?");
    }
}

}  // namespace
}  // namespace kx::app
