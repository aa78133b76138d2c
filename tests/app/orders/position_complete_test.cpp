// CompleteTradeNotification: a set before the wait, one set for every
// waiter, sets that do not count, and a cancelled waiter.

#include <gtest/gtest.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/system_error.hpp>

#include "app/orders/position_complete.hpp"

namespace kx::app {
namespace {

namespace asio = boost::asio;

// Starts orderComplete() as a task and counts its completions.
struct Waiter {
    int done = 0;
    std::exception_ptr error;
    void start(asio::io_context& ctx, CompleteTradeNotification& n) {
        asio::co_spawn(ctx, n.orderComplete(), [this](std::exception_ptr e) {
            error = e;
            ++done;
        });
    }
};

TEST(PositionCompleteTradeNotification, StartsClearedWithoutATrade) {
    CompleteTradeNotification n;
    EXPECT_FALSE(n.event.isSet());
    EXPECT_EQ(n.trade, nullptr);
}

TEST(PositionCompleteTradeNotification, ASetBeforeTheWaitReturnsAtOnceAndClears) {
    asio::io_context ctx;
    CompleteTradeNotification n;
    n.trade = std::make_shared<broker::Trade>();
    n.set();
    Waiter first;
    first.start(ctx, n);
    ctx.run();
    EXPECT_EQ(first.done, 1);
    EXPECT_FALSE(n.event.isSet());
    EXPECT_NE(n.trade, nullptr);  // never cleared

    Waiter next;  // waits for the next set
    next.start(ctx, n);
    ctx.restart();
    ctx.poll();
    EXPECT_EQ(next.done, 0);
    n.set();
    ctx.run();
    EXPECT_EQ(next.done, 1);
    EXPECT_FALSE(n.event.isSet());
}

TEST(PositionCompleteTradeNotification, OneSetWakesEveryWaiter) {
    asio::io_context ctx;
    CompleteTradeNotification n;
    Waiter a, b;
    a.start(ctx, n);
    b.start(ctx, n);
    ctx.poll();
    EXPECT_EQ(a.done + b.done, 0);
    n.set();
    ctx.run();
    EXPECT_EQ(a.done, 1);
    EXPECT_EQ(b.done, 1);
    EXPECT_FALSE(a.error);
    EXPECT_FALSE(n.event.isSet());
}

TEST(PositionCompleteTradeNotification, TwoSetsGiveOneWakeUp) {
    asio::io_context ctx;
    CompleteTradeNotification n;
    n.set();
    n.set();
    Waiter first, second;
    first.start(ctx, n);
    ctx.run();
    second.start(ctx, n);
    ctx.restart();
    ctx.poll();
    EXPECT_EQ(first.done, 1);
    EXPECT_EQ(second.done, 0);
    n.set();  // lets the second waiter go, so the context can end
    ctx.run();
    EXPECT_EQ(second.done, 1);
}

TEST(PositionCompleteTradeNotification, ACancelledWaiterLeavesAndTheEventStaysUsable) {
    asio::io_context ctx;
    CompleteTradeNotification n;
    asio::cancellation_signal cancel;
    int done = 0;
    std::exception_ptr error;
    asio::co_spawn(ctx, n.orderComplete(),
                   asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e) {
                       error = e;
                       ++done;
                   }));
    ctx.poll();
    cancel.emit(asio::cancellation_type::terminal);
    ctx.run();
    ASSERT_EQ(done, 1);
    EXPECT_THROW(std::rethrow_exception(error), boost::system::system_error);

    n.set();  // nobody waits now: the flag stays for the next waiter
    EXPECT_TRUE(n.event.isSet());
    Waiter later;
    later.start(ctx, n);
    ctx.restart();
    ctx.run();
    EXPECT_EQ(later.done, 1);
}

}  // namespace
}  // namespace kx::app
