// The client's trades from replayed gateway messages: open order, status,
// executions and commission reports joined by execution id.

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "broker/client.hpp"
#include "broker/codec.hpp"
#include "broker/msg/executions.hpp"
#include "broker/msg/orders.hpp"

namespace kx::broker {
namespace {

using util::Decimal;

// The payload of a message as the read loop hands it over (no length prefix).
template <class M>
std::string payloadOf(const M& m) {
    // Drops the four-byte length that encode() puts in front, because feed() takes the message
    // alone.
    return encode(m, 187).substr(4);
}

// Each helper builds one message, encodes it and feeds it to the client in the calling thread, so
// its events have fired when the helper returns and no socket is needed. The order, status and
// execution helpers share orderId 5 and permId 123456789, which is what lets their messages land
// on one trade.
class TradeReplay : public ::testing::Test {
  protected:
    boost::asio::io_context io;
    // Declared after io because it is built from io's executor; members go in reverse order, so
    // the client is destroyed while io still exists.
    Client ib{io.get_executor()};

    void openOrder(const char* status) {
        msg::OpenOrder m;
        m.contract = Stock("AAPL");
        m.contract.conId = 265598;
        m.order.orderId = 5;
        m.order.clientId = 0;
        m.order.permId = 123456789;
        m.order.action = "BUY";
        m.order.totalQuantity = Decimal(100);
        m.order.orderType = "LMT";
        m.order.lmtPrice = Decimal("189.5");
        m.state.status = status;
        ib.feed(payloadOf(m));
    }
    // `filled` is the running total out of the order's 100 shares, not the size of the last fill:
    // status("Filled", 100) sends 0 remaining. With nothing filled both prices are 0.
    void status(const char* s, int filled) {
        msg::OrderStatusMsg m;
        m.status = {.orderId = 5,
                    .status = s,
                    .filled = Decimal(filled),
                    .remaining = Decimal(100 - filled),
                    .avgFillPrice = filled ? 189.5 : 0,
                    .permId = 123456789,
                    .parentId = 0,
                    .lastFillPrice = filled ? 189.5 : 0,
                    .clientId = 0,
                    .whyHeld = "",
                    .mktCapPrice = 0};
        ib.feed(payloadOf(m));
    }
    void execution(const char* execId, int shares) {
        msg::ExecutionData m;
        m.reqId = -1;
        m.contract = Stock("AAPL");
        m.contract.conId = 265598;
        m.execution.execId = execId;
        m.execution.orderId = 5;
        m.execution.permId = 123456789;
        m.execution.side = "BOT";
        m.execution.shares = Decimal(shares);
        m.execution.price = 189.5;
        m.time = "20250101 10:00:00 US/Eastern";
        ib.feed(payloadOf(m));
    }
    // The report names no order, only an execution id, so its trade can be found only through an
    // execution fed before it.
    void commission(const char* execId, double realized) {
        msg::CommissionReportMsg m;
        m.report = {.execId = execId,
                    .commission = 1,
                    .currency = "USD",
                    .realizedPNL = realized,
                    .yield = UNSET_DOUBLE,
                    .yieldRedemptionDate = 0};
        ib.feed(payloadOf(m));
    }
};

TEST_F(TradeReplay, FillsAndCommissionsJoinTheirTrade) {
    int opened = 0, statuses = 0, execs = 0;
    std::vector<CommissionReport> reports;
    auto c1 = ib.openOrderEvent.connect([&](const Trade&) { ++opened; });
    auto c2 = ib.orderStatusEvent.connect([&](const Trade&) { ++statuses; });
    auto c3 = ib.execDetailsEvent.connect([&](const Trade&, const Fill&) { ++execs; });
    auto c4 = ib.commissionReportEvent.connect(
        [&](const Trade&, const Fill&, const CommissionReport& r) { reports.push_back(r); });

    openOrder("PreSubmitted");
    ASSERT_EQ(ib.trades().size(), 1u);
    // Kept for the whole test: the later checks read through `t`, so they also show that messages
    // update this trade instead of replacing it.
    auto t = ib.trades().front();
    EXPECT_EQ(t->orderStatus.status, "PreSubmitted");
    EXPECT_EQ(t->orderStatus.remaining, Decimal(100));
    EXPECT_EQ(opened, 1);
    // Ids move past the orders the gateway reports.
    EXPECT_GT(ib.getReqId(), 5);

    status("Submitted", 0);
    status("Submitted", 0);  // no change, no event
    EXPECT_EQ(statuses, 1);
    EXPECT_TRUE(t->isWorking());

    execution("e.1", 40);
    execution("e.1", 40);  // a repeat of the same execution is one fill
    ASSERT_EQ(t->fills.size(), 1u);
    EXPECT_EQ(execs, 1);
    // 10:00 in New York on 1 January is 15:00 UTC.
    EXPECT_EQ(t->fills[0].execution.time.time_since_epoch(), std::chrono::seconds(1735743600));
    // An unset realized profit has to reach the listener as 0, not as the UNSET_DOUBLE marker.
    commission("e.1", UNSET_DOUBLE);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].realizedPNL, 0);  // an opening fill
    EXPECT_EQ(t->fills[0].commissionReport.commission, 1);
    commission("nope", 5);  // no such execution
    EXPECT_EQ(reports.size(), 1u);

    // The second fill brings the executed shares to 40 + 60 = 100, the whole order, before the
    // status says so.
    execution("e.2", 60);
    commission("e.2", 12.5);
    status("Filled", 100);
    EXPECT_TRUE(t->isDone());
    // A done trade leaves openTrades() but stays in trades(), which still counts it at the end of
    // the test.
    EXPECT_TRUE(ib.openTrades().empty());
    ASSERT_EQ(ib.fills().size(), 2u);
    EXPECT_EQ(ib.fills()[1].commissionReport.realizedPNL, 12.5);
    EXPECT_EQ(ib.executions()[0].execId, "e.1");
    EXPECT_EQ(t->log.back().status, "Filled");

    // The same order reported again (another session): the same trade.
    openOrder("Filled");
    EXPECT_EQ(ib.trades().size(), 1u);
}

}  // namespace
}  // namespace kx::broker
