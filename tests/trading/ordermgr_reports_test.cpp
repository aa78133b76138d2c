// Position book reports: the boxed table, the portfolio summary, the spread
// analysis and the debug summary, row by row.

#include <string>

#include <gtest/gtest.h>

#include "tests/scratch_dir.hpp"
#include "trading/ordermgr.hpp"
#include "util/clock.hpp"

using namespace kx::trading;
using kx::util::Decimal;
using namespace std::chrono;

namespace {

// Builds the two-part form of an order id; positions traded under the same pair are grouped by the
// spread report.
OrderId oid(int64_t client, int64_t order) {
    return BookId(std::pair<int64_t, int64_t>{client, order});
}

const sys_days kDay = sys_days(2024y / 3 / 5);

// All trades here happen at 14:00 on kDay, which fixes the Started column and, with the fixture's
// clock at 15:00, an age of one hour.
Trade trade(OrderId id, const char* price, const char* qty, const char* commission = "0") {
    return Trade(std::move(id), Decimal(price), Decimal(qty), Decimal(commission),
                 Timestamp(Timestamp::Micros(kDay + hours(14))));
}

// A fresh working directory, and the clock an hour after the trades.
class OrderMgrReports : public ::testing::Test {
  protected:
    // Members are built in this order and destroyed in reverse, so the guard goes before the clock
    // it uses. A test creates its OrderMgr in its own body, after all three are in place, and it
    // is gone before they are.
    kx::test::ScratchWorkingDir scratch_{"kx-ordermgr-reports"};
    kx::util::ManualClock clock_{system_clock::time_point(kDay + hours(15))};
    kx::util::ScopedClock scoped_{clock_};
};

// debug_summary joins the table, portfolio and spread reports in that order, separated by blank
// lines. On an empty book the first two give the same sentence, which is why it appears twice.
TEST_F(OrderMgrReports, AnEmptyBook) {
    OrderMgr m("Empty");
    EXPECT_EQ(m.position_table(), "No positions found.");
    EXPECT_EQ(m.portfolio_report(), "No positions found.");
    EXPECT_EQ(m.spread_report(), "No position groups found.");
    EXPECT_EQ(m.debug_summary(), "ORDERMGR DEBUG SUMMARY\n" + std::string(80, '=') +
                                     "\n\n"
                                     "SYSTEM HEALTH: HEALTHY\n"
                                     "Total Positions: 0\n"
                                     "Total Trades: 0\n"
                                     "\n"
                                     "POSITION TABLE:\n"
                                     "No positions found.\n"
                                     "\n"
                                     "No positions found.\n"
                                     "\n"
                                     "No position groups found.");
}

// A column is as wide as its longest cell, header included, plus one space on each side. With key
// 7 the header "Key" sets the width at 3; adding 123456789 widens that column to 9 for every row,
// so the whole table has to be laid out again.
TEST_F(OrderMgrReports, TableColumnsAreAsWideAsTheirWidestText) {
    OrderMgr m("Table");
    m.add_trade(7, trade(1, "2", "1"));
    EXPECT_EQ(m.position_table(),
              "+-----+-----+-----------+-----------+------------+--------+------------------+\n"
              "| Key | Qty | Avg Price | Direction | Commission | Trades | Started          |\n"
              "+-----+-----+-----------+-----------+------------+--------+------------------+\n"
              "| 7   | 1.0 | $2.00     | LONG      | $0.00      | 1      | 2024-03-05 14:00 |\n"
              "+-----+-----+-----------+-----------+------------+--------+------------------+");
    // The price cell includes commission: (1234.5 x -1500 - 12.25) / -1500 is about 1234.508,
    // shown as $1,234.51. The quantity keeps its minus sign here, unlike in the portfolio report.
    m.add_trade(123456789, trade(2, "1234.5", "-1500", "12.25"));
    EXPECT_EQ(m.position_table(),
              "+-----------+----------+-----------+-----------+------------+--------+--------------"
              "----+\n"
              "| Key       | Qty      | Avg Price | Direction | Commission | Trades | Started      "
              "    |\n"
              "+-----------+----------+-----------+-----------+------------+--------+--------------"
              "----+\n"
              "| 7         | 1.0      | $2.00     | LONG      | $0.00      | 1      | 2024-03-05 "
              "14:00 |\n"
              "| 123456789 | -1,500.0 | $1,234.51 | SHORT     | $12.25     | 1      | 2024-03-05 "
              "14:00 |\n"
              "+-----------+----------+-----------+-----------+------------+--------+--------------"
              "----+");
}

// The default stop is 10% away on the losing side: 90 for the long and 110 for the short, each
// risking 10 x 10 = 100. Values net out, 1000 - 1000 = 0, but risks add up to 200. With a net
// value of zero the percentage is printed as 0.0% instead of being divided.
TEST_F(OrderMgrReports, PortfolioSummaryNetsLongAgainstShort) {
    OrderMgr m("Portfolio");
    m.add_trade(1, trade(1, "100", "10"));
    m.add_trade(2, trade(2, "100", "-10"));
    EXPECT_EQ(m.portfolio_report(), "PORTFOLIO SUMMARY\n" + std::string(50, '=') +
                                        "\n\n"
                                        "Position: 1\n"
                                        "  Direction: LONG\n"
                                        "  Quantity: 10.0\n"
                                        "  Avg Price: $100.00\n"
                                        "  Stop Price: $90.00\n"
                                        "  Stop %: 10.0%\n"
                                        "  Position Value: $1,000.00\n"
                                        "  Risk Amount: $100.00\n"
                                        "  Age: 1:00:00\n"
                                        "\n"
                                        "Position: 2\n"
                                        "  Direction: SHORT\n"
                                        "  Quantity: 10.0\n"
                                        "  Avg Price: $100.00\n"
                                        "  Stop Price: $110.00\n"
                                        "  Stop %: 10.0%\n"
                                        "  Position Value: $1,000.00\n"
                                        "  Risk Amount: $100.00\n"
                                        "  Age: 1:00:00\n"
                                        "\n"
                                        "TOTALS:\n"
                                        "  Net Position Value: $0.00\n"
                                        "  Total Risk Amount: $200.00\n"
                                        "  Risk as % of Total: 0.0%");
}

TEST_F(OrderMgrReports, PortfolioTotalsOfOneLongPosition) {
    OrderMgr m("Portfolio");
    m.add_trade(1, trade(1, "100", "10"));
    // The clock already stood one hour after the trade, so 25 more hours make an age of 26,
    // printed as 1 day, 2:00:00.
    clock_.advance(hours(25));
    // The argument replaces the default stop distance: 100 less 5% is 95, the risk is 5 x 10 = 50,
    // and 50 of 1000 is 5.0%.
    const std::string report = m.portfolio_report(Decimal("0.05"));
    EXPECT_NE(report.find("  Stop Price: $95.00\n  Stop %: 5.0%\n"), std::string::npos) << report;
    EXPECT_NE(report.find("  Age: 1 day, 2:00:00\n"), std::string::npos) << report;
    const std::string totals =
        "TOTALS:\n"
        "  Net Position Value: $1,000.00\n"
        "  Total Risk Amount: $50.00\n"
        "  Risk as % of Total: 5.0%";
    // Comparing the tail shows that the totals close the report with nothing after them, not even
    // a newline.
    EXPECT_EQ(report.substr(report.size() - totals.size()), totals);
}

// Keys 111 and 222 share the order id (0, 1) and so form one spread; 333 has an id of its own and
// is only counted. Commission is in each price: (50 + 1) / 10 = 5.10 and (-30 - 1) / -10 = 3.10.
// The group price is their difference, 2.00, and the group quantity is 10 although the two legs
// sum to zero.
TEST_F(OrderMgrReports, SpreadAnalysisListsGroupsOfMoreThanOneKey) {
    OrderMgr m("Spreads");
    m.add_trade(111, trade(oid(0, 1), "5.0", "10", "1.0"));
    m.add_trade(222, trade(oid(0, 1), "3.0", "-10", "1.0"));
    m.add_trade(333, trade(oid(0, 2), "1.0", "4"));
    EXPECT_EQ(m.spread_report(), "SPREAD ANALYSIS\n" + std::string(50, '=') +
                                     "\n\n"
                                     "SPREAD #1: 111, 222\n"
                                     "  Positions: 2\n"
                                     "  Group Qty: 10\n"
                                     "  Group Avg Price: $2.00\n"
                                     "  Direction: LONG\n"
                                     "    111: qty=10, price=$5.10\n"
                                     "    222: qty=-10, price=$3.10\n"
                                     "\n"
                                     "Summary: 1 spreads, 1 single positions");

    // A book without any group of two or more keys still gets the heading and the summary line,
    // unlike an empty book, which gets a single sentence.
    OrderMgr single("Single");
    single.add_trade(1, trade(1, "1", "1"));
    EXPECT_EQ(single.spread_report(), "SPREAD ANALYSIS\n" + std::string(50, '=') +
                                          "\n\nSummary: 0 spreads, 1 single positions");
}

TEST_F(OrderMgrReports, DebugSummaryListsWarnings) {
    OrderMgr m("Debug");
    m.add_trade(7, trade(1, "100", "10", "1"));
    // Selling 9 of 10 at twice the price brings in more than the position cost: 1001 - 1801 =
    // -800, over the one unit left. That negative average is what raises the warning.
    m.add_trade(7, trade(2, "200", "-9", "1"));
    const std::string text = m.debug_summary();
    // The search text runs on to the "+" of the table's border, so it also fixes the place of the
    // warnings: after the counts and before the position table.
    EXPECT_NE(text.find("SYSTEM HEALTH: WARNINGS\n"
                        "Total Positions: 1\n"
                        "Total Trades: 2\n"
                        "\n"
                        "WARNINGS:\n"
                        "  - Position 7: average_price=-800.0 is negative (should always be "
                        "positive)\n"
                        "\n"
                        "POSITION TABLE:\n+"),
              std::string::npos)
        << text;
    // A negative average counts as a warning only, and a section without entries leaves out its
    // heading.
    EXPECT_EQ(text.find("ERRORS:"), std::string::npos);
    EXPECT_NE(text.find("\n\nPORTFOLIO SUMMARY\n"), std::string::npos);
    EXPECT_NE(text.find("\n\nSPREAD ANALYSIS\n"), std::string::npos);
}

}  // namespace
