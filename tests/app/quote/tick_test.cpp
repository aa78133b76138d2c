/*
 * Follows one quote update through processTickerUpdate() and checks what it feeds: price history,
 * bars, indicators, the sample flow and the time-weighted averages. The tests also fix the order
 * of that work. Without a current price nothing is fed; with a price but no time stamp, bars, flow
 * and dependent spreads are updated before an error stops the averages. Legs and spreads are
 * linked in both directions, since a leg's update has to reach the spreads that contain it.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "tests/app/quote/fixture.hpp"
#include "util/error.hpp"

namespace kx::app::quote {
namespace {

using namespace testing;

TEST(TickProcessing, WithoutACurrentPriceNothingChanges) {
    QuoteEnv env;
    auto q = env.make(stock());
    tick(*q, kNaN, kNaN, T0);
    EXPECT_TRUE(q->history.empty());
    EXPECT_EQ(q->ema.last_update(), 0);
    EXPECT_TRUE(q->quoteflow.pairs().empty());
    EXPECT_FALSE(q->bars[0].second.current());
}

TEST(TickProcessing, FeedsHistoryIndicatorsFlowAndAverages) {
    QuoteEnv env;
    auto q = env.make(stock());
    q->ticker().tradeRate = 12;
    tick(*q, 10.0, 10.2, T0);
    tick(*q, 10.2, 10.4, T0 + 1);
    ASSERT_EQ(q->history.size(), 2u);
    // Mid prices are 10.1 and then 10.3. The single rise of 0.2 is the range checked next, and
    // with no fall at all the RSI reads 100.
    EXPECT_DOUBLE_EQ(q->history.back(), 10.3);
    EXPECT_NEAR(findWindow(q->atrs, 90)->current(), 0.2, 1e-12);
    EXPECT_EQ(findWindow(q->rsis, 90)->current(), 100.0);
    EXPECT_EQ(q->quoteflow.pairs().size(), 2u);
    EXPECT_EQ(q->ema[0], 10.3);
    EXPECT_EQ(q->emaTradeRate[0], 12);
    EXPECT_EQ(q->emaVolumeRate[0], 0);  // absent rate counts as 0
    // A stock carries placeholder greeks: delta 1, the rest 0.
    EXPECT_EQ(q->emaDelta[0], 1);
    EXPECT_EQ(q->emaIV[0], 0);
    EXPECT_EQ(q->emaVega[0], 0);
}

TEST(TickProcessing, HistoryKeepsTheLatest240Prices) {
    QuoteEnv env;
    auto q = env.make(stock());
    // Equal bid and ask make the price i itself; of 1 to 300 the latest 240 begin at 61.
    for (int i = 1; i <= 300; ++i) tick(*q, i, i, T0 + i);
    EXPECT_EQ(q->history.size(), 240u);
    EXPECT_EQ(q->history.front(), 61);
}

TEST(TickProcessing, CompletedBarsFeedTheNineCountOfTheirPeriod) {
    QuoteEnv env;
    auto q = env.make(stock());
    // 1,800,000 s is a multiple of each bar period, so all bars open on their boundary here.
    tick(*q, 10, 10, 1800 * 1000.0);        // opens every bar
    tick(*q, 11, 11, 1800 * 1000.0 + 179);  // same windows of 180 s and up; new 60 s bar
    auto fed = [&](int w) { return findWindow(q->nines, w)->updated(); };
    // The price at +179 s opens the 60 s bar that starts at +120 and so completes the one from +0.
    // The window from +60 had no price and feeds nothing, hence 1 and not 2.
    EXPECT_EQ(fed(60), 1);
    EXPECT_EQ(fed(180), 0);
    tick(*q, 12, 12, 1800 * 1000.0 + 180);  // completes the 180 s bar (close 11)
    EXPECT_EQ(fed(180), 1);
    EXPECT_EQ(findWindow(q->nines, 180)->prevClose(), 11);
    // These windows have a nine count but no bar of the same period, so nothing feeds them.
    for (int w : {90, 120, 420, 840, 1260}) EXPECT_EQ(fed(w), 0) << w;
}

TEST(TickProcessing, MissingTimeStampStopsBeforeTheAverages) {
    QuoteEnv env;
    auto leg = env.make(option());
    auto bag = env.make(spread());
    // The spread finds its weighted legs through legs; the leg finds the spreads to recompute
    // through bags. Both links are needed.
    bag->legs = {{1, leg.get()}};
    leg->bags = {bag.get()};
    leg->ticker().modelGreeks = greeks(0.2, 0.4);
    // 30 s into a 60 s window, so the bar must start at 1,800,000 and not at the clock's own time.
    env.clock.setNow(util::Clock::WallTime(std::chrono::seconds(1800 * 1000 + 30)));
    EXPECT_THROW(tick(*leg, 1.0, 1.1, kNaN), util::Error);
    EXPECT_EQ(leg->bars[0].second.current()->timestamp, 1800 * 1000.0);  // wall-clock bar time
    EXPECT_TRUE(std::isnan(leg->quoteflow.pairs().back().timestamp));
    EXPECT_EQ(*bag->ticker().modelGreeks->delta, 0.4);  // spreads recomputed
    EXPECT_EQ(leg->ema.last_update(), 0);
    tick(*leg, 1.0, 1.1, T0);  // the next update with a time stamp goes through
    EXPECT_EQ(leg->ema.last_update(), T0);
}

TEST(TickProcessing, SpreadDayRangeTakesLowFromTheLowSideAndHighFromTheHighSide) {
    struct Step {
        double bid, ask, low, high;  // range after the update; NaN = untouched
    };
    struct Row {
        const char* what;
        std::vector<Step> steps;
    };
    // The first update leaves the range untouched in each row, and its quote is not caught up
    // later: the debit low becomes 2.45, not the earlier 2.35. The third row's ask is 5.5 above
    // its bid. In the last row a price of 2.50 meets an average still below zero from -0.10.
    const std::vector<Row> rows = {
        {"debit spread widens from the quote's own sides",
         {{2.35, 2.45, kNaN, kNaN}, {2.45, 2.55, 2.45, 2.55}, {2.50, 2.60, 2.45, 2.60}}},
        {"credit spread", {{-1.15, -1.05, kNaN, kNaN}, {-1.25, -1.15, -1.25, -1.15}}},
        {"gap above 5 is kept out", {{1.0, 1.1, kNaN, kNaN}, {1.0, 6.5, kNaN, kNaN}}},
        {"current and average of opposite signs",
         {{-0.15, -0.05, kNaN, kNaN}, {2.45, 2.55, kNaN, kNaN}}},
    };
    for (const auto& r : rows) {
        QuoteEnv env;
        auto bag = env.make(spread());
        double ts = T0;
        for (const auto& s : r.steps) {
            // The time must move on with each step, since the averages weigh a value by the time
            // since the one before.
            tick(*bag, s.bid, s.ask, ts += 1);
            const auto& t = bag->ticker();
            if (std::isnan(s.low)) {
                EXPECT_TRUE(std::isnan(t.low) && std::isnan(t.high)) << r.what;
            } else {
                EXPECT_DOUBLE_EQ(t.low, s.low) << r.what;
                EXPECT_DOUBLE_EQ(t.high, s.high) << r.what;
            }
        }
    }
}

TEST(TickProcessing, SpreadWithAnUnpricedLegFeedsNothing) {
    QuoteEnv env;
    auto a = env.make(option("A"));
    auto b = env.make(option("B"));
    auto bag = env.make(spread());
    bag->legs = {{1, a.get()}, {-1, b.get()}};
    a->ticker().bid = 2.0;
    a->ticker().ask = 2.1;
    bag->ticker().timestamp = T0;
    bag->processTickerUpdate();  // leg b has no quote yet
    EXPECT_TRUE(bag->history.empty());
    EXPECT_EQ(bag->ema.last_update(), 0);
    EXPECT_EQ(findWindow(bag->rsis, 90)->rsi().prevClose(), 0);
    b->ticker().bid = 1.0;
    b->ticker().ask = 1.05;
    bag->processTickerUpdate();
    // Bid 2.0 - 1.0 and ask 2.1 - 1.05 give a mid of 1.025. As the first value it seeds each
    // duration, so the 60 s average equals it exactly; had the earlier call fed anything, it would
    // not.
    EXPECT_DOUBLE_EQ(bag->ema[60], 1.025);
}

TEST(TickProcessing, OptionAveragesWaitForTheBrokerGreeks) {
    QuoteEnv env;
    auto q = env.make(option());
    tick(*q, 1.0, 1.1, T0);
    EXPECT_EQ(q->emaDelta.last_update(), 0);
    // These are the first greeks to arrive, so they seed the averages unsmoothed.
    q->ticker().modelGreeks = greeks(0.31, 0.45);
    tick(*q, 1.0, 1.1, T0 + 1);
    EXPECT_EQ(q->emaDelta[0], 0.45);
    EXPECT_EQ(q->emaIV[0], 0.31);
    EXPECT_EQ(q->emaVega.last_update(), 0);  // an absent greek is ignored
}

TEST(TickProcessing, LegUpdateRecomputesItsSpreads) {
    QuoteEnv env;
    auto leg = env.make(option());
    auto bag = env.make(spread());
    bag->legs = {{-2, leg.get()}};
    leg->bags = {bag.get()};
    leg->ticker().modelGreeks = greeks(0.2, 0.4);
    tick(*leg, 1.0, 1.1, T0);
    // Only the leg was processed; the spread's delta is its weight times the leg's, -2 * 0.4.
    EXPECT_DOUBLE_EQ(*bag->ticker().modelGreeks->delta, -0.8);
}

}  // namespace
}  // namespace kx::app::quote
