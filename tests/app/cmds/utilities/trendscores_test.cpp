// Trend scores of live quotes.

#include <gtest/gtest.h>

#include <map>

#include "app/cmds/utilities/trendscores.hpp"
#include "tests/app/quote/fixture.hpp"
#include "util/error.hpp"

namespace kx::app::cmds::utilities {
namespace {

const std::vector<int> DURATIONS = {0, 15, 30, 60, 120, 180, 300, 900, 1800, 3900, 23400};

// Builds inputs from a table of averages. A duration missing from the table reads as 0, which is
// also what an average holds before its first update. The lambda keeps its own copy of the map,
// since it outlives this call.
TrendInputs ladder(std::map<int, double> emas, double current = 100, double vwap = 100) {
    return {DURATIONS, [emas](int d) { return emas.count(d) ? emas.at(d) : 0.0; }, current, vwap};
}

std::map<int, double> flat(double v) {
    std::map<int, double> m;
    for (int d : DURATIONS) m[d] = v;
    return m;
}

TEST(TrendScores, CrossoversInPercent) {
    auto m = flat(100);
    m[120] = 101;
    // The difference is taken relative to the longer average: (101 - 100) / 100 is 1 percent, and
    // 99 gives -1.
    EXPECT_EQ(emaCheck(ladder(m), 120, 300), 1.0);
    m[120] = 99;
    EXPECT_EQ(emaCheck(ladder(m), 120, 300), -1.0);
    EXPECT_THROW(emaCheck(ladder({}), 120, 300), util::Error);  // no update yet
}

TEST(TrendScores, LadderShapes) {
    // Rising from the short end to a peak, falling to the long end: a crown.
    std::map<int, double> peak = {{0, 100},    {15, 100},   {30, 102},   {60, 104},
                                  {120, 106},  {180, 108},  {300, 106},  {900, 104},
                                  {1800, 102}, {3900, 100}, {23400, 100}};
    util::json s = tickerScores(ladder(peak, 101, 100));
    EXPECT_TRUE(s["crown"]);
    EXPECT_FALSE(s["butt"]);
    EXPECT_GT(s["crownscore"].get<double>(), 0);
    // The two scores are one number with opposite signs, so a crown always scores negative as a
    // butt.
    EXPECT_EQ(s["buttscore"].get<double>(), -s["crownscore"].get<double>());
    EXPECT_DOUBLE_EQ(s["vwap"].get<double>(), 0.01);  // a fraction, not percent
    EXPECT_EQ(s["quoteflow"], util::json::object());
    // median 104, mean 932/9: base 103.78, 3.78 above both ends.
    EXPECT_EQ(s["crownscore"], 3.78);

    // A flat ladder counts as both shapes, because equal neighbours satisfy rising as well as
    // falling. Its scores are 0.
    util::json still = tickerScores(ladder(flat(50), 0));
    EXPECT_TRUE(still["butt"]);
    EXPECT_TRUE(still["crown"]);
    EXPECT_EQ(still["buttscore"], 0.0);
    EXPECT_EQ(still["medium"], 0.0);
    EXPECT_EQ(still["vwap"], nullptr);  // no current price
    // A current price of 0 only leaves vwap null, but a zero vwap with a current price present is
    // an error.
    EXPECT_THROW(tickerScores(ladder(flat(50), 51, 0)), util::Error);
}

TEST(TrendScores, OfALiveQuote) {
    quote::testing::QuoteEnv env;
    auto q = env.make(quote::testing::future("ES", "ESZ6"));
    EXPECT_THROW(tickerScores(*q), util::Error);  // no update: the averages are 0
    // The first tick, with a midpoint of 100, gives every average the same starting value, so the
    // crossovers and scores are exactly 0.
    quote::testing::tick(*q, 99.5, 100.5, quote::testing::T0);
    util::json s = tickerScores(*q);
    EXPECT_EQ(s["medium"], 0.0);
    EXPECT_EQ(s["long"], 0.0);
    EXPECT_EQ(s["crownscore"], 0.0);
    EXPECT_EQ(s["vwap"], 0.0);
    ASSERT_TRUE(s["quoteflow"].contains("uplen"));
    // The eight keys are medium, long, butt, crown, buttscore, crownscore, vwap and quoteflow.
    EXPECT_EQ(s.size(), 8u);
}

}  // namespace
}  // namespace kx::app::cmds::utilities
