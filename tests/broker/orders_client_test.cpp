// Orders of the client against the simulated gateway, with fills scripted
// through its control channel (manual fills: nothing fills by itself).

#include <gtest/gtest.h>

#include "broker/client.hpp"
#include "broker/errors.hpp"
#include "broker/order_modify.hpp"
#include "tests/broker/client_fixture.hpp"

namespace kx::broker {
namespace {

using namespace std::chrono_literals;
using util::Decimal;

// Drives a connected client through placing, changing, cancelling, filling and recovering orders,
// and checks the trades it hands back. A test places an order through `ib`, steers the simulator
// through `sim.control`, then runs the event loop with `waitFor` until the client has caught up.
// The trade returned by placeOrder is the handle watched throughout: its status, fills and log
// change in place as messages arrive. SetUp switches to manual fills before connecting, so an
// order rests until a test fills it or turns manual mode off.
Order limit(const char* action, int qty, const char* price, bool transmit = true) {
    Order o;
    o.action = action;
    o.totalQuantity = Decimal(qty);
    o.orderType = "LMT";
    // The price travels as text, so 1.005 or -200 reaches Decimal without passing through a binary
    // double.
    o.lmtPrice = Decimal(price);
    o.tif = "DAY";
    o.transmit = transmit;
    return o;
}

class Orders : public test::ClientFixture {
  protected:
    void SetUp() override {
        // Set before connecting, so that no order can fill before its test asks for it. If this
        // fails, SetUp returns here and the client is not connected.
        ASSERT_EQ(sim.control("manual on"), "ok");
        connect();
    }
    // Runs the loop until the predicate holds or three seconds pass, and tells which. Assert on
    // the result wherever later lines rely on what was waited for.
    bool waitFor(const std::function<bool()>& done) { return runUntil(done, 3s); }
    bool statusIs(const std::shared_ptr<Trade>& t, const char* status) {
        return waitFor([&] { return t->orderStatus.status == status; });
    }
    // Sends for example `fill 7 30` for thirty shares of order 7. The reply confirms the command,
    // not that the client has heard of the fill, so callers wait on the trade afterwards. A failed
    // assertion here returns from this helper alone, not from the test.
    void fill(const Trade& t, int qty) {
        ASSERT_EQ(sim.control(fmt::format("fill {} {}", t.order.orderId, qty)), "ok");
    }
    const Contract aapl = Stock("AAPL");
};

// The parent and the profit order go out with transmit off; the stop goes last with transmit left
// at its default, and its arrival releases the three together.
TEST_F(Orders, ABracketsChildrenWaitForTheParent) {
    Order parent = limit("BUY", 10, "200");
    // Taken before anything is placed, because both children have to name the parent by its id.
    parent.orderId = ib.getReqId();
    parent.transmit = false;
    Order profit = limit("SELL", 10, "250", false);
    profit.orderId = ib.getReqId();
    profit.parentId = parent.orderId;
    // Built by hand rather than with `limit`, since a stop carries its trigger in auxPrice and has
    // no limit price.
    Order loss;
    loss.action = "SELL";
    loss.totalQuantity = Decimal(10);
    loss.orderType = "STP";
    loss.auxPrice = Decimal("150");
    loss.orderId = ib.getReqId();
    loss.parentId = parent.orderId;
    auto p = ib.placeOrder(aapl, parent);
    auto tp = ib.placeOrder(aapl, profit);
    // The loop has not run since placeOrder, so this is the status the client itself gives a new
    // trade.
    EXPECT_EQ(p->orderStatus.status, "PendingSubmit");
    // A fixed wait, because the point is that nothing happens: there is no event a predicate could
    // wait for.
    runFor(300ms);
    // Held by the gateway until the last child transmits.
    EXPECT_EQ(p->orderStatus.status, "PendingSubmit");
    EXPECT_EQ(tp->orderStatus.status, "PendingSubmit");
    // A held order is waiting but not working; the Submitted order of the next test is working.
    EXPECT_TRUE(p->isWaiting());
    EXPECT_FALSE(p->isWorking());
    auto sl = ib.placeOrder(aapl, loss);
    ASSERT_TRUE(statusIs(p, "Submitted"));
    ASSERT_TRUE(statusIs(tp, "PreSubmitted"));
    ASSERT_TRUE(statusIs(sl, "PreSubmitted"));
    // The children work once the parent fills; one exit cancels the other.
    fill(*p, 10);
    ASSERT_TRUE(statusIs(p, "Filled"));
    ASSERT_TRUE(statusIs(tp, "Submitted"));
    // The stop still waits for its trigger price, so the parent's fill moves the profit order
    // alone to Submitted.
    EXPECT_EQ(sl->orderStatus.status, "PreSubmitted");
    fill(*tp, 10);
    ASSERT_TRUE(statusIs(tp, "Filled"));
    ASSERT_TRUE(statusIs(sl, "Cancelled"));
    EXPECT_TRUE(sl->isDone());
    EXPECT_TRUE(ib.openTrades().empty());
}

// Fills 100 shares as 30 and then 70. The waits hinge on the commission report because the
// simulator sends it after the execution and the status, so those are already in place when the
// checks run.
TEST_F(Orders, APartialFillThenTheRestEachWithItsCommission) {
    // Declared before the connections whose handlers capture them by reference, so they are
    // destroyed after those connections.
    int statusEvents = 0, execs = 0;
    std::vector<CommissionReport> reports;
    auto c1 = ib.execDetailsEvent.connect([&](const Trade&, const Fill&) { ++execs; });
    auto c2 = ib.commissionReportEvent.connect(
        [&](const Trade&, const Fill&, const CommissionReport& r) { reports.push_back(r); });
    auto t = ib.placeOrder(aapl, limit("BUY", 100, "200"));
    // Can be connected only once the trade exists, so events raised inside placeOrder are not
    // counted.
    auto c3 = t->statusEvent.connect([&](const Trade&) { ++statusEvents; });
    ASSERT_TRUE(statusIs(t, "Submitted"));
    EXPECT_TRUE(t->isWorking());
    fill(*t, 30);
    ASSERT_TRUE(waitFor([&] { return reports.size() == 1; }));
    // The status carries running totals: 30 filled leaves 100 - 30 = 70, and the order stays
    // Submitted.
    EXPECT_EQ(t->orderStatus.filled, Decimal(30));
    EXPECT_EQ(t->orderStatus.remaining, Decimal(70));
    EXPECT_EQ(t->orderStatus.status, "Submitted");
    ASSERT_EQ(t->fills.size(), 1u);
    EXPECT_EQ(t->fills[0].execution.shares, Decimal(30));
    EXPECT_EQ(t->fills[0].commissionReport.commission, 1.0);
    EXPECT_EQ(t->fills[0].commissionReport.currency, "USD");
    fill(*t, 70);
    ASSERT_TRUE(waitFor([&] { return reports.size() == 2; }));
    EXPECT_TRUE(statusIs(t, "Filled"));
    EXPECT_TRUE(t->isDone());
    EXPECT_EQ(t->orderStatus.filled, Decimal(100));
    EXPECT_EQ(execs, 2);
    ASSERT_EQ(t->fills.size(), 2u);
    for (const auto& f : t->fills) {
        // The execution and its commission arrive as separate messages; execId is what joins them.
        EXPECT_EQ(f.commissionReport.execId, f.execution.execId);
        EXPECT_GT(f.commissionReport.commission, 0);
        EXPECT_EQ(f.execution.side, "BOT");
        EXPECT_EQ(f.commissionReport.realizedPNL, 0);  // adds to the long position
        EXPECT_EQ(f.contract.conId, 265598);
        // Sent as the gateway's zoned local time, read back as a moment.
        auto age = std::chrono::system_clock::now() - f.execution.time;
        // A minute leaves room for whole-second stamps and slow runs, yet a time zone read wrongly
        // would be off by far more. The absolute value also covers a stamp slightly ahead of this
        // clock.
        EXPECT_LT(std::chrono::abs(age), std::chrono::minutes(1));
    }
    // A lower bound: Submitted, the 30 and the 70 make three, and a repeated status does no harm.
    EXPECT_GE(statusEvents, 3);
    EXPECT_EQ(ib.fills().size(), 2u);
    // The position and the portfolio follow: 100 shares held before, 200 now.
    ASSERT_TRUE(waitFor([&] {
        // The first entry for the contract decides the answer; when there is none yet, the wait
        // goes on.
        for (const auto& p : ib.positions()) {
            if (p.contract.conId == 265598) return p.position == 200;
        }
        return false;
    }));
    ASSERT_TRUE(waitFor([&] {
        for (const auto& p : ib.portfolio()) {
            if (p.contract.conId == 265598) return p.position == 200;
        }
        return false;
    }));
}

// Sends two changes to one resting order: a plain copy, refused with 321, and one made by
// modificationOf, which is accepted. The refusal must leave the trade working.
TEST_F(Orders, AModifyKeepsTheOrderId) {
    auto t = ib.placeOrder(aapl, limit("BUY", 5, "1.00"));
    ASSERT_TRUE(statusIs(t, "Submitted"));
    // The live order carries what the gateway filled in; sent back as is it is refused.
    EXPECT_EQ(t->order.deltaNeutralOrderType, "None");
    std::vector<int> codes;
    auto c = ib.errorEvent.connect([&](const ErrorEvent& e) { codes.push_back(e.errorCode); });
    Order echo = t->order;
    echo.lmtPrice = Decimal("1.02");
    ib.placeOrder(aapl, echo);
    ASSERT_TRUE(waitFor([&] { return !codes.empty(); }));
    EXPECT_EQ(codes, std::vector<int>{321});
    EXPECT_EQ(t->orderStatus.status, "Submitted");

    Order change = modificationOf(t->order);
    change.lmtPrice = Decimal("1.01");
    // Saved by value, because t->order is the live order and would change along with a wrong id.
    int64_t id = t->order.orderId;
    auto same = ib.placeOrder(aapl, change);
    // Placing under a known order id returns the existing trade, so handles held elsewhere keep
    // following the order.
    EXPECT_EQ(same, t);
    ASSERT_TRUE(waitFor([&] { return t->order.lmtPrice == Decimal("1.01"); }));
    EXPECT_EQ(t->order.orderId, id);
    EXPECT_EQ(t->orderStatus.status, "Submitted");
    EXPECT_EQ(ib.trades().size(), 1u);
    EXPECT_EQ(t->log.back().message, "Modify");
}

// Cancels a working order, then the same order once it has ended, then one the client does not
// know.
TEST_F(Orders, ACancel) {
    std::vector<std::string> cancelled;
    auto c = ib.cancelOrderEvent.connect(
        [&](const Trade& t) { cancelled.push_back(t.orderStatus.status); });
    auto t = ib.placeOrder(aapl, limit("BUY", 5, "1.00"));
    ASSERT_TRUE(statusIs(t, "Submitted"));
    EXPECT_EQ(ib.cancelOrder(t->order), t);
    // The loop has not run since cancelOrder, so the event must have been raised inside that call,
    // before the gateway could answer.
    EXPECT_EQ(cancelled, std::vector<std::string>{"PendingCancel"});
    ASSERT_TRUE(statusIs(t, "Cancelled"));
    EXPECT_TRUE(t->isDone());
    EXPECT_TRUE(ib.openTrades().empty());
    // Nothing to cancel any more: the gateway says so, the trade stays cancelled.
    std::vector<int> codes;
    auto e = ib.errorEvent.connect([&](const ErrorEvent& ev) { codes.push_back(ev.errorCode); });
    ib.cancelOrder(t->order);
    ASSERT_TRUE(
        waitFor([&] { return std::find(codes.begin(), codes.end(), 10148) != codes.end(); }));
    EXPECT_EQ(t->orderStatus.status, "Cancelled");
    Order unknown;
    unknown.orderId = 999999;
    EXPECT_EQ(ib.cancelOrder(unknown), nullptr);
}

TEST_F(Orders, AWhatIfAnswersMarginsOrNothing) {
    // The gateway answers first without margins; the answer is the one with them.
    auto state = run(ib.whatIfOrder(aapl, limit("BUY", 10, "189.50")));
    // Fatal on purpose: the lines below dereference the answer.
    ASSERT_TRUE(state);
    // 10 shares at 189.50 are worth 1895; 30 percent of that is 568.50 and 25 percent is 473.75.
    // The margins are compared as text, so the trailing zero counts.
    EXPECT_EQ(state->initMarginChange, "568.50");
    EXPECT_EQ(state->maintMarginChange, "473.75");
    EXPECT_FALSE(state->initMarginBefore.empty());
    EXPECT_EQ(state->commission, 1.0);
    EXPECT_EQ(state->commissionCurrency, "USD");
    EXPECT_TRUE(ib.trades().empty());  // nothing was placed
    // Broker errors answer nothing: a price off the tick grid, an unknown contract.
    EXPECT_FALSE(run(ib.whatIfOrder(aapl, limit("BUY", 10, "189.503"))));
    EXPECT_FALSE(run(ib.whatIfOrder(Stock("NOPE"), limit("BUY", 10, "1"))));
}

TEST_F(Orders, RejectionsEndTheTradeWithTheBrokersCode) {
    struct Row {
        const char* what;
        Contract contract;
        Order order;
        int code;
    };
    // `limit` needs a price, so it is taken away afterwards: NaN is how a Decimal field says
    // unset.
    Order noPrice = limit("BUY", 1, "1");
    noPrice.lmtPrice = Decimal::nan();
    Order zero = limit("BUY", 0, "1");
    Order badSide = limit("HOLD", 1, "1");
    std::vector<Row> rows = {
        {"a limit order without a price", aapl, noPrice, 201},
        {"a zero size", aapl, zero, 434},
        {"a price off the tick grid", aapl, limit("BUY", 1, "1.005"), 110},
        {"an unknown contract", Stock("NOPE"), limit("BUY", 1, "1"), 200},
        {"a side that does not exist", aapl, badSide, 201},
    };
    for (auto& row : rows) {
        auto t = ib.placeOrder(row.contract, row.order);
        ASSERT_TRUE(statusIs(t, "Cancelled")) << row.what;
        // The whole log is searched, since the entry with the code need not be the last one.
        EXPECT_TRUE(std::any_of(t->log.begin(), t->log.end(), [&](const TradeLogEntry& e) {
            return e.errorCode == row.code;
        })) << row.what;
    }
    // A planned rejection.
    ASSERT_EQ(sim.control("reject 201"), "ok");
    // The order itself is valid, so its end comes from the planned rejection.
    auto t = ib.placeOrder(aapl, limit("BUY", 1, "1"));
    ASSERT_TRUE(statusIs(t, "Cancelled"));
}

// The 100 shares fill as 40 while connected, 20 while away and 40 after the reconnect, so the
// total goes 40, 60, 100 and the trade ends with three fills.
TEST_F(Orders, ADisconnectInTheMiddleOfAnOrderRecoversItOnReconnect) {
    auto t = ib.placeOrder(aapl, limit("BUY", 100, "200"));
    ASSERT_TRUE(statusIs(t, "Submitted"));
    fill(*t, 40);
    ASSERT_TRUE(waitFor([&] { return t->fills.size() == 1; }));
    bool down = false;
    auto c = ib.disconnectedEvent.connect([&](const std::string&) { down = true; });
    // Searching backwards from position 0 can match only there, which makes this a starts-with
    // test; the reply may go on after `ok`.
    ASSERT_EQ(sim.control("drop").rfind("ok", 0), 0u);
    // The client must have seen the drop before the next fill, or that fill would not be one it
    // missed.
    ASSERT_TRUE(waitFor([&] { return down; }));
    // The gateway keeps working the order while the client is away.
    fill(*t, 20);
    connect();
    // The start-up fetch brings the open order back to the same trade.
    EXPECT_EQ(ib.trades().size(), 1u);
    EXPECT_EQ(ib.openTrades().size(), 1u);
    ASSERT_TRUE(waitFor([&] { return t->orderStatus.filled == Decimal(60); }));
    EXPECT_EQ(t->orderStatus.status, "Submitted");
    // Its fills while away come with the executions.
    auto fills = run(ib.reqExecutions());
    EXPECT_EQ(fills.size(), 2u);
    // The request returns both executions, but the trade already held the first: only the missed
    // one is added, giving two fills and not three.
    ASSERT_EQ(t->fills.size(), 2u);
    for (const auto& f : fills) EXPECT_GT(f.commissionReport.commission, 0);
    fill(*t, 40);
    ASSERT_TRUE(statusIs(t, "Filled"));
    EXPECT_EQ(t->fills.size(), 3u);
}

TEST_F(Orders, AnOrderThatFillsWhileTheClientIsAwayEndsOnReconnect) {
    auto t = ib.placeOrder(aapl, limit("BUY", 100, "200"));
    ASSERT_TRUE(statusIs(t, "Submitted"));
    fill(*t, 40);
    // The simulator sends the execution, then its status, then its commission:
    // count only once the partial fill's own status event has passed.
    ASSERT_TRUE(waitFor([&] {
        return t->fills.size() == 1 && t->orderStatus.filled == Decimal(40) &&
               !t->fills[0].commissionReport.execId.empty();
    }));
    // Counting starts after the partial fill has settled, so the numbers below belong to the
    // reconnects alone.
    int events = 0;
    auto counted = ib.orderStatusEvent.connect([&](const Trade&) { ++events; });
    // Drops the session, waits until the client notices, fills the given shares while it is away
    // and connects again; zero fills nothing. A failed assertion leaves the lambda, not the test.
    auto reconnect = [&](int filledAway) {
        bool down = false;
        auto c = ib.disconnectedEvent.connect([&](const std::string&) { down = true; });
        ASSERT_EQ(sim.control("drop").rfind("ok", 0), 0u);
        ASSERT_TRUE(waitFor([&] { return down; }));
        if (filledAway) fill(*t, filledAway);
        connect();
    };
    // Only the completed orders of the start-up fetch tell of it.
    reconnect(60);
    ASSERT_TRUE(statusIs(t, "Filled"));
    EXPECT_EQ(t->orderStatus.filled, Decimal(100));
    EXPECT_EQ(t->orderStatus.remaining, Decimal(0));
    EXPECT_EQ(ib.trades().size(), 1u);
    EXPECT_TRUE(ib.openTrades().empty());
    // The jump from 40 to 100 shares is announced once.
    EXPECT_EQ(events, 1);
    // The next session leaves the ended trade as it is.
    const size_t logged = t->log.size();
    reconnect(0);
    EXPECT_EQ(t->orderStatus.status, "Filled");
    EXPECT_EQ(t->log.size(), logged);
    EXPECT_EQ(events, 1);
}

// Turns off the manual mode of SetUp, so the simulator fills the order from its own prices.
TEST_F(Orders, TheFeedFillsMarketOrders) {
    ASSERT_EQ(sim.control("manual off"), "ok");
    Order mkt;
    mkt.action = "SELL";
    mkt.totalQuantity = Decimal(5);
    mkt.orderType = "MKT";
    auto t = ib.placeOrder(aapl, mkt);
    ASSERT_TRUE(statusIs(t, "Filled"));
    ASSERT_EQ(t->fills.size(), 1u);
    EXPECT_EQ(t->fills[0].execution.side, "SLD");
    // Closing part of the 100 shares held at 150.25 realizes a profit, commission paid.
    const auto& report = t->fills[0].commissionReport;
    // Shares times the gain over cost, less commission, rounded to cents by scaling with 100. A
    // fill at 190.25 with commission 1.0 would give 5 * 40 - 1 = 199.00.
    EXPECT_DOUBLE_EQ(
        report.realizedPNL,
        std::round((5 * (t->fills[0].execution.price - 150.25) - report.commission) * 100) / 100);
    EXPECT_EQ(t->orderStatus.avgFillPrice, t->fills[0].execution.price);
    // The executions of the day, with their commission reports.
    auto all = run(ib.reqExecutions());
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].execution.execId, t->fills[0].execution.execId);
    EXPECT_EQ(all[0].commissionReport.execId, all[0].execution.execId);
}

TEST_F(Orders, HistoricalBarsAndDepthBooks) {
    auto bars = run(ib.reqHistoricalData(aapl, "", "2 D", "1 hour"));
    // Two days of hourly bars at 24 a day.
    ASSERT_EQ(bars.size(), 48u);
    for (const auto& b : bars) {
        EXPECT_LE(b.low, std::min(b.open, b.close));
        EXPECT_GE(b.high, std::max(b.open, b.close));
        EXPECT_GT(b.volume, 0);
    }
    auto daily = run(ib.reqHistoricalData(aapl, "", "10 D", "1 day"));
    ASSERT_EQ(daily.size(), 10u);
    EXPECT_EQ(daily.back().date.size(), 8u);  // yyyymmdd
    // A refused bar size and an unknown contract both end in an empty list, so the awaiting caller
    // gets an answer and no exception.
    EXPECT_TRUE(run(ib.reqHistoricalData(aapl, "", "2 D", "7 parsecs")).empty());
    EXPECT_TRUE(run(ib.reqHistoricalData(Stock("NOPE"), "", "2 D", "1 hour")).empty());

    auto t = ib.reqMktDepth(aapl, 5);
    ASSERT_TRUE(waitFor([&] { return t->domBids.size() == 5 && t->domAsks.size() == 5; }));
    // Row 0 is the best price: bids fall and asks rise with the index, and the best bid lies below
    // the best ask.
    EXPECT_GT(t->domBids[0].price, t->domBids[4].price);
    EXPECT_LT(t->domAsks[0].price, t->domAsks[4].price);
    EXPECT_LT(t->domBids[0].price, t->domAsks[0].price);
    EXPECT_FALSE(t->domBids[0].marketMaker.empty());
    // A repeated request returns the same ticker, and one cancel ends it; the second cancel finds
    // nothing and says false.
    EXPECT_EQ(ib.reqMktDepth(aapl, 5), t);
    EXPECT_TRUE(ib.cancelMktDepth(aapl));
    EXPECT_FALSE(ib.cancelMktDepth(aapl));
    // Without smart depth the rows come without market makers.
    auto plain = ib.reqMktDepth(Stock("MSFT"), 3, false);
    ASSERT_TRUE(waitFor([&] { return plain->domBids.size() == 3 && plain->domAsks.size() == 3; }));
    EXPECT_TRUE(plain->domAsks[0].marketMaker.empty());
    EXPECT_GT(plain->domAsks[0].size, 0);
}

TEST_F(Orders, OpenAndCompletedOrdersOfEveryClientAtStartUp) {
    auto done = ib.placeOrder(aapl, limit("BUY", 10, "200"));
    ASSERT_TRUE(statusIs(done, "Submitted"));
    fill(*done, 10);
    ASSERT_TRUE(statusIs(done, "Filled"));
    auto working = ib.placeOrder(aapl, limit("SELL", 5, "300"));
    ASSERT_TRUE(statusIs(working, "Submitted"));
    // Client 0 is told of every client's open orders, and of the completed ones.
    Client master(io.get_executor());
    // Runs on the same io context as `ib`, so driving the loop for one client serves the other
    // too.
    run(master.connect(options(0)));
    auto open = master.openTrades();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0]->order.clientId, 1);
    EXPECT_EQ(open[0]->order.orderId, working->order.orderId);
    EXPECT_EQ(open[0]->orderStatus.status, "Submitted");
    EXPECT_EQ(open[0]->order.lmtPrice, Decimal("300"));
    auto all = master.trades();
    // Looked up by permId, which the trades of both clients share for the same order.
    auto filled = std::find_if(all.begin(), all.end(), [&](const auto& t) {
        return t->order.permId == done->order.permId;
    });
    ASSERT_NE(filled, all.end());
    EXPECT_EQ((*filled)->orderStatus.status, "Filled");
    EXPECT_TRUE((*filled)->isDone());
    EXPECT_EQ((*filled)->orderStatus.filled, Decimal(10));
}

// Each leg has ratio 1, so filling 2 spreads gives two executions of 2 * 1 = 2 shares, one bought
// and one sold.
TEST_F(Orders, ASpreadFillsLegByLeg) {
    ComboLeg buy;
    buy.conId = 265598;
    buy.ratio = 1;
    buy.action = "BUY";
    buy.exchange = "SMART";
    ComboLeg sell = buy;
    sell.conId = 272093;
    sell.action = "SELL";
    // A negative limit on a bought spread is a credit: paying at most -200 means receiving at
    // least 200.
    Order o = limit("BUY", 2, "-200");
    o.smartComboRoutingParams = {
        {"NonGuaranteed", "1"}, {"LeginPrio", "0"}, {"DontLeginNext", "1"}};
    auto t = ib.placeOrder(Bag("AAPL", {buy, sell}), o);
    ASSERT_TRUE(statusIs(t, "Submitted"));
    EXPECT_EQ(t->order.smartComboRoutingParams.size(), 3u);
    fill(*t, 2);
    ASSERT_TRUE(statusIs(t, "Filled"));
    // Filled speaks of the spread as a whole; the leg executions are waited for separately before
    // they are indexed.
    ASSERT_TRUE(waitFor([&] { return t->fills.size() == 2; }));
    EXPECT_EQ(t->fills[0].contract.conId, 265598);
    EXPECT_EQ(t->fills[0].execution.side, "BOT");
    EXPECT_EQ(t->fills[1].contract.conId, 272093);
    EXPECT_EQ(t->fills[1].execution.side, "SLD");
    EXPECT_EQ(t->fills[1].execution.shares, Decimal(2));
}

}  // namespace
}  // namespace kx::broker
