// Fills against the simulated gateway: partial fills of one order all reach the
// position book, and the execution history replayed after a reconnect adds nothing.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "app/feeds/tonvik.hpp"
#include "app/record/connection.hpp"
#include "tests/app/core/logcapture.hpp"
#include "tests/app/record/service_record.hpp"
#include "tests/broker/sim_process.hpp"
#include "trading/ordermgr.hpp"

namespace kx::app {
namespace {

using test_service::runUntil;
using test_service::ServiceRecord;
using util::Decimal;
namespace asio = boost::asio;

// Two partial fills of one order must add up to 10 in the position book, and a reconnect that
// loads the same executions again must leave it at 10. The broker runs as a separate simulator
// process told what to do through control, while the record's coroutines and callbacks advance
// when runUntil turns svc.io. The order of steps matters: the record is prepared and its history
// loaded, then the contract is qualified, the order placed and filled, and the connection dropped.
// Summing over all positions means that a fill booked twice would show even under another key.
Decimal bookQty(const AppRecord& r) {
    Decimal sum(0);
    for (const auto& [_, p] : r.ordermgr->positions()) sum += p->qty();
    return sum;
}

TEST(EventsAgainstTheSimulator, PartialFillsAreRecordedOnceAcrossAReconnect) {
    broker::test::SimProcess sim({"--manual-fills"});
    ServiceRecord svc(sim.port);
    AppRecord& r = *svc.record;
    r.speak->url.reset();
    test::LogCapture logs;
    bool prepared = false;
    // The flag is set before the rethrow, so a failed prepare both ends the wait and brings its
    // exception out through svc.io.
    asio::co_spawn(svc.io, r.prepare(), [&](std::exception_ptr e) {
        prepared = true;
        if (e) std::rethrow_exception(e);
    });
    ASSERT_TRUE(runUntil(svc.io, [&] { return prepared && svc.restoreDone(); }));
    ASSERT_TRUE(
        runUntil(svc.io, [&] { return logs.count("[Fetched execution history] Duration") == 1; }));
    EXPECT_EQ(logs.count("Fetching full execution history..."), 1u);
    EXPECT_EQ(logs.count("Executions failed to load"), 0u);
    EXPECT_FALSE(r.loadingCommissions);

    broker::Order o;
    o.action = "BUY";
    o.totalQuantity = Decimal(10);
    o.orderType = "LMT";
    o.lmtPrice = Decimal("1000");
    o.tif = "DAY";
    // Written by the coroutine below through a reference and polled by the wait after it, so it
    // must outlive both.
    std::optional<broker::Contract> aapl;
    asio::co_spawn(
        svc.io,
        [&]() -> asio::awaitable<void> {
            std::vector<broker::Contract> wanted{broker::Stock("AAPL", "SMART", "USD")};
            auto q = co_await r.qualify(wanted);
            aapl = q.at(0);
        },
        asio::detached);
    ASSERT_TRUE(runUntil(
        svc.io, [&] { return aapl.has_value(); }, 5000));
    auto trade = r.ib.placeOrder(*aapl, o);
    ASSERT_TRUE(runUntil(
        svc.io, [&] { return trade->orderStatus.status == "Submitted"; }, 5000));
    // The second fill is sent only after the first has reached both the trade and the log. The
    // expected counts are 1 after the fill of 4 and 2 after the fill of 6.
    for (int qty : {4, 6}) {
        ASSERT_EQ(sim.control(fmt::format("fill {} {}", trade->order.orderId, qty)), "ok");
        ASSERT_TRUE(runUntil(
            svc.io,
            [&] {
                return trade->fills.size() == (qty == 4 ? 1u : 2u) &&
                       logs.count("] Order ") >= (qty == 4 ? 1u : 2u);
            },
            5000));
    }
    ASSERT_EQ(r.ordermgr->positions().size(), 1u);
    EXPECT_EQ(bookQty(r), Decimal(10));
    EXPECT_EQ(logs.count("Trade executed for AAPL"), 2u);

    // A reconnect loads the history again: its commission reports add nothing.
    logs.clear();
    ASSERT_EQ(sim.control("drop").rfind("ok", 0), 0u);
    // The count is 1 again, not 2, because the log was cleared just before the drop.
    ASSERT_TRUE(runUntil(svc.io, [&] {
        return logs.count("[Fetched execution history] Duration") == 1 && svc.restoreDone() &&
               r.connected;
    }));
    // The condition is never true, so this runs for its full time limit. That something did not
    // happen can be checked only after giving it time to happen.
    runUntil(
        svc.io, [] { return false; }, 300);  // late commission reports, if any
    EXPECT_EQ(bookQty(r), Decimal(10));
    EXPECT_EQ(logs.count("] Order "), 0u);
    // One line for each of the two fills, 4 and 6, which shows that the replay did arrive and was
    // turned away.
    EXPECT_EQ(logs.count("Ignoring commission of an execution already recorded"), 2u);
    EXPECT_FALSE(r.loadingCommissions);
    r.stop();
    runUntil(svc.io, [&] { return svc.restoreDone(); });
}

}  // namespace
}  // namespace kx::app
