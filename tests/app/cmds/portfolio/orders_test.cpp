// The open orders view: rows and money of single orders, the table and its "Total"
// row, and the command over the simulator.

#include "app/cmds/portfolio/orderrows.hpp"
#include "app/cmds/portfolio/viewtable.hpp"
#include "app/record/connection.hpp"
#include "tests/app/cmds/portfolio/views_fixture.hpp"

namespace kx::test {
namespace {

using app::cmds::portfolio::orderRow;
using app::cmds::portfolio::OrderRow;
using app::cmds::portfolio::ordersFrame;
using app::cmds::portfolio::records;
using util::Decimal;

// The defaults describe a limit buy of one AAPL share, and a test names only what differs.
// Designated initializers must follow the order of these fields, so moving a field breaks the
// callers.
struct OrderSpec {
    std::string action = "BUY";
    std::string orderType = "LMT";
    double qty = 1;
    Decimal lmt = Decimal(0);
    Decimal aux = Decimal(0);
    std::string secType = "STK";
    std::string symbol = "AAPL";
    int64_t orderId = 11;
};

// Builds an unfilled trade: remaining starts equal to the total quantity, and a test lowers it to
// show a partial fill. Only "OPT" gets an expiration, strike, right and multiplier; a "STK" or
// "BAG" contract keeps an empty multiplier, which counts as 1.
broker::Trade trade(const OrderSpec& s) {
    broker::Trade t;
    t.contract.secType = s.secType;
    t.contract.symbol = s.symbol;
    t.contract.exchange = "SMART";
    if (s.secType == "OPT") {
        // OCC layout: a root padded to six characters, the date, the right, and the strike times
        // 1000 in eight digits. The two spaces therefore fit four-letter symbols only, and date
        // and strike must agree with the fields below.
        t.contract.localSymbol = s.symbol + "  240119C00150000";
        t.contract.lastTradeDateOrContractMonth = "20240119";
        t.contract.strike = 150;
        t.contract.right = "C";
        t.contract.multiplier = "100";
    } else {
        t.contract.localSymbol = s.symbol;
    }
    t.order.orderId = s.orderId;
    t.order.action = s.action;
    t.order.orderType = s.orderType;
    t.order.totalQuantity = Decimal::fromShortest(s.qty);
    t.order.lmtPrice = s.lmt;
    t.order.auxPrice = s.aux;
    t.order.tif = "GTC";
    t.orderStatus.remaining = t.order.totalQuantity;
    t.log.push_back({{}, "Submitted", "", 0});
    return t;
}

using OrdersView = ViewsFixture;

// Money is price x quantity x multiplier, put under lcost or lreturn by the direction of the cash.
// Two options at 1.50 cost 1.50 x 2 x 100 = 300. The stop has limit 0, so its aux price counts: 95
// x 10 = 950. Market kinds have no price and give 0.00. A buy at -1.25 brings money in, so 1.25 x
// 1000 = 1,250 is a return.
TEST_F(OrdersView, MoneyOfEachOrderKind) {
    struct Case {
        const char* what;
        OrderSpec spec;
        const char* lreturn;
        const char* lcost;
    } cases[] = {
        {"buy of 2 options at 1.50",
         {.qty = 2, .lmt = Decimal("1.50"), .secType = "OPT"},
         "0.00",
         "300.00"},
        {"sell stop at 95, limit 0",
         {.action = "SELL", .orderType = "STP", .qty = 10, .aux = Decimal(95)},
         "950.00",
         "0.00"},
        {"market sell", {.action = "SELL", .orderType = "MKT", .qty = 5}, "0.00", "0.00"},
        {"protected market sell",
         {.action = "SELL", .orderType = "MKT PRT", .qty = 5},
         "0.00",
         "0.00"},
        {"sell on close", {.action = "SELL", .orderType = "MOC", .qty = 5}, "0.00", "0.00"},
        {"buy at a credit",
         {.qty = 1000, .lmt = Decimal("-1.25"), .secType = "BAG"},
         "1,250.00",
         "0.00"},
    };
    for (const auto& c : cases) {
        broker::Trade t = trade(c.spec);
        OrderRow row = run(orderRow(record, t));
        util::Frame df = ordersFrame({row});
        // The frame ends with the "Total" row, so the order itself is record 0. Its money cells
        // are already formatted text.
        json rec = records(df).at(0);
        EXPECT_EQ(rec["lreturn"], c.lreturn) << c.what;
        EXPECT_EQ(rec["lcost"], c.lcost) << c.what;
    }
}

TEST_F(OrdersView, RefusesSellsAtANegativePriceAndUnknownActions) {
    broker::Trade sell = trade({.action = "SELL", .orderType = "LMT", .lmt = Decimal(-1)});
    EXPECT_THROW(
        {
            try {
                // The inner try checks the message, the outer EXPECT_THROW the type.
                run(orderRow(record, sell));
            } catch (const util::Error& e) {
                // rfind with position 0 can match only at the start, so this is a prefix test; the
                // order's own text after "Order(" is left open.
                EXPECT_EQ(std::string(e.what()).rfind(
                              "How is your order trigger price negative? Order: Order(", 0),
                          0u);
                // Without the rethrow EXPECT_THROW would see no exception and fail.
                throw;
            }
        },
        util::Error);
    // The price is positive, so the action is the only reason left to refuse.
    broker::Trade odd = trade({.action = "SSHORT", .lmt = Decimal(5)});
    EXPECT_THROW(run(orderRow(record, odd)), util::Error);
}

TEST_F(OrdersView, TableSortsByExpirationFirstBlanksUnsetCellsAndTotals) {
    broker::Trade stock = trade({.qty = 1500, .lmt = Decimal("10.5"), .orderId = 1});
    broker::Trade option =
        trade({.action = "SELL", .qty = 2, .lmt = Decimal(3), .secType = "OPT", .orderId = 2});
    // One of the two contracts is filled. This changes "filled" and "rem" below but not the money,
    // which still counts the whole order.
    option.orderStatus.remaining = Decimal(1);
    option.orderStatus.clientId = 7;
    std::vector<OrderRow> rows = {run(orderRow(record, stock)), run(orderRow(record, option))};
    util::Frame df = ordersFrame(rows);
    // The index holds the order ids. The option comes first because it has an expiration, although
    // the stock was passed in first.
    EXPECT_EQ(df.index, (std::vector<std::string>{"2", "1", "Total"}));
    json recs = records(df);
    const json& opt = recs[0];
    EXPECT_EQ(opt["occ"], "AAPL240119C00150000");
    EXPECT_EQ(opt["date"], "2024-01-19");
    EXPECT_EQ(opt["strike"], 150.0);
    EXPECT_EQ(opt["PC"], "C");
    EXPECT_EQ(opt["filled"], "1");
    EXPECT_EQ(opt["rem"], "1");
    EXPECT_EQ(opt["clientId"], "7");
    // 3 x 2 x 100: the total quantity is used, not the one contract that remains.
    EXPECT_EQ(opt["lreturn"], "600.00");
    // Cells with nothing to tell are blank instead of zero. "filled" is among them because the
    // whole stock order remains, while aux below does show its zero as 0.00.
    const json& stk = recs[1];
    for (const char* blank : {"PC", "date", "strike", "occ", "legs", "vol", "cashQty", "trail",
                              "parentId", "clientId", "filled", "4-8"})
        EXPECT_EQ(stk[blank], "") << blank;
    EXPECT_EQ(stk["qty"], "1,500");
    EXPECT_EQ(stk["lmt"], "10.50");
    EXPECT_EQ(stk["aux"], "0.00");
    // 1500 x 10.50. As the only buy it is also the whole lcost of the "Total" row.
    EXPECT_EQ(stk["lcost"], "15,750.00");
    const json& total = recs[2];
    EXPECT_EQ(total["id"], "Total");
    EXPECT_EQ(total["lreturn"], "600.00");
    EXPECT_EQ(total["lcost"], "15,750.00");
    EXPECT_EQ(total["sym"], "");
    // The "Total" row carries every column, blank or not, so adding a column to the table changes
    // this count.
    EXPECT_EQ(total.size(), 26u);
}

TEST_F(OrdersView, CommandListsOpenOrdersWithEventLogsAndNamesMissingSymbols) {
    // Without the broker the open orders are unknown: an error, not "none".
    EXPECT_EQ(runop("orders"), json({{"error", "Not connected to the broker: no orders to show"}}));

    GatewaySimProcess sim;
    connect(sim);
    // Connected but without orders the result is null and the reason goes to the log, unlike the
    // error object above.
    EXPECT_TRUE(runop("orders").is_null());
    EXPECT_EQ(logged("No open orders exist for client id 7!").size(), 1u);
    broker::Contract aapl = broker::Stock("AAPL");  // as placement sends it: qualified
    aapl.conId = 265598;
    broker::Order order;
    order.action = "BUY";
    order.orderType = "LMT";
    order.totalQuantity = Decimal(3);
    order.lmtPrice = Decimal(1);  // far below the market: stays open
    order.tif = "GTC";
    auto placed = record.ib.placeOrder(aapl, order);
    // The status changes only while the loop is turned, so the command must wait for the order to
    // be working.
    ASSERT_TRUE(turnUntil([&] { return placed->orderStatus.status == "Submitted"; }));

    logs.clear();
    json rows = runop("orders", "AAPL");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["sym"], "AAPL");
    EXPECT_EQ(rows[0]["lcost"], "3.00");
    EXPECT_EQ(rows[1]["id"], "Total");
    const std::string head = fmt::format("[{} :: AAPL :: ]", placed->order.orderId);
    EXPECT_EQ(logged(head + " EVENT LOG").size(), 1u);
    // The head also matches the "EVENT LOG" line, so two means that line and at least one event.
    // The number of events is left open.
    EXPECT_GE(logged(head + " ").size(), 2u);
    EXPECT_EQ(logged(": Submitted \u2014\u00a0").size(), 1u);

    logs.clear();
    // AAPLX does not match the open AAPL order, so names are not compared by prefix. The log line
    // lists the names sorted, not as typed.
    EXPECT_TRUE(runop("orders", "TSLA AAPLX").is_null());
    EXPECT_EQ(logs.lines(),
              (std::vector<std::string>{"[AAPLX, TSLA] No open orders exist for client id 7!"}));
    record.ib.cancelOrder(placed->order);
}

}  // namespace
}  // namespace kx::test
