/*
 * Tests the manual clock, the scoped replacement of the default clock, and timers that follow it.
 * ManualClock keeps wall and monotonic time, ScopedClock installs a clock until its scope ends,
 * and SteadyTimer waits in that clock's time. The io_context still runs in real time, so the timer
 * test alternates between advancing the clock and running the context briefly.
 */
#include "util/clock.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kx::util {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

TEST(Clock, ManualClockMovesOnlyWhenAdvanced) {
    ManualClock clock(Clock::WallTime(1'000s));
    EXPECT_DOUBLE_EQ(clock.nowSeconds(), 1000.0);
    // Only differences of monotonic time are checked, so its starting value does not matter.
    const double mono = clock.monotonicSeconds();
    clock.advanceSeconds(1.5);
    EXPECT_DOUBLE_EQ(clock.nowSeconds(), 1001.5);
    EXPECT_DOUBLE_EQ(clock.monotonicSeconds() - mono, 1.5);
    clock.setNow(Clock::WallTime(500s));  // wall time may jump back; monotonic never does
    EXPECT_DOUBLE_EQ(clock.nowSeconds(), 500.0);
    EXPECT_DOUBLE_EQ(clock.monotonicSeconds() - mono, 1.5);
}

TEST(Clock, DefaultClockIsTheSystemClockUnlessOverridden) {
    const double before = SystemClock().nowSeconds();
    EXPECT_GE(defaultClock().nowSeconds(), before);
    EXPECT_FALSE(defaultClock().isManual());
    ManualClock manual;
    {
        ScopedClock guard(manual);
        EXPECT_EQ(&defaultClock(), &manual);
        ManualClock inner;
        {
            ScopedClock nested(inner);
            EXPECT_EQ(&defaultClock(), &inner);
        }
        // Leaving the inner scope brings back the clock that was installed before it, not the
        // system clock.
        EXPECT_EQ(&defaultClock(), &manual);
    }
    EXPECT_FALSE(defaultClock().isManual());
}

TEST(Clock, AsioTimersFollowTheManualClock) {
    ManualClock clock;
    ScopedClock guard(clock);
    asio::io_context io;
    int ticks = 0;
    // A schedule: wake every 10 virtual seconds.
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            SteadyTimer timer(co_await asio::this_coro::executor);
            for (int i = 0; i < 3; ++i) {
                timer.expires_after(10s);
                co_await timer.async_wait(asio::use_awaitable);
                ++ticks;
            }
        },
        asio::detached);
    // Real time passes here while virtual time stands still, so the timer must not fire.
    io.run_for(20ms);
    EXPECT_EQ(ticks, 0);
    clock.advance(9s);
    io.run_for(20ms);
    EXPECT_EQ(ticks, 0);
    clock.advance(1s);
    for (int i = 0; i < 400 && ticks == 0; ++i) io.run_for(5ms);  // bounded, load-tolerant
    EXPECT_EQ(ticks, 1);
    // Two waits of 10 virtual seconds remain, each started from the time of the previous wake.
    // Steps of 5 seconds complete them, and the context stops once the coroutine has returned.
    for (int i = 0; i < 200 && !io.stopped(); ++i) {  // bounded
        clock.advance(5s);
        io.run_for(5ms);
    }
    EXPECT_EQ(ticks, 3);
}

}  // namespace
}  // namespace kx::util
