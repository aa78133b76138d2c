// The executions view: its tables from fills, and the command over the simulator.

#include <date/tz.h>

#include "app/cmds/portfolio/execframe.hpp"
#include "app/cmds/portfolio/viewtable.hpp"
#include "app/record/connection.hpp"
#include "tests/app/cmds/portfolio/views_fixture.hpp"

namespace kx::test {
namespace {

using app::cmds::portfolio::assign_trading_day;
using app::cmds::portfolio::executionTables;
using app::cmds::portfolio::records;

// The pointer refers to an entry in the date library's zone database, so callers must not free it.
// locate_zone throws if the zone is not found.
const date::time_zone* eastern() {
    return date::locate_zone("US/Eastern");
}

// "2025-01-17 09:31:00" on the US/Eastern clock.
broker::TimePoint at(const std::string& local) {
    // The text must hold all six fields in this order.
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    std::sscanf(local.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s);
    date::local_seconds t = date::local_days{date::year(y) / mo / d} + std::chrono::hours(h) +
                            std::chrono::minutes(mi) + std::chrono::seconds(s);
    // The fields form a wall-clock time with no zone until make_zoned places it in US/Eastern:
    // 09:31 in January becomes 14:31 UTC. make_zoned throws for a local time that a clock change
    // skips or repeats, so specs must avoid those hours.
    return date::make_zoned(eastern(), t).get_sys_time();
}

// The tests fill this by designated initializers, which must follow the order of declaration, so
// moving a field breaks them. The defaults give a buy of 100 at 10 with commission 1, hence a
// total of 1,000.00 and 0.01 commission per share.
struct FillSpec {
    std::string when;
    std::string side = "BOT";
    double shares = 100;
    double price = 10;
    double commission = 1;
    double realized = 0;
    int64_t orderId = 1;
    int clientId = 7;
    std::string symbol = "AAPL";
    std::string multiplier = "";
};

// Each fill stands as if it were alone in its order: the cumulative quantity equals its shares and
// the average price its price. The contract id stays the same even if a spec changes the symbol.
broker::Fill fill(const FillSpec& s) {
    broker::Fill f;
    f.contract.secType = "STK";
    f.contract.conId = 265598;
    f.contract.symbol = s.symbol;
    f.contract.localSymbol = s.symbol;
    f.contract.exchange = "SMART";
    f.contract.multiplier = s.multiplier;
    f.execution.time = at(s.when);
    f.execution.side = s.side;
    f.execution.shares = util::Decimal::fromShortest(s.shares);
    f.execution.cumQty = f.execution.shares;
    f.execution.price = s.price;
    f.execution.avgPrice = s.price;
    f.execution.orderId = s.orderId;
    f.execution.clientId = s.clientId;
    f.commissionReport.commission = s.commission;
    f.commissionReport.realizedPNL = s.realized;
    return f;
}

TEST(ExecutionTables, OneBuyGetsSixSummaryRowsWithMedianAndMean) {
    auto t = executionTables({fill({.when = "2025-01-17 09:31:00"})}, eastern());
    const auto& df = t.executions;
    EXPECT_EQ(df.columns, app::cmds::portfolio::executionColumns());
    EXPECT_EQ(df.index, (std::vector<std::string>{"0", "sum", "sum-buy", "sum-sell", "profit",
                                                  "med", "mean"}));
    json rows = records(df);
    EXPECT_EQ(rows[0]["total"], "1,000.00");
    EXPECT_EQ(rows[0]["c_each"], "0.01");
    EXPECT_EQ(rows[0]["date"], "2025-01-17");
    EXPECT_EQ(rows[0]["time"], "09:31:00");
    EXPECT_EQ(rows[0]["dayProfit"], "0.00");
    EXPECT_EQ(rows[0]["RPNL_each"], "0.00");
    EXPECT_EQ(rows[0]["c_pct_RPNL"], "1.00");
    EXPECT_EQ(rows[2]["total"], "1,000.00");   // sum-buy
    EXPECT_EQ(rows[3]["shares"], "0.00");      // sum-sell: no sells
    EXPECT_EQ(rows[4]["total"], "-1,000.00");  // profit: sells minus buys
    EXPECT_EQ(rows[4]["shares"], "");          // profit sets total and price only
    // The profit row has no shares and does not count. The mean is taken with the median included:
    // (100 + 100 + 100 + 0 + 100) / 5 = 80.
    EXPECT_EQ(rows[5]["shares"], "100.00");    // median of 100, 100, 100, 0
    EXPECT_EQ(rows[6]["shares"], "80.00");     // mean of those and the median
    EXPECT_EQ(rows[5]["c_each"], "0.01");      // fill rows only
    // Summary rows keep all 25 columns, with -1 and empty text where a value belongs to a single
    // fill.
    for (size_t i = 1; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i]["conId"], -1);
        EXPECT_EQ(rows[i]["symbol"], "");
        EXPECT_EQ(rows[i].size(), 25u);
    }
}

TEST(ExecutionTables, CostColumnsRoundBeforeTheMultiplierAndLeaveZeroRatiosEmpty) {
    // 3 x 1.005 = 3.015 -> 3.02 (ties to even), then x 100.
    auto t = executionTables({fill({.when = "2025-01-17 10:00:00",
                                    .shares = 3,
                                    .price = 1.005,
                                    .commission = 0.5,
                                    .multiplier = "100"}),
                              fill({.when = "2025-01-17 10:01:00",
                                    .side = "SLD",
                                    .shares = 2,
                                    .price = 0,
                                    .commission = 0,
                                    .realized = 12.5,
                                    .orderId = 2})},
                             eastern());
    json rows = records(t.executions);
    // Multiplying before rounding would give 301.50 instead.
    EXPECT_EQ(rows[0]["total"], "302.00");
    EXPECT_EQ(rows[1]["c_pct"], "");  // 0 / (0 + 0)
    // The realized 12.5 is shown without taking off the first fill's 0.5 commission. Per share it
    // is 12.5 / 2 = 6.25.
    EXPECT_EQ(rows[1]["dayProfit"], "12.50");
    EXPECT_EQ(rows[1]["RPNL_each"], "6.25");
    EXPECT_EQ(rows[1]["c_pct_RPNL"], "0.00");
    // Two fills move the summary rows down by one, so profit is row 5 here. The sell at price 0
    // adds nothing: 0 - 302 = -302.
    EXPECT_EQ(rows[5]["total"], "-302.00");  // profit row
}

// The January and July cases check that the turn follows the local clock in both winter and summer
// time. Ten minutes past midnight the calendar date has already moved on, so no further day is
// added.
TEST(ExecutionTables, TradingDaysTurnAtSixInTheEvening) {
    struct Case {
        const char* when;
        const char* day;
    } cases[] = {
        {"2025-01-17 17:59:59", "2025-01-17"},
        {"2025-01-17 18:00:00", "2025-01-18"},  // a Friday evening counts to the Saturday
        {"2025-07-01 23:30:00", "2025-07-02"},
        {"2025-07-02 00:10:00", "2025-07-02"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(date::format("%F", date::sys_days(assign_trading_day(at(c.when)))), c.day)
            << c.when;
}

TEST(ExecutionTables, HalfHoursCoverTheDayWithEmptyBinsAndASumRow) {
    auto t = executionTables(
        {fill({.when = "2025-01-17 09:31:00"}),
         fill({.when = "2025-01-17 11:05:00", .side = "SLD", .realized = -20, .orderId = 2})},
        eastern());
    // Stops the test here if there is no day table, since the next lines index the first one.
    ASSERT_EQ(t.halfHours.size(), 1u);
    EXPECT_EQ(t.halfHours[0].first, "2025-01-17");
    const auto& hh = t.halfHours[0].second;
    // Bins run from the half hour of the first fill to that of the last, 09:30 to 11:00. The two
    // between them have no fills but still get rows, with zeros.
    EXPECT_EQ(hh.index,
              (std::vector<std::string>{"2025-01-17 09:30:00", "2025-01-17 10:00:00",
                                        "2025-01-17 10:30:00", "2025-01-17 11:00:00", "sum"}));
    json rows = records(hh);
    EXPECT_EQ(rows[1]["orderId/executions"], 0);
    EXPECT_EQ(rows[1]["realizedPNL/sum"], "0.00");
    EXPECT_EQ(rows[3]["loss/count"], 1);
    EXPECT_EQ(rows[3]["dayProfit"], "-20.00");
    EXPECT_EQ(rows[4]["orderId/executions"], 2);
    EXPECT_EQ(rows[4]["opening/nunique"], 1);
    // The day's running profit has no value in the sum row, and there it is null rather than empty
    // text.
    EXPECT_TRUE(rows[4]["dayProfit"].is_null());

    json days = records(t.byDay);
    ASSERT_EQ(days.size(), 1u);
    EXPECT_EQ(days[0]["totalProfit"], "-20.00");
    EXPECT_EQ(days[0]["realizedPNL/sum"], "-20.00");
    EXPECT_EQ(days[0]["orderId/orders"], 2);
}

// The client id is not part of the group key, so fills of different clients with the same order
// id, side and symbol are joined.
TEST(ExecutionTables, CompleteOrdersGroupByOrderSideAndSymbol) {
    auto t = executionTables(
        {fill({.when = "2025-01-16 23:59:00", .orderId = 0}),
         fill({.when = "2025-01-17 00:01:00", .orderId = 0, .clientId = 0}),
         fill({.when = "2025-01-17 10:00:00", .shares = 50, .orderId = 5, .clientId = 1}),
         fill({.when = "2025-01-17 10:00:30", .shares = 50, .orderId = 5, .clientId = 2})},
        eastern());
    json rows = records(t.executions);
    // A zero id is shown as empty text, yet the fills are still grouped under it below.
    EXPECT_EQ(rows[0]["orderId"], "");
    EXPECT_EQ(rows[1]["clientId"], "");
    json orders = records(t.byTrade);
    ASSERT_EQ(orders.size(), 2u);
    // Order id 0 of two clients: one complete order across midnight.
    EXPECT_EQ(orders[0]["date/min"], "2025-01-16");
    // Start and finish are the earliest and latest time of day in the group, whatever the date.
    // From 00:01:00 to 23:59:00 is 23 h 58 min, or 86280 seconds.
    EXPECT_EQ(orders[0]["time/start"], "00:01:00");
    EXPECT_EQ(orders[0]["time/finish"], "23:59:00");
    EXPECT_EQ(orders[0]["duration"], 86280);
    EXPECT_EQ(orders[0]["shares/sum"], "200.00");
    EXPECT_EQ(orders[1]["shares/sum"], "100.00");
    EXPECT_EQ(orders[1]["duration"], 30);
    EXPECT_EQ(t.byTrade.index[1], "5 BOT AAPL");
}

using ExecutionsCommand = ViewsFixture;

TEST_F(ExecutionsCommand, WithoutFillsSaysSoForEachKindAndReturnsNull) {
    // Without the broker the executions are unknown: an error, not "none".
    EXPECT_EQ(runop("executions"),
              json({{"error", "Not connected to the broker: no executions to show"}}));
    EXPECT_TRUE(logs.lines().empty());
    GatewaySimProcess sim;
    connect(sim);
    // Drops whatever connecting logged, since the full list of lines is compared below.
    logs.clear();
    EXPECT_TRUE(runop("executions").is_null());
    EXPECT_EQ(logs.lines(),
              (std::vector<std::string>{"No Contracts", "No Executions", "No Commissions"}));
}

TEST_F(ExecutionsCommand, ShowsSimulatorFillsAndFiltersBySymbolAndClient) {
    GatewaySimProcess sim;
    connect(sim);
    // The contract is given by id and exchange alone, and the rows are still expected to show the
    // symbol AAPL.
    broker::Contract aapl;
    aapl.conId = 265598;
    aapl.exchange = "SMART";
    broker::Order order;
    order.action = "BUY";
    order.orderType = "MKT";
    order.totalQuantity = util::Decimal(10);
    auto trade = record.ib.placeOrder(aapl, order);
    // Waits for the commission report and not just the fill, because the two arrive separately and
    // the tables use the commission.
    ASSERT_TRUE(turnUntil([&] {
        for (const auto& f : record.ib.fills())
            if (!f.commissionReport.execId.empty()) return true;
        return false;
    }));

    // The symbol may be typed in lower case; the titles below show it as AAPL. The row kept by
    // :mine carries client id 7.
    json rows = runop("executions", ":mine aapl");
    ASSERT_TRUE(rows.is_array());
    // One fill and the six summary rows.
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[0]["symbol"], "AAPL");
    EXPECT_EQ(rows[0]["side"], "BOT");
    EXPECT_EQ(rows[0]["clientId"], "7");
    EXPECT_EQ(rows[0]["shares"], "10.00");
    EXPECT_EQ(rows[6]["conId"], -1);
    EXPECT_EQ(logged("Execution Summary Filtered for: AAPL :: Row count: 7").size(), 1u);
    EXPECT_EQ(logged("Profit by Trading Day Filtered for: AAPL").size(), 1u);
    EXPECT_EQ(logged("Execution Summary by Complete Order Filtered for: AAPL").size(), 1u);

    logs.clear();
    // A filter that matches nothing returns false, unlike the null for having no fills at all. The
    // message shows the words in upper case with :NOPE first, although it was typed second.
    EXPECT_EQ(runop("executions", "MSFTX :nope"), json(false));
    EXPECT_EQ(logged("[:NOPE MSFTX] No execution history found!").size(), 1u);

    logs.clear();
    // The titles after :r carry no filter text, so it does not count as a filter word. The count
    // stays at 7, which shows that fetching the history again does not double the fill.
    json reloaded = runop("executions", ":r");
    EXPECT_EQ(logged("Fetching full execution history...").size(), 1u);
    EXPECT_EQ(logged("Execution Summary :: Row count: 7").size(), 1u);
    EXPECT_EQ(reloaded.size(), 7u);
}

}  // namespace
}  // namespace kx::test
