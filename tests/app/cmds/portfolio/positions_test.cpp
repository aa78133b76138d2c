// The positions view: totals and weights of the table, and the command over the
// simulator's portfolio (a stock, a short option and a future).

#include "app/cmds/portfolio/postable.hpp"
#include "app/cmds/portfolio/viewtable.hpp"
#include "app/record/connection.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "tests/app/cmds/portfolio/views_fixture.hpp"

namespace kx::test {
namespace {

using app::cmds::portfolio::positionFrame;
using app::cmds::portfolio::records;
using app::cmds::portfolio::totalFrame;

// Derives the per-unit figures from the totals, so position must not be 0. For 10 shares with cost
// 1000 and value 900 the profit is -100, or -10 per share, the average cost 100 and the price 90.
// Each row has a dailyPNL of 1.5, and a delta equal to its position, as stocks do.
json stockRow(const char* sym, double position, double cost, double value, double pct) {
    return {{"type", "STK"},
            {"sym", sym},
            {"conId", 1},
            {"position", position},
            {"totalCost", cost},
            {"marketValue", value},
            {"unrealizedPNL", value - cost},
            {"unrealizedPNLPer", (value - cost) / position},
            {"dailyPNL", 1.5},
            {"%", pct},
            {"delta", position},
            {"gamma", 0.0},
            {"theta", 0.0},
            {"vega", 0.0},
            {"dollarValue", value},
            {"averageCost", cost / position},
            {"marketPrice", value / position}};
}

TEST(PositionTotals, NoRowsGiveNothing) {
    EXPECT_FALSE(totalFrame(positionFrame({})).has_value());
}

TEST(PositionTotals, StocksOnlySumThePercentAndWeighByCost) {
    // MSFT is passed in first so that the symbol sort has something to change.
    auto df = totalFrame(positionFrame(
        {stockRow("MSFT", 1500, 3000, 3300, 10), stockRow("AAPL", 10, 1000, 900, -10)}));
    ASSERT_TRUE(df);
    // The index is numbered after sorting: "0" is AAPL, the second row passed in.
    EXPECT_EQ(df->index, (std::vector<std::string>{"0", "1", "Total"}));
    json rows = records(*df);
    EXPECT_EQ(rows[0]["sym"], "AAPL");  // sorted by symbol when no row has a date
    EXPECT_EQ(rows[1]["position"], "1,500");
    EXPECT_EQ(rows[1]["totalCost"], "3,000.00");
    EXPECT_EQ(rows[0]["w%"], "-2.50");  // -10 x 1000 / 4000
    EXPECT_EQ(rows[1]["w%"], "7.50");   // 10 x 3000 / 4000
    // The sum of the two weighted rows, -2.50 + 7.50.
    EXPECT_EQ(rows[2]["w%"], "5.00");
    EXPECT_EQ(rows[2]["%"], "0.00");  // gamma sums to 0: the plain sum of the rows
    EXPECT_EQ(rows[2]["marketValue"], "4,200.00");
    EXPECT_EQ(rows[2]["dailyPNL"], "3.00");
    // Share counts and per-share profits of different symbols do not add up to anything, so they
    // stay blank in the total.
    EXPECT_EQ(rows[2]["position"], "");
    EXPECT_EQ(rows[2]["unrealizedPNLPer"], "");
    EXPECT_EQ(rows[2]["averageCost"], "");  // summed only for spreads
    EXPECT_EQ(rows[0]["conId"], "1");
    EXPECT_EQ(rows[0]["averageCost"], 100.0);
}

TEST(PositionTotals, AllTotalsSetGiveTheTotalPercentOfCostAndValue) {
    json a = stockRow("AAPL", 10, 1000, 1200, 20);
    // With these sums no longer zero, the total percent is computed from total cost and value
    // instead of adding up the rows, which would give 20.
    a["gamma"] = 1.0, a["theta"] = -1.0, a["vega"] = 2.0;
    auto df = totalFrame(positionFrame({a}), true);
    json rows = records(*df);
    // (1200 - 1000) / ((1200 + 1000) / 2) x 100
    EXPECT_EQ(rows[1]["%"], "18.18");
    // The true passed to totalFrame turns on totals of the per-unit prices. With a single row they
    // equal its own: 1000 / 10 here and 1200 / 10 below.
    EXPECT_EQ(rows[1]["averageCost"], 100.0);
    EXPECT_EQ(rows[1]["marketPrice"], 120.0);
}

using PositionsCommand = ViewsFixture;

TEST_F(PositionsCommand, WithoutTheBrokerThePortfolioIsUnknown) {
    EXPECT_EQ(runop("positions"),
              json({{"error", "Not connected to the broker: no positions to show"}}));
    // The error travels in the result alone; nothing is logged as well.
    EXPECT_TRUE(logs.lines().empty());
}

TEST_F(PositionsCommand, ShowsTheSimulatorPortfolioWithGreeksClosingOrdersAndProfitRecords) {
    GatewaySimProcess sim;
    connect(sim);
    // The holdings have to be in the record before the order is placed and the view is read.
    ASSERT_TRUE(turnUntil([&] { return record.ib.portfolio().size() == 3; }));

    // A closing order for the whole stock position.
    broker::Contract aapl = broker::Stock("AAPL");
    aapl.conId = 265598;
    aapl.localSymbol = "AAPL";
    broker::Order sell;
    sell.action = "SELL";
    sell.orderType = "LMT";
    sell.totalQuantity = util::Decimal(100);
    sell.lmtPrice = util::Decimal(1000);
    sell.tif = "GTC";
    auto placed = record.ib.placeOrder(aapl, sell);
    ASSERT_TRUE(turnUntil([&] { return placed->orderStatus.status == "Submitted"; }));

    json rows = runop("positions");
    ASSERT_EQ(rows.size(), 4u);
    std::map<std::string, json> byType;
    // The three holdings have different types, so none overwrites another. The conversion also
    // requires the type of the Total row to be text.
    for (const auto& r : rows) byType[r["type"].get<std::string>()] = r;
    const json& stk = byType.at("STK");
    EXPECT_EQ(stk["position"], "100");
    EXPECT_EQ(stk["delta"], 100.0);
    EXPECT_EQ(stk["gamma"], 0.0);
    // Selling brings money in, so the limit of 1000 shows as negative; a closing buy shows as
    // positive, as the option does further down. closeOrderValue is this price x position x
    // multiplier: -1000 x 100 x 1.
    EXPECT_EQ(stk["closeOrder"], -1000.0);
    EXPECT_EQ(stk["closeOrderValue"], "-100,000.00");
    EXPECT_EQ(stk["closeOrderProfit"], "84,975.00");  // -(-100,000 + 150.25 x 100)
    EXPECT_EQ(stk["averageCost"], 150.25);
    EXPECT_EQ(stk["dailyPNL"], "");  // subscribed now, read next time
    const json& opt = byType.at("OPT");
    EXPECT_EQ(opt["position"], "-2");
    EXPECT_EQ(opt["averageCost"], -3.1);  // 310 / 100, negated when short
    // The price of a short option is negated just like its average cost, so the two can be
    // compared.
    EXPECT_LT(opt["marketPrice"].get<double>(), 0);
    EXPECT_EQ(opt["delta"], 0.0);  // its quote was subscribed only now
    EXPECT_EQ(opt["closeOrder"], "");
    EXPECT_EQ(opt["PC"], "C");
    const json& fut = byType.at("FUT");
    // A future counts as a stock does: one per unit of its multiplier (ES: 50).
    EXPECT_EQ(fut["delta"], 50.0);
    // The tolerance allows for cells rounded to cents.
    EXPECT_NEAR(fut["dollarValue"].get<double>(), 50 * fut["marketPrice"].get<double>(), 0.01);
    EXPECT_TRUE(fut["date"].is_string() && fut["date"].get<std::string>().size() == 10)
        << fut.dump();
    EXPECT_EQ(rows[3]["position"], "");
    // One profit subscription is made per holding, but only one quote subscription, for the
    // option: the stock and the future get their delta without a quote.
    EXPECT_EQ(logged("Subscribing to live PNL updates for: ").size(), 3u);
    EXPECT_EQ(record.pnlSingle.size(), 3u);
    EXPECT_EQ(record.quotes.quoteState.size(), 1u);
    EXPECT_EQ(logged("All Positions :: Row count: 4").size(), 1u);

    logs.clear();
    // The same view under its other name; the lower-case symbol matches AAPL. The two rows are the
    // stock and its total.
    json mine = runop("ls", "aapl");
    ASSERT_EQ(mine.size(), 2u);
    EXPECT_EQ(logged("All Positions for AAPL :: Row count: 2").size(), 1u);
    // The subscriptions of the first run are kept and reused, which is why dailyPNL now has a
    // value.
    EXPECT_EQ(logged("Subscribing").size(), 0u);
    EXPECT_NE(mine[0]["dailyPNL"], "");

    logs.clear();
    EXPECT_TRUE(runop("ls", "nosuch").is_null());
    EXPECT_EQ(logged("No current positions found!").size(), 1u);
    record.ib.cancelOrder(placed->order);

    // Buying back the whole short option: sold at 3.10, bought back at 2.00, a
    // profit, as the same order gives among several closing orders.
    broker::Contract call;
    // Taken from the portfolio, so the covering order names exactly the contract that is held.
    for (const auto& item : record.ib.portfolio())
        if (item.contract.secType == "OPT") call = item.contract;
    // Keeps the limit type and tif of the sell; only the three fields below differ.
    broker::Order cover = sell;
    cover.action = "BUY";
    cover.totalQuantity = util::Decimal(2);
    cover.lmtPrice = util::Decimal("2.00");
    auto covering = record.ib.placeOrder(call, cover);
    ASSERT_TRUE(turnUntil([&] { return covering->orderStatus.status == "Submitted"; }));
    // The cancelled sell must be finished before the view is read again, or it could still be
    // open.
    ASSERT_TRUE(turnUntil([&] { return placed->isDone(); }));
    for (const auto& r : runop("positions")) {
        if (r["type"] != "OPT") continue;
        EXPECT_EQ(r["closeOrder"], 2.0);
        // 2.00 x -2 x 100: the short position makes the value negative while the price is
        // positive.
        EXPECT_EQ(r["closeOrderValue"], "-400.00");
        EXPECT_EQ(r["closeOrderProfit"], "220.00");  // 310 x 2 - 2.00 x 2 x 100
    }
    record.ib.cancelOrder(covering->order);
}

}  // namespace
}  // namespace kx::test
