/*
 * Checks the ticker object itself rather than its update path: what construction sets up, how a
 * current price is chosen, and how a spread gets its quote and greeks from its legs. A spread
 * without a quote of its own is priced on demand from the legs' broker fields, so tests change a
 * leg and read the spread again with no update between. The last tests cover the day average,
 * percent moves and age.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "tests/app/quote/fixture.hpp"
#include "util/error.hpp"

namespace kx::app::quote {
namespace {

using namespace testing;
// The size a spread snapshot starts from, before any leg limits it.
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(ITicker, ConstructionSetsPlaceholderGreeksForNonOptions) {
    QuoteEnv env;
    auto s = env.make(stock());
    ASSERT_TRUE(s->ticker().modelGreeks);
    // The third field is delta, 1 for an instrument that moves one for one with itself; the rest
    // are zero, not absent, so averages of them have a value.
    EXPECT_EQ(*s->ticker().modelGreeks,
              (broker::OptionComputation{0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}));
    auto o = env.make(option());
    EXPECT_FALSE(o->ticker().modelGreeks);
    EXPECT_EQ(s->name(), "XYZ");
    // A broker ticker with no contract is refused at construction.
    EXPECT_THROW(ITicker(std::make_shared<broker::Ticker>(), "X", env.speaker, env.clock),
                 util::Error);
}

TEST(ITicker, IndicatorWindowsAndTheirArguments) {
    QuoteEnv env;
    auto q = env.make(stock());
    struct Row {
        int seconds, atrLength, atrBuffer;
    };
    // Lengths derive from the window: 4 times the seconds for the ATR and RSI length and 2 times
    // for the ATR buffer, so 90 gives 360 and 180.
    const std::vector<Row> rows = {{90, 360, 180},    {120, 480, 240},   {180, 720, 360},
                                   {300, 1200, 600},  {420, 1680, 840},  {600, 2400, 1200},
                                   {840, 3360, 1680}, {900, 3600, 1800}, {1260, 5040, 2520},
                                   {1800, 7200, 3600}};
    ASSERT_EQ(q->atrs.size(), rows.size());
    ASSERT_EQ(q->rsis.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(q->atrs[i].first, rows[i].seconds);
        EXPECT_EQ(q->atrs[i].second.length(), rows[i].atrLength);
        EXPECT_EQ(q->atrs[i].second.bufferLength(), rows[i].atrBuffer);
        EXPECT_EQ(q->rsis[i].first, rows[i].seconds);
        EXPECT_EQ(q->rsis[i].second.length(), rows[i].atrLength);
    }
    std::vector<int> nineWindows, nineEvents, barPeriods;
    for (const auto& [w, n] : q->nines) {
        nineWindows.push_back(w);
        nineEvents.push_back(n.buffer_events());
    }
    for (const auto& [p, b] : q->bars) barPeriods.push_back(p);
    // The nine counts use the ten windows above plus 60, and their buffers are again 4 times the
    // window: 240 for 60.
    EXPECT_EQ(nineWindows,
              (std::vector<int>{60, 90, 120, 180, 300, 420, 600, 840, 900, 1260, 1800}));
    EXPECT_EQ(nineEvents.front(), 240);
    EXPECT_EQ(nineEvents.back(), 7200);
    EXPECT_EQ(barPeriods, (std::vector<int>{60, 180, 300, 600, 900, 1800}));
}

TEST(QuoteSizes, CurrentPrice) {
    struct Row {
        double bid, ask, last, current;
    };
    // The two sides are not treated alike: without an ask the last price is used, but without a
    // bid the ask itself is. Zero is a real quote, so 0/0 gives 0 and not the last price.
    const std::vector<Row> rows = {{10, kNaN, 9.5, 9.5},
                                   {kNaN, 10.2, 9.5, 10.2},
                                   {0, 0, 9.5, 0},
                                   {10, 10.5, 1, 10.25},
                                   {kNaN, kNaN, kNaN, kNaN}};
    for (const auto& r : rows) {
        QuoteSizes q{r.bid, r.ask, kNaN, kNaN, r.last, kNaN};
        if (std::isnan(r.current))
            EXPECT_TRUE(std::isnan(q.current()));
        else
            EXPECT_EQ(q.current(), r.current) << r.bid << " " << r.ask;
    }
}

// The leading :: is needed because plain testing here means the helpers' namespace, not gtest's.
// The spread is long one option and short another.
struct SpreadFixture : ::testing::Test {
    // Declared first so that it is destroyed last, after the tickers that use its clock and
    // speaker.
    QuoteEnv env;
    std::unique_ptr<ITicker> bought = env.make(option("L1"));
    std::unique_ptr<ITicker> sold = env.make(option("L2"));
    std::unique_ptr<ITicker> bag = env.make(spread(), "SPREAD");

    void SetUp() override {
        set(*bought, 2.00, 2.10, 5, 7);
        set(*sold, 1.00, 1.05, 3, 4);
        bag->legs = {{1, bought.get()}, {-1, sold.get()}};
        bought->bags = {bag.get()};
        sold->bags = {bag.get()};
    }
    static void set(ITicker& q, double bid, double ask, double bidSize, double askSize) {
        q.ticker().bid = bid;
        q.ticker().ask = ask;
        q.ticker().bidSize = bidSize;
        q.ticker().askSize = askSize;
    }
};

TEST_F(SpreadFixture, SnapshotIsSummedFromTheLegsWithCrossedSizes) {
    auto q = bag->quote();
    // Prices are weighted sums side by side: 2.00 - 1.00 for the bid and 2.10 - 1.05 for the ask.
    EXPECT_DOUBLE_EQ(q.bid, 1.00);
    EXPECT_DOUBLE_EQ(q.ask, 1.05);
    // Sizes cross over: the bid size is the smallest ask size of the legs, min(7, 4), and the ask
    // size the smallest bid size, min(5, 3).
    EXPECT_EQ(q.bidSize, 4);
    EXPECT_EQ(q.askSize, 3);
    EXPECT_DOUBLE_EQ(bag->current(), 1.025);
}

TEST_F(SpreadFixture, UnpricedOrMissingLegLeavesTheSpreadWithoutAPrice) {
    // A zero ask makes a leg unpriced, although QuoteSizes alone accepts zero; one such leg blanks
    // the whole spread.
    sold->ticker().ask = 0;
    EXPECT_TRUE(std::isnan(bag->quote().bid));
    EXPECT_TRUE(std::isnan(bag->current()));
    sold->ticker().ask = 1.05;
    bag->legs[1].second = nullptr;
    EXPECT_TRUE(std::isnan(bag->current()));
}

TEST_F(SpreadFixture, NoLegsYetOrOwnQuote) {
    bag->legs.clear();
    auto q = bag->quote();
    EXPECT_EQ(q.bid, 0);
    EXPECT_EQ(q.ask, 0);
    // With no legs the sums stay at 0 and the minima at infinity, so an empty spread looks priced
    // at 0.
    EXPECT_EQ(q.bidSize, kInf);
    EXPECT_EQ(q.askSize, kInf);
    // A spread ticker with its own bid is not synthesised: no ask, so the last price.
    bag->ticker().bid = 0.9;
    bag->ticker().last = 0.95;
    EXPECT_EQ(bag->current(), 0.95);
}

TEST_F(SpreadFixture, AbsentLegSizeDoesNotStopTheSnapshot) {
    sold->ticker().bidSize = kNaN;
    auto q = bag->quote();
    EXPECT_EQ(q.bidSize, 4);
    // The sold leg's absent bid size is passed over, leaving the bought leg's 5 as the smallest.
    EXPECT_EQ(q.askSize, 5);
}

TEST_F(SpreadFixture, GreeksAreSummedFromTheLegs) {
    bought->ticker().modelGreeks =
        broker::OptionComputation{0, 0.3, 0.5, 2.0, {}, 0.1, 0.2, -0.05, 101};
    sold->ticker().modelGreeks =
        broker::OptionComputation{0, 0.25, 0.3, 1.0, {}, 0.05, {}, -0.02, 102};
    bag->ema.update(1.5, T0);
    bag->updateGreeks();
    const auto& g = bag->ticker().modelGreeks;
    ASSERT_TRUE(g);
    // Each field is the weighted sum over the legs: 0.5 - 0.3 for delta and 2.0 - 1.0 for the
    // option price.
    EXPECT_DOUBLE_EQ(*g->delta, 0.2);
    EXPECT_DOUBLE_EQ(*g->optPrice, 1.0);
    EXPECT_DOUBLE_EQ(*g->vega, 0.2);  // an absent field counts as zero
    // The underlying price is taken over from a leg, not summed, which would give 101 - 102 = -1.
    EXPECT_EQ(g->undPrice, 102);
    // A field absent in both legs stays absent, unlike vega, which one leg has.
    EXPECT_FALSE(g->pvDividend);
    // The spread's average is written into the broker ticker's vwap by the same call.
    EXPECT_EQ(bag->ticker().vwap, 1.5);
    EXPECT_EQ(*bought->ticker().modelGreeks->delta, 0.5);  // legs unchanged
}

TEST_F(SpreadFixture, GreeksOfIncompleteLegs) {
    bag->ticker().vwap = 1.2;
    sold->ticker().modelGreeks.reset();
    bought->ticker().modelGreeks = broker::OptionComputation{};
    bag->updateGreeks();
    EXPECT_FALSE(bag->ticker().modelGreeks);
    // Missing greeks clear the spread's greeks but keep its vwap; a missing leg, as below, turns
    // the vwap into NaN too.
    EXPECT_EQ(bag->ticker().vwap, 1.2);
    bag->legs[0].second = nullptr;
    bag->updateGreeks();
    EXPECT_FALSE(bag->ticker().modelGreeks);
    EXPECT_TRUE(std::isnan(bag->ticker().vwap));
}

TEST(ITicker, VwapFallsBackToTheDayAverage) {
    QuoteEnv env;
    auto q = env.make(stock());
    EXPECT_EQ(q->vwap(), 0);
    q->ema.update(50, T0);
    EXPECT_EQ(q->vwap(), 50);
    // A broker vwap of 0 counts as absent, so the average is still used.
    q->ticker().vwap = 0;
    EXPECT_EQ(q->vwap(), 50);
    q->ticker().vwap = 49;
    EXPECT_EQ(q->vwap(), 49);
}

TEST(ITicker, PercentMoves) {
    QuoteEnv env;
    auto q = env.make(stock());
    EXPECT_EQ(q->percentAmtFrom(100), (PercentAmount{std::nullopt, std::nullopt}));
    q->ticker().bid = 100.5;
    q->ticker().ask = 101.5;
    // The mid price is 101. The pair holds the percentage first and the amount second, which
    // happen to agree for a base of 100.
    EXPECT_EQ(q->percentAmtFrom(100), (PercentAmount{1.0, 1.0}));
    EXPECT_EQ(q->percentAmtFrom(0), (PercentAmount{std::nullopt, std::nullopt}));
    EXPECT_EQ(q->percentAmtFromHigh(), (PercentAmount{std::nullopt, std::nullopt}));
    q->ticker().close = 202;
    // (101 - 202) / 202 is -50%, and the amount is 101 - 202.
    EXPECT_EQ(q->percentAmtFromClose(), (PercentAmount{-50.0, -101.0}));
}

TEST(ITicker, AgeFollowsTheWallClock) {
    QuoteEnv env;
    auto q = env.make(stock());
    EXPECT_EQ(q->created, T0);
    env.clock.advanceSeconds(12.5);
    EXPECT_EQ(q->age(), 12.5);
}

}  // namespace
}  // namespace kx::app::quote
