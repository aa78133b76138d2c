/*
 * Pins the exact text and colour tags that the watch list formatters produce. The price tests
 * compare whole strings, padding included, because column width is part of the result. The colour
 * tests check the table first, then how a percentage picks an entry from it, for single strings
 * and for lists.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/watchlist/formatters.hpp"

namespace kx::app::watchlist {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

TEST(WatchlistFormat, Price2) {
    struct Case {
        double n;
        std::string want;
    };
    // The column is ten wide. Cents are dropped from a million up, judged on the rounded value:
    // 999999.995 becomes 1,000,000 and loses them too.
    for (const auto& c : std::vector<Case>{
             {NaN, "      0.00"},
             {0, "      0.00"},
             {1234.5, "  1,234.50"},
             {999999.99, "999,999.99"},
             {1000000, " 1,000,000"},
             {-5, "     -5.00"},
             {999999.995, " 1,000,000"},
         })
        EXPECT_EQ(fmtPrice2(c.n), c.want) << c.n;
}

TEST(WatchlistFormat, EquitySpread) {
    EXPECT_EQ(fmtEquitySpread(0.05), "  0.05");
    EXPECT_EQ(fmtEquitySpread(0.05, 3), " 0.050");
    // Here the value before rounding decides: 999.999 is below 1000, so it keeps two decimals and
    // no comma and grows to seven characters.
    EXPECT_EQ(fmtEquitySpread(999.999), "1000.00");
    EXPECT_EQ(fmtEquitySpread(1000), " 1,000");
    EXPECT_EQ(fmtEquitySpread(12345.6), "12,346");
    EXPECT_EQ(fmtEquitySpread(NaN), "   nan");
    // Text is padded to five characters, one less than numbers.
    EXPECT_EQ(fmtEquitySpread("X"), "    X");
}

TEST(WatchlistFormat, PriceOpt) {
    // Zero counts as no price and prints like NaN. Five is a minimum width, which 1,234.50
    // exceeds.
    EXPECT_EQ(fmtPriceOpt(0), "  nan");
    EXPECT_EQ(fmtPriceOpt(NaN, 4), "  nan");
    EXPECT_EQ(fmtPriceOpt(1.5), " 1.50");
    EXPECT_EQ(fmtPriceOpt(1.5, 3), "1.500");
    EXPECT_EQ(fmtPriceOpt(1234.5), "1,234.50");
    EXPECT_EQ(fmtPriceOpt(-0.25), "-0.25");
}

TEST(WatchlistFormat, RoundToIsHalfEvenOnTheBinaryValue) {
    // Scaling first would go wrong: 1.05 * 10 is exactly 10.5 in doubles, and half-even would then
    // give 1.0.
    EXPECT_EQ(roundTo(1.05, 1), 1.1);    // 1.05 is stored above the half
    EXPECT_EQ(roundTo(2.675, 2), 2.67);  // stored below the half
    EXPECT_EQ(roundTo(0.125, 2), 0.12);  // exact tie goes to even
    EXPECT_TRUE(std::isnan(roundTo(NaN, 2)));
}

TEST(WatchlistColors, TableHoldsFiftyColoursWithoutTheMiddleEight) {
    EXPECT_EQ(MONEY_COLORS.size(), 50u);
    EXPECT_EQ(MONEY_COLORS[24], "#4DFF00");
    EXPECT_EQ(MONEY_COLORS[25], "#00FF99");
    EXPECT_EQ(MONEY_COLORS[49], "#00FF00");
}

TEST(WatchlistColors, PercentBuckets) {
    struct Case {
        double pct;
        std::string color;  // empty: no tag
    };
    // A bound belongs to the bucket below it: 0.13 still gets #00FF99 and 0.1301 the next colour.
    // At the top, 0.98 itself already turns blue. Zero of either sign and NaN stay untagged.
    for (const auto& c : std::vector<Case>{
             {-5, "#8B0000"},
             {-0.98, "#8B0000"},
             {-0.9799, "#F00000"},
             {-0.61, "#F00000"},
             {-0.5, "#FF6B00"},
             {-0.2, "#FFD500"},
             {-0.01, "#B3FF00"},
             {0, ""},
             {-0.0, ""},
             {NaN, ""},
             {0.13, "#00FF99"},
             {0.1301, "#00B380"},
             {0.4, "#003300"},
             {0.9799, "#002200"},
             {0.98, "ansibrightblue"},
             {Inf, "ansibrightblue"},
             {-Inf, "#8B0000"},
         }) {
        std::string want = c.color.empty() ? "x" : "<aaa bg='" + c.color + "'>x</aaa>";
        EXPECT_EQ(mkPctColor(c.pct, std::string("x")), want) << c.pct;
    }
}

TEST(WatchlistColors, ListsAndOwnBounds) {
    auto two = mkPctColor(0.5, std::vector<std::string>{"a", "b"});
    EXPECT_EQ(two,
              (std::vector<std::string>{"<aaa bg='#003300'>a</aaa>", "<aaa bg='#003300'>b</aaa>"}));
    // An empty list stays empty, and a zero percentage returns the items without tags.
    EXPECT_TRUE(mkPctColor(0.5, std::vector<std::string>{}).empty());
    EXPECT_EQ(mkPctColor(0, std::vector<std::string>{"a"}), std::vector<std::string>{"a"});
    // Above every bound (and below 0.98): the table's last colour.
    EXPECT_EQ(mkcolor(0.5, std::string("v"), {0.1, 0.2}), "<aaa bg='#00FF00'>v</aaa>");
}

}  // namespace
}  // namespace kx::app::watchlist
