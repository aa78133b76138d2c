// Bar-table indicators and the alert levels taken from table rows.

#include <gtest/gtest.h>

#include <cmath>

#include "app/cmds/utilities/barindicators.hpp"
#include "app/cmds/utils/rounding.hpp"
#include "util/error.hpp"

namespace kx::app::cmds::utilities {
namespace {

using Row = std::vector<std::pair<std::string, std::optional<double>>>;
// The empty optional stands for a missing value in a column or a row.
const std::optional<double> NA;

Column col(std::initializer_list<double> v) {
    return Column(v.begin(), v.end());
}

TEST(BarIndicators, WilderAverageStartsFromTheFirstValueAndSkipsGaps) {
    Column out = wwma(col({10, 11, 12}), 3);
    EXPECT_FALSE(out[0]);
    EXPECT_FALSE(out[1]);
    // With a span of 3 the old average weighs 2/3 and the new value 1/3: 10, then 10.333, then
    // 10.889. The first two results stay empty because fewer than three values have been seen.
    const double a = 2.0 / 3, b = 1.0 / 3;
    EXPECT_DOUBLE_EQ(*out[2], a * (a * 10 + b * 11) + b * 12);

    // A gap neither moves the average nor counts; after n values it repeats the last.
    Column gaps = wwma({10.0, NA, 13.0, NA}, 2);
    EXPECT_FALSE(gaps[0]);
    EXPECT_FALSE(gaps[1]);
    // The second real value arrives here, in row 2: (10 + 13) / 2 = 11.5. Had the gap counted, row
    // 1 would already hold a result.
    EXPECT_DOUBLE_EQ(*gaps[2], 11.5);
    EXPECT_DOUBLE_EQ(*gaps[3], 11.5);
    EXPECT_THROW(wwma(col({1}), 0), kx::util::Error);
}

TEST(BarIndicators, TrueRangeUsesThePreviousClose) {
    // Row 1 gaps up: its range comes from the previous close.
    Column high = col({10, 15, 12}), low = col({8, 13, 11}), close = col({9, 14, 11.5});
    // A span of 1 gives the newest value full weight, so each result is the bare true range of its
    // row.
    Column one = atr(high, low, close, 1);
    EXPECT_DOUBLE_EQ(*one[0], 2);                                    // the first row: high - low
    // The candidates in row 1 are 15 - 13 = 2, |15 - 9| = 6 and |13 - 9| = 4, and the largest
    // wins.
    EXPECT_DOUBLE_EQ(*one[1], 6);                                    // |15 - 9|
    EXPECT_DOUBLE_EQ(*one[2], 3);                                    // |11 - 14|
    for (const auto& v : atr(high, low, close, 6)) EXPECT_FALSE(v);  // fewer than 6 rows
}

TEST(BarIndicators, BandsAndZScore) {
    Column flat(20, 7.5);
    auto bands = bollinger_bands(flat, 20, {2, 0, -2}, "bb_");
    ASSERT_EQ(bands.size(), 3u);
    EXPECT_EQ(bands[0].first, "bb_2");
    EXPECT_EQ(bands[1].first, "bb_0");
    EXPECT_EQ(bands[2].first, "bb_-2");
    for (const auto& [name, c] : bands) {
        // Row 18 closes a window of only 19 values, so the first band of a 20-row window is in row
        // 19.
        EXPECT_FALSE(c[18]) << name;
        EXPECT_EQ(c[19], 7.5) << name;  // no width: every band is the close
    }
    // Equal closes have no deviation, so the score is undefined and comes back empty, not as zero
    // or infinity.
    EXPECT_FALSE(bollinger_zscore(flat)[19]);  // 0 / 0

    Column up = col({1, 2, 3, 4});
    auto b = bollinger_bands(up, 4, {1.5});
    // A band is named by the prefix plus its multiplier, whole multipliers without decimals. No
    // prefix is given here, so the name is the number alone.
    EXPECT_EQ(b[0].first, "1.5");
    // The mean of 1 to 4 is 2.5 and the squared distances add up to 5; divided by 4, not 3, that
    // is 1.25. The last value lies 1.5 above the mean, which gives the score checked below.
    const double sd = std::sqrt(1.25);  // population deviation of 1..4
    EXPECT_DOUBLE_EQ(*b[0].second[3], 2.5 + 1.5 * sd);
    EXPECT_DOUBLE_EQ(*bollinger_zscore(up, 4)[3], 1.5 / sd);
    EXPECT_FALSE(bollinger_zscore({1.0, NA, 3.0, 4.0}, 2)[2]);  // a gap in the window
}

TEST(BarIndicators, MarkersAndRounding) {
    EXPECT_EQ(closeMarker(10, 9.99), "+");
    EXPECT_EQ(closeMarker(10, 10.01), "-");
    EXPECT_EQ(closeMarker(10, 10), "=");
    EXPECT_EQ(closeMarker(10, NA), "=");
    EXPECT_EQ(roundTo(2.675, 2), 2.67);  // stored just below
    EXPECT_EQ(roundTo(0.125, 2), 0.12);  // a tie, to even
    EXPECT_EQ(roundTo(1234.5678, 0), 1235);
    // More significant digits than the arithmetic context keeps.
    EXPECT_EQ(roundTo(12345678901.234, 2), 12345678901.23);
    // Another tie: between ...876 and ...877 the even neighbour is taken, for negative numbers
    // too.
    EXPECT_EQ(roundTo(-98765432109876.5, 0), -98765432109876.0);
    EXPECT_EQ(roundTo(1e300, 2), 1e300);
}

// A full table row with prices spread around `base`. It mixes columns that become levels with some
// that must not, such as volume, atr and bb_zscore, and leaves sma_220 empty to show that a
// missing average gives no level.
Row dailyRow(double base) {
    return {{"date", NA},        {"open", base},   {"high", base + 2},  {"low", base - 2},
            {"close", base + 1}, {"volume", 1000}, {"average", base},   {"barCount", 10},
            {"diff", 1},         {"sma_5", base},  {"sma_220", NA},     {"sma_20", base - 1},
            {"bb_2", base + 3},  {"bb_0", base},   {"bb_-2", base - 3}, {"bb_zscore", 0.5},
            {"range", 4},        {"atr", 3}};
}

// Leaves the price out, so the table below compares only which levels arise, in what order and
// with what lookback.
std::vector<std::string> describe(const std::vector<quote::LevelLevels>& levels) {
    std::vector<std::string> out;
    for (const auto& l : levels)
        out.push_back(l.levelType + "|" + std::to_string(l.lookback) + "|" + l.lookbackName);
    return out;
}

TEST(BarLevels, WhichRowsGiveWhichLevels) {
    struct Case {
        int barSec;
        bool lastIsToday;
        std::vector<std::string> expected;
    };
    const std::vector<std::string> previous = {
        "open previous|86400|1 day",  "high previous|86400|1 day",    "low previous|86400|1 day",
        "close previous|86400|1 day", "average previous|86400|1 day", "bb_2 previous|2|2",
        "bb_0 previous|0|0",          "bb_-2 previous|-2|-2"};
    const std::vector<std::string> sma = {"sma|5|5", "sma|20|20"};
    auto join = [](std::vector<std::vector<std::string>> parts) {
        std::vector<std::string> out;
        for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // For daily bars the earlier row gives prices and bands but no averages. If the last bar is
    // today's, only its open is taken from the prices; otherwise high, low, close and average
    // follow. Five-minute bars yield the averages of the last row and nothing else.
    for (const Case& c : {
             Case{86400, true,
                  join({previous,
                        {"open today|86400|1 day"},
                        sma,
                        {"bb_2 today|2|2", "bb_0 today|0|0", "bb_-2 today|-2|-2"}})},
             Case{
                 86400, false,
                 join({previous,
                       {"open today|86400|1 day", "high today|86400|1 day", "low today|86400|1 day",
                        "close today|86400|1 day", "average today|86400|1 day"},
                       sma,
                       {"bb_2 today|2|2", "bb_0 today|0|0", "bb_-2 today|-2|-2"}})},
             Case{300, true, sma},  // 5-minute bars: the previous row gives nothing
         }) {
        LevelBuilder b{.barDiffSec = c.barSec};
        if (c.barSec >= 300) b.buildLevelsFromRow(dailyRow(100), "previous", false, false);
        b.buildLevelsFromRow(dailyRow(101), "today", true, c.lastIsToday);
        EXPECT_EQ(describe(b.levels), c.expected) << c.barSec << " " << c.lastIsToday;
    }
    LevelBuilder b{.barDiffSec = 86400};
    b.buildLevelsFromRow(dailyRow(100), "today");
    EXPECT_EQ(b.levels.front().level, 100);
    // The part after "sma_" is read as the lookback, so a suffix that is no number throws.
    EXPECT_THROW(b.buildLevelsFromRow({{"sma_x", 1.0}}, "today"), std::exception);
}

}  // namespace
}  // namespace kx::app::cmds::utilities
