/*
 * Feeds small hand-written HTML pages to the two page parsers and checks the maps that come back.
 * Two helpers build the pages, so a test states little more than cell texts. The margin parser is
 * checked for filtering, duplicates and generated weekly VIX rows, the tick parser for splitting
 * its last cell and deriving decimals. They treat a repeated symbol differently: the first row
 * stands in the margin map, the last in the tick map.
 */
#include <gtest/gtest.h>

#include "app/instruments/futsexchanges.hpp"
#include "app/instruments/errors.hpp"

namespace kx::app {
namespace {

using util::Decimal;

// Each call gives a complete table with its own header, so joining two calls tests that rows are
// gathered across tables. Cells are not escaped, so the raw & in a name reaches the parser as
// typed.
std::string marginTable(const std::vector<std::vector<std::string>>& rows) {
    std::string html =
        "<table><thead><tr><th>Exchange</th><th>Underlying</th><th>Product description</th>"
        "<th>Trading Class</th><th>Intraday Initial</th><th>Currency</th><th>Has Options</th>"
        "</tr></thead><tbody>";
    for (const auto& row : rows) {
        html += "<tr>";
        for (const auto& cell : row) html += "<td>" + cell + "</td>";
        html += "</tr>";
    }
    return html + "</tbody></table>";
}

TEST(FuturesMappingFromPage, KeepsMappedExchangesFirstRowsAndWeeklyVix) {
    std::string html =
        "<html><body>" +
        marginTable({{"CME", "ES", "E-MINI S&P 500", "ES", "1", "USD", "Yes"},
                     {"cme", "LOW", "LOWER CASE EXCHANGE", "LOW", "1", "USD", "Yes"},
                     {"IDEM", "FIB", "FTSE MIB", "FIB", "1", "EUR", "No"},
                     {"CME", "EUR", "EURO", "6E", "1", "USD", "No"}}) +
        marginTable({{"CBOT", "ZN", "10 YEAR NOTE", "ZN", "1", "USD", ""},
                     {"CME", "ES", "SECOND ES", "ES", "1", "USD", "No"},
                     {"CFE", "VIX", "CBOE VOLATILITY INDEX", "VX", "1", "USD", "maybe"}}) +
        "</body></html>";
    OrderedMap<FutureSymbol> m = futuresMappingFromPage(html);
    // Seven rows go in. The lower-case exchange, IDEM and the second ES drop out, which leaves
    // four, and the VIX row adds VX01 to VX52.
    ASSERT_EQ(m.size(), 4u + 52u);
    EXPECT_EQ(m.at("ES"), (FutureSymbol{"ES", "CME", "E-MINI S&P 500", "ES", "USD", true}));
    EXPECT_EQ(m.at("EUR"), (FutureSymbol{"EUR", "CME", "EURO", "6E", "USD", false}));
    EXPECT_TRUE(m.at("ZN").hasOptions);   // empty cell
    EXPECT_TRUE(m.at("VIX").hasOptions);  // anything but "No"
    EXPECT_FALSE(m.contains("LOW"));
    EXPECT_FALSE(m.contains("FIB"));
    EXPECT_EQ(m.at("VX07"), (FutureSymbol{"VIX", "CFE", "CBOE VOLATILITY INDEX EXPIRATION WEEK 7",
                                          "VX07", "USD", false}));
    EXPECT_TRUE(m.contains("VX52"));
    EXPECT_FALSE(m.contains("VX53"));
    std::vector<std::string> keys;
    for (const auto& [k, v] : m) keys.push_back(k);
    EXPECT_EQ((std::vector<std::string>(keys.begin(), keys.begin() + 5)),
              (std::vector<std::string>{"ES", "EUR", "ZN", "VIX", "VX01"}));
}

TEST(FuturesMappingFromPage, TableWithoutANamedColumnFails) {
    std::string html =
        "<table><tr><th>Exchange</th><th>Underlying</th></tr><tr><td>CME</td><td>ES</td></tr></"
        "table>";
    EXPECT_THROW(futuresMappingFromPage(html), InstrumentKeyError);
}

// The first table is a decoy whose rows must not be read. In the Tick cell the first word is the
// tick and the last is its value, so "0.25 = $12.50" gives 0.25 and $12.50.
std::string specPage(const std::vector<std::vector<std::string>>& rows) {
    std::string html =
        "<table><tr><th>Intro</th></tr><tr><td>skipped</td></tr></table><table>"
        "<tr><th>Symbol</th><th>Name</th><th>Exchange</th><th>Size</th>"
        "<th>Months</th><th>Tick</th></tr>";
    for (const auto& row : rows) {
        html += "<tr>";
        for (const auto& cell : row) html += "<td>" + cell + "</td>";
        html += "</tr>";
    }
    return html + "</table>";
}

TEST(TickDetailFromPage, ReadsTickDecimalsAndValue) {
    OrderedMap<FutureDetail> m = tickDetailFromPage(specPage({
        {"ES", "E-Mini S&amp;P 500", "CME", "50 X Index Value", "HMUZ", "0.25 = $12.50"},
        {"6J", "Japanese Yen", "CME", "12500000 JPY", "FGHJKMNQUVXZ", "5E-7 $6.25"},
        {"X5", "Whole", "CME", "5 units", "Z", "5"},
        {"HALF", "Half", "CME", "1 unit", "Z", "0.50 $0.50"},
        {"TEN", "Tens", "CME", "1 unit", "Z", "1E+1 $10"},
        {"ES", "Later ES", "CME", "50 X Index Value", "HMUZ", "0.5 $25"},
    }));
    ASSERT_EQ(m.size(), 5u);
    EXPECT_EQ(m.at("ES").name, "Later ES");
    EXPECT_EQ(m.at("ES").valuePerTick, "$25");
    // The decimals are the negated exponent of the tick as written: 5E-7 gives 7, 0.50 keeps its
    // trailing zero and gives 2, 1E+1 gives -1.
    EXPECT_EQ(m.at("6J").decimals, 7);
    EXPECT_EQ(m.at("X5").decimals, 0);
    EXPECT_EQ(m.at("X5").valuePerTick, "5");  // one word: tick and value alike
    EXPECT_EQ(m.at("HALF").decimals, 2);
    EXPECT_EQ(m.at("TEN").decimals, -1);
    EXPECT_TRUE(m.at("6J").tick == Decimal("0.0000005"));
}

TEST(TickDetailFromPage, EdgeCases) {
    EXPECT_TRUE(
        tickDetailFromPage("<table><tr><th>Symbol</th></tr><tr><td>ES</td></tr></table>").empty());
    // A tick that is not a number, or is empty, fails the whole parse instead of dropping the row.
    EXPECT_THROW(tickDetailFromPage(specPage({{"ES", "n", "CME", "1 u", "H", "tick"}})),
                 util::Error);
    EXPECT_THROW(tickDetailFromPage(specPage({{"ES", "n", "CME", "1 u", "H", ""}})), util::Error);
}

}  // namespace
}  // namespace kx::app
