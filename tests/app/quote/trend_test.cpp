/*
 * Checks how a table of averages is read as a trend. Row 0 holds the current value, and each
 * longer period gives a change, the current value minus that period's average. From the list of
 * changes come direction, strength, consistency, acceleration and a phase, which the summary
 * function turns into a sentence. The tests use tables small enough to work out by hand.
 */
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "app/quote/trend.hpp"
#include "util/error.hpp"

namespace kx::app::quote {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

ScoreTable emaTable(std::vector<std::pair<int, double>> rows) {
    ScoreTable t;
    t.columns = {"ema"};
    for (auto [k, v] : rows) {
        t.rows.push_back(k);
        t.cells.push_back({v});
    }
    return t;
}

TEST(Trend, StronglyUpAcrossTheTable) {
    auto df = emaTable({{0, 105}, {15, 104}, {30, 103}, {60, 101}});
    auto a = analyze_trend_strength(df);
    ASSERT_EQ(a.changes.size(), 3u);
    // The percentage is relative to the older average: 105 - 104 = 1, and 1 / 104 is 0.9615%.
    const std::vector<std::pair<int, std::pair<double, double>>> want = {
        {15, {1, 0.961538}}, {30, {2, 1.941748}}, {60, {4, 3.960396}}};
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(a.changes[i].first, want[i].first);
        EXPECT_DOUBLE_EQ(a.changes[i].second.change, want[i].second.first);
        EXPECT_NEAR(a.changes[i].second.pct_change, want[i].second.second, 1e-6);
    }
    EXPECT_EQ(a.metrics.direction, "UP");
    // Strength is the mean change, (1 + 2 + 4) / 3. Acceleration is the least-squares slope of the
    // changes over their position 0, 1, 2, not over the periods in seconds: 3 / 2 = 1.5.
    EXPECT_NEAR(a.metrics.strength, 7.0 / 3, 1e-12);
    EXPECT_EQ(a.metrics.consistency, 100);
    EXPECT_NEAR(a.metrics.acceleration, 1.5, 1e-12);
    EXPECT_EQ(a.trend_phase, "STRONGLY UP");
    EXPECT_EQ(a.components.short_term, 1);
    EXPECT_EQ(a.components.medium_term, 1);
    EXPECT_EQ(a.components.long_term, 1);
    EXPECT_EQ(generate_trend_summary(df),
              "The trend is currently in a STRONGLY UP phase with strong momentum. The movement "
              "is consistent across timeframes and is accelerating. The trend shows short-term "
              "upward, medium-term upward, long-term upward movement.");
}

TEST(Trend, TurningDownWhenRecentChangesDisagree) {
    // Changes -1, -1, -1, 5, 5 from a current value of 10.
    auto df = emaTable({{0, 10}, {1, 11}, {2, 11}, {3, kNaN}, {4, 11}, {5, 5}, {6, 5}});
    auto a = analyze_trend_strength(df);
    EXPECT_EQ(a.changes.size(), 5u);  // the empty row is skipped
    EXPECT_EQ(a.trend_phase, "TURNING DOWN");
    // The mean keeps signs: (-3 + 10) / 5 = 1.4, so the overall direction is up. Only two of five
    // changes share that sign, hence 40% consistency, and the slope over five positions is 18 /
    // 10.
    EXPECT_NEAR(a.metrics.strength, 1.4, 1e-12);
    EXPECT_EQ(a.metrics.consistency, 40);
    EXPECT_NEAR(a.metrics.acceleration, 1.8, 1e-12);
    EXPECT_EQ(a.components.medium_term, -1);
    auto text = generate_trend_summary(df);
    // The sentence lists upward terms before downward ones, so long-term comes first here.
    EXPECT_NE(text.find("with strong momentum. The movement is inconsistent across timeframes "
                        "and is accelerating. The trend shows long-term upward, short-term "
                        "downward, medium-term downward movement."),
              std::string::npos)
        << text;
}

TEST(Trend, ZeroMeanIsDownButCountsAsPositiveSign) {
    // The changes are -1 and 1. A mean of 0 is not above zero, so direction says DOWN, while the
    // phase treats its sign as positive.
    auto a = analyze_trend_strength(emaTable({{0, 10}, {1, 11}, {2, 9}}));
    EXPECT_EQ(a.metrics.direction, "DOWN");
    EXPECT_EQ(a.trend_phase, "STRONGLY UP");
    EXPECT_EQ(a.components.long_term, 1);
}

TEST(Trend, GivenPeriodsAndErrors) {
    auto df = emaTable({{0, 105}, {15, 104}, {30, 103}});
    auto a = analyze_trend_strength(df, "ema", std::vector<int>{30});
    ASSERT_EQ(a.changes.size(), 1u);
    EXPECT_EQ(a.changes[0].first, 30);
    // A single change has no slope, so acceleration is 0 instead of a division by zero.
    EXPECT_EQ(a.metrics.acceleration, 0);
    // Errors arise for a period not in the table, a table with no usable row besides the current
    // one, and an unknown column.
    EXPECT_THROW(analyze_trend_strength(df, "ema", std::vector<int>{45}), util::Error);
    EXPECT_THROW(analyze_trend_strength(emaTable({{0, 105}})), util::Error);
    EXPECT_THROW(analyze_trend_strength(emaTable({{0, 105}, {15, kNaN}})), util::Error);
    EXPECT_THROW(analyze_trend_strength(df, "rms"), util::Error);
}

}  // namespace
}  // namespace kx::app::quote
