/*
 * Checks price bars and the RSI against sequences worked out by hand. BarAggregator::update()
 * returns a finished bar when a price opens a later window, while current() shows the bar still
 * open. The RSI tests feed closes one by one and compare the index, the two averages behind it and
 * the count of changes. Results depend on the order of updates, so each sequence starts with a
 * fresh object.
 */
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "app/tinyalgo/bars.hpp"
#include "app/tinyalgo/rsi.hpp"
#include "util/error.hpp"

namespace kx::app::tinyalgo {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(BarAggregator, CutsPricesIntoWindowsAndHandsOutCompletedBars) {
    struct Step {
        double t, price;
        std::optional<Bar> completed;
    };
    // A Bar reads as window start, open, high, low, close. Prices 10, 12 and 9 give {120, 10, 12,
    // 9, 9}, handed out only once 180.0 arrives.
    const std::vector<Step> steps = {
        {120.0, 10, std::nullopt},
        {150.5, 12, std::nullopt},
        {179.9, 9, std::nullopt},
        {180.0, 11, Bar{120, 10, 12, 9, 9}},    // a boundary belongs to the new window
        {400.0, 13, Bar{180, 11, 11, 11, 11}},  // no bars for the empty windows 240 and 300
    };
    BarAggregator agg(60);
    EXPECT_FALSE(agg.current());
    for (const auto& s : steps) EXPECT_EQ(agg.update(s.price, s.t), s.completed) << "t=" << s.t;
    ASSERT_TRUE(agg.current());
    EXPECT_EQ(*agg.current(), (Bar{360, 13, 13, 13, 13}));
}

TEST(BarAggregator, MergesAnEarlierWindowIntoTheOpenBar) {
    BarAggregator agg(60);
    agg.update(10, 130);
    // Time 70 belongs to window 60, behind the open window 120. No bar completes, the timestamp
    // and open stay, and 14 becomes high and close.
    EXPECT_EQ(agg.update(14, 70), std::nullopt);
    EXPECT_EQ(*agg.current(), (Bar{120, 10, 14, 10, 14}));
}

TEST(BarAggregator, AlignmentShiftsTheGrid) {
    BarAggregator agg(60, 15);
    agg.update(1, 100);
    // Windows start at 15 + 60k, so 100 falls into the one from 75 up to 135.
    EXPECT_EQ(agg.current()->timestamp, 75);
    EXPECT_EQ(agg.barStart(135), 135);
}

TEST(BarAggregator, NanPriceBecomesCloseButNotHighOrLow) {
    BarAggregator agg(60);
    agg.update(10, 0.5);
    agg.update(kNaN, 1.0);
    EXPECT_EQ(agg.current()->high, 10);
    EXPECT_EQ(agg.current()->low, 10);
    EXPECT_TRUE(std::isnan(agg.current()->close));
}

TEST(BarAggregator, RefusesAPeriodBelowOneSecond) {
    EXPECT_THROW(BarAggregator(0), util::Error);
}

TEST(RSI, FollowsTheWorkedCloses) {
    struct Row {
        int length;
        std::vector<double> closes, values;
    };
    const std::vector<double> closes = {10, 11, 10, 12, 12, 9};
    // With length 2, closes 10, 11, 10 average to gain 0.5 and loss 0.5. The rise to 12 gives (0.5
    // + 2) / 2 = 1.25 against 0.25, hence 100 * 1.25 / 1.5 = 250 / 3.
    const std::vector<Row> rows = {
        {14, closes, {50.0, 100.0, 50.0, 75.0, 75.0, 300.0 / 7}},
        {2, closes, {50.0, 100.0, 50.0, 250.0 / 3, 250.0 / 3, 50.0 / 3}},
        {1, closes, {50.0, 100.0, 0.0, 100.0, 100.0, 0.0}},
        // A close of 0 is taken, and the next one seeds again without counting the change.
        {14, {10, 11, 0, 5, 6}, {50.0, 100.0, 100.0 / 12, 50.0, 200.0 / 13}},
        // Equal second price: no loss seen yet.
        {14, {10, 10}, {50.0, 100.0}},
        {14, {10, 9}, {50.0, 0.0}},
    };
    for (const auto& r : rows) {
        RSILive rsi(r.length);
        EXPECT_EQ(rsi.current(), 50.0);
        for (size_t i = 0; i < r.closes.size(); ++i)
            EXPECT_NEAR(rsi.update(r.closes[i]), r.values[i], 1e-9)
                << "length " << r.length << " close #" << i;
    }
}

TEST(RSI, WorkedAveragesAndCounter) {
    RSI rsi(14);
    for (double c : {10, 11, 10, 12, 12, 9}) rsi.update(c);
    EXPECT_EQ(rsi.updated(), 5);
    // Five changes are fewer than 14, so these are plain means: (1 + 2) / 5 and (1 + 3) / 5.
    EXPECT_NEAR(rsi.avgGain(), 0.6, 1e-12);
    EXPECT_NEAR(rsi.avgLoss(), 0.8, 1e-12);
    RSI reseeded(14);
    for (double c : {10, 11, 0, 5, 6}) reseeded.update(c);
    // The step from 0 to 5 only seeds, which leaves three counted changes.
    EXPECT_EQ(reseeded.updated(), 3);
}

TEST(RSI, NanCloseIsSkippedInsteadOfPoisoningTheAverages) {
    RSILive rsi(14);
    for (double c : {10.0, 11.0, kNaN, 10.0}) rsi.update(c);
    EXPECT_EQ(rsi.current(), 50.0);
    // The NaN left 11 as previous close, so this 10 counted as a loss of 1.
    EXPECT_EQ(rsi.rsi().prevClose(), 10.0);
    EXPECT_EQ(rsi.rsi().updated(), 2);
}

TEST(RSI, RefusesLengthBelowOne) {
    EXPECT_THROW(RSI(0), util::Error);
    EXPECT_THROW(RSILive(-3), util::Error);
}

}  // namespace
}  // namespace kx::app::tinyalgo
