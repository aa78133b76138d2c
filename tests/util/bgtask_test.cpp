/*
 * Checks background tasks that run a coroutine on an asio loop under a schedule of start time,
 * number of runs, pause and stop time. BGTask::create only queues the work; a test then drives the
 * io_context and reads the start and stop lists, the run count, and what watch() recorded from the
 * done callback and from awaiting the task. Most tests use short real waits and compare elapsed
 * time with loose bounds, while the last one moves a manual clock through days of schedule.
 * Objects that tasks and callbacks hold by reference must outlive the run of the loop.
 */
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "tests/util/log_capture.hpp"
#include "util/bgtask.hpp"
#include "util/clock.hpp"

namespace kx::util {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::LogCapture;

// The timer lives in the coroutine's frame and so survives the suspension. It follows the steady
// clock, so a manual clock does not shorten this wait.
asio::awaitable<void> sleepFor(Clock::duration d) {
    asio::steady_timer t(co_await asio::this_coro::executor, d);
    co_await t.async_wait(asio::use_awaitable);
}

double secondsSince(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Runs `f` on the loop after `d`.
void after(asio::io_context& ctx, Clock::duration d, std::function<void()> f) {
    // Both arguments are captured by value because this function returns long before the wait is
    // over.
    asio::co_spawn(
        ctx,
        [d, f]() -> asio::awaitable<void> {
            co_await sleepFor(d);
            f();
        },
        asio::detached);
}

// Counts from the real system clock; a negative value gives a time in the past. The sum is cut
// down to whole microseconds to fit ZonedTime.
ZonedTime inSeconds(double s) {
    auto t =
        std::chrono::system_clock::now() +
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::duration<double>(s));
    return ZonedTime(date::locate_zone("UTC"), std::chrono::floor<std::chrono::microseconds>(t));
}

struct Outcome {
    bool callbackRan = false;
    std::string error;  // what wait() raised, "" when it completed
};

// Watches a task: its done callback and what awaiting it gives.
void watch(asio::io_context& ctx, const std::shared_ptr<BGTask>& task, Outcome& out) {
    // The address of `out` serves as the callback's key and both lambdas write through it, so the
    // Outcome has to stay in place until the loop has finished.
    task->add_done_callback(&out, [&out](BGTask&) { out.callbackRan = true; });
    asio::co_spawn(
        ctx,
        [task, &out]() -> asio::awaitable<void> {
            // An exception from wait() is turned into text here; left alone, it would escape the
            // detached coroutine and come out of ctx.run().
            try {
                co_await task->wait();
            } catch (const std::exception& e) {
                out.error = e.what();
            }
        },
        asio::detached);
}

// The delay is in days, so 0.5 shifts the start by 43200 seconds. It is added to an explicit start
// as well, and to the creation time when none is given.
TEST(BGSchedule, FillsStartFromCreatedAndDelayInDays) {
    struct Case {
        double delay;
        bool ownStart;
        std::chrono::seconds shift;
    };
    const std::vector<Case> cases = {
        {0, false, 0s}, {1, false, 86400s}, {0.5, false, 43200s}, {1, true, 86400s}};
    for (const auto& c : cases) {
        BGSchedule::Options o;
        o.delay = c.delay;
        ZonedTime own = inSeconds(-3600);
        if (c.ownStart) o.start = own;
        BGSchedule s(o);
        // The base is the schedule's own creation time and not a fresh reading of the clock, so
        // the difference can be compared exactly.
        auto base = c.ownStart ? own.get_sys_time() : s.created.get_sys_time();
        EXPECT_EQ(s.start->get_sys_time() - base, c.shift) << c.delay;
    }
    BGSchedule plain;
    EXPECT_EQ(plain.runtimes, 1);
    EXPECT_EQ(std::string(plain.tz->name()), "UTC");
    EXPECT_EQ(plain.pretty().find("BGSchedule(start="), 0u);
}

// The first time falls in winter time, so 14:30 UTC reads 09:30 with -05:00. A fraction is written
// with six digits, 250 ms as .250000, and left out when it is zero.
TEST(BGSchedule, FormatsTimesWithOffsetAndMicroseconds) {
    auto ny = date::locate_zone("US/Eastern");
    auto t = date::sys_days{date::year{2025} / 3 / 4} + 14h + 30min + 250ms;
    EXPECT_EQ(formatTime(ZonedTime(ny, t)), "2025-03-04 09:30:00.250000-05:00");
    EXPECT_EQ(
        formatTime(ZonedTime(date::locate_zone("UTC"), date::sys_days{date::year{2025} / 7 / 1})),
        "2025-07-01 00:00:00+00:00");
}

TEST(BGTask, DefaultScheduleRunsOnceAtOnce) {
    asio::io_context ctx;
    int calls = 0;
    auto task = BGTask::create(ctx.get_executor(), "once", [&]() -> asio::awaitable<void> {
        ++calls;
        co_return;
    });
    Outcome out;
    watch(ctx, task, out);
    EXPECT_EQ(calls, 0);  // the loop begins at a later turn
    ctx.run();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(task->schedule.start->get_sys_time(), task->created().get_sys_time());
    EXPECT_EQ(task->started().size(), 1u);
    EXPECT_EQ(task->stopped().size(), 1u);
    EXPECT_EQ(task->schedule.runcount, 1);
    EXPECT_TRUE(out.callbackRan);
    EXPECT_EQ(out.error, "");
    // stop() reports whether there was something to stop, so it returns false once the task has
    // ended.
    EXPECT_FALSE(task->stop());
    EXPECT_EQ(task->id.size(), 8u);
    EXPECT_EQ(task->id.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(BGTask, RepeatsWithPausesAndAStartAhead) {
    asio::io_context ctx;
    std::vector<double> runAt;
    // Taken before the start time is computed, so the first run cannot appear earlier than
    // scheduled. The checks below are lower bounds only, which keeps a slow machine from failing
    // them.
    auto t0 = Clock::now();
    BGSchedule::Options o;
    o.start = inSeconds(0.15);
    o.runtimes = 3;
    o.pause = 0.05;
    auto task = BGTask::create(ctx.get_executor(), "rep",
                               [&]() -> asio::awaitable<void> {
                                   runAt.push_back(secondsSince(t0));
                                   co_return;
                               },
                               {.schedule = BGSchedule(o)});
    ctx.run();
    double total = secondsSince(t0);
    ASSERT_EQ(runAt.size(), 3u);  // a fresh operation every round
    EXPECT_GE(runAt[0], 0.14);
    EXPECT_GE(runAt[1] - runAt[0], 0.045);
    EXPECT_GE(runAt[2] - runAt[1], 0.045);
    EXPECT_GE(total - runAt[2], 0.045);  // the pause follows the last run too
    EXPECT_EQ(task->schedule.runcount, 3);
    EXPECT_EQ(task->stopped().size(), 3u);
}

// With no runs to make, the task still waits for its start time and still calls its done callback;
// only the rounds are missing.
TEST(BGTask, ZeroRuntimesWaitsAndEndsWithoutRounds) {
    asio::io_context ctx;
    auto t0 = Clock::now();
    BGSchedule::Options o;
    o.runtimes = 0;
    o.start = inSeconds(0.05);
    auto task =
        BGTask::create(ctx.get_executor(), "none", []() -> asio::awaitable<void> { co_return; },
                       {.schedule = BGSchedule(o)});
    Outcome out;
    watch(ctx, task, out);
    ctx.run();
    EXPECT_GE(secondsSince(t0), 0.045);
    EXPECT_TRUE(task->started().empty());
    EXPECT_EQ(task->schedule.runcount, 0);
    EXPECT_TRUE(out.callbackRan);
}

// An awaitable does nothing until it is awaited, so `n` stays 0 when the task refuses the
// operation without running it.
asio::awaitable<void> countOnce(int& n) {
    ++n;
    co_return;
}

// A coroutine object can be awaited only once, so it cannot serve a schedule of two runs. That
// case fails before the first run, and the error goes to whoever awaits the task without being
// logged.
TEST(BGTask, SingleOperationRunsOnlyOnce) {
    struct Case {
        int64_t runtimes;
        int calls;
        std::string error;
    };
    const std::vector<Case> cases = {
        {1, 1, ""},
        {2, 0,
         "For repeating events, you must provide a coroutine _function_ instead of a single "
         "coroutine"},
    };
    for (const auto& c : cases) {
        LogCapture logs;
        asio::io_context ctx;
        int n = 0;
        BGSchedule::Options o;
        o.runtimes = c.runtimes;
        auto task =
            BGTask::create(ctx.get_executor(), "single", countOnce(n), {.schedule = BGSchedule(o)});
        Outcome out;
        watch(ctx, task, out);
        ctx.run();
        EXPECT_EQ(n, c.calls);
        EXPECT_EQ(out.error, c.error);
        EXPECT_TRUE(out.callbackRan);
        EXPECT_EQ(task->schedule.runcount, c.calls);
        EXPECT_TRUE(logs.lines().empty());
    }
}

// The second of five runs throws. It still counts as a run and gets a stop time, the other three
// are dropped, and the pause is set to 0. The error is logged once and also reaches the awaiting
// side.
TEST(BGTask, AnErrorEndsTheRemainingRunsAndIsLoggedOnce) {
    LogCapture logs;
    asio::io_context ctx;
    int calls = 0;
    BGSchedule::Options o;
    o.runtimes = 5;
    o.pause = 0.01;
    auto task = BGTask::create(ctx.get_executor(), "flaky",
                               [&]() -> asio::awaitable<void> {
                                   if (++calls == 2) throw Error("bad fill");
                                   co_return;
                               },
                               {.schedule = BGSchedule(o)});
    Outcome out;
    watch(ctx, task, out);
    ctx.run();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(task->schedule.runcount, 2);
    EXPECT_EQ(task->stopped().size(), 2u);
    EXPECT_EQ(task->schedule.pause, 0);
    EXPECT_EQ(out.error, "bad fill");
    EXPECT_TRUE(out.callbackRan);
    EXPECT_EQ(logs.lines(),
              std::vector<std::string>{"ERROR|[flaky] Exception: kx::util::Error: bad fill"});
}

// Stopping cuts short a wait for the start or a pause already under way, but a stop during a run
// takes effect only after that run's pause. Hence the lower bound of 0.25 s for DuringRun against
// an upper bound of 0.4 s for DuringPause, whose pause would otherwise end at about 0.1 + 0.3 s.
TEST(BGTask, StopTakesEffectAtTheNextWait) {
    enum class When { BeforeFirstTurn, DuringStartWait, DuringRun, DuringPause };
    struct Case {
        When when;
        size_t runs;
        double atLeast;  // seconds until the task is done
        double below;
    };
    const std::vector<Case> cases = {
        {When::BeforeFirstTurn, 0, 0, 0.1},
        {When::DuringStartWait, 0, 0, 0.3},
        {When::DuringRun, 1, 0.25, 5},  // the run's pause is still waited
        {When::DuringPause, 1, 0.1, 0.4},
    };
    for (const auto& c : cases) {
        asio::io_context ctx;
        BGSchedule::Options o;
        o.runtimes = 3;
        o.pause = 0.3;
        if (c.when == When::DuringStartWait) o.start = inSeconds(0.5);
        auto t0 = Clock::now();
        auto task = BGTask::create(ctx.get_executor(), "stoppable",
                                   []() -> asio::awaitable<void> { co_await sleepFor(100ms); },
                                   {.schedule = BGSchedule(o)});
        Outcome out;
        watch(ctx, task, out);
        double doneAt = -1;
        // Registered under a key of its own, so that it stands beside the callback watch() added.
        task->add_done_callback(&doneAt, [&](BGTask&) { doneAt = secondsSince(t0); });
        if (c.when == When::BeforeFirstTurn) {
            EXPECT_TRUE(task->stop());
        } else {
            // Each run takes 100 ms, so 150 ms falls inside the pause after the first run, while
            // 30 ms falls inside the run itself or, with the later start, inside the wait for it.
            Clock::duration at = c.when == When::DuringPause ? 150ms : 30ms;
            after(ctx, at, [&] { EXPECT_TRUE(task->stop()); });
        }
        ctx.run();
        EXPECT_EQ(task->started().size(), c.runs) << int(c.when);
        EXPECT_EQ(task->stopped().size(), c.runs) << int(c.when);
        EXPECT_EQ(task->schedule.runcount, static_cast<int64_t>(c.runs)) << int(c.when);
        EXPECT_EQ(out.error, "Task was cancelled") << int(c.when);
        EXPECT_TRUE(out.callbackRan);
        EXPECT_GE(doneAt, c.atLeast) << int(c.when);
        EXPECT_LT(doneAt, c.below) << int(c.when);
        EXPECT_FALSE(task->stop());
    }
}

// The stop time is checked at the start of a round, and the round that finds it reached is still
// counted although it does not call the operation. With 0.1 s the first run is made, the 0.2 s
// pause passes the limit and a second, empty round follows: one call, two rounds. Ending this way
// is not an error.
TEST(BGTask, RunsEndOnceTheStopTimeIsReached) {
    struct Case {
        double stopIn;  // seconds from now
        int calls;
        size_t rounds;
    };
    const std::vector<Case> cases = {
        {-10, 0, 1},  // already past: the first round runs nothing
        {0.1, 1, 2},  // reached during the first pause
        {60, 3, 3},   // far ahead: every run
    };
    for (const auto& c : cases) {
        asio::io_context ctx;
        BGSchedule::Options o;
        o.runtimes = 3;
        o.pause = 0.2;
        o.stop = inSeconds(c.stopIn);
        int calls = 0;
        auto task = BGTask::create(ctx.get_executor(), "until",
                                   [&]() -> asio::awaitable<void> {
                                       ++calls;
                                       co_return;
                                   },
                                   {.schedule = BGSchedule(o)});
        Outcome out;
        watch(ctx, task, out);
        ctx.run();
        EXPECT_EQ(calls, c.calls) << c.stopIn;
        EXPECT_EQ(task->started().size(), c.rounds) << c.stopIn;
        EXPECT_EQ(task->schedule.runcount, static_cast<int64_t>(c.rounds)) << c.stopIn;
        EXPECT_EQ(out.error, "") << c.stopIn;
    }
}

TEST(BGTask, CallbacksRunOnceAndNotWhenAddedLate) {
    asio::io_context ctx;
    auto task =
        BGTask::create(ctx.get_executor(), "cb", []() -> asio::awaitable<void> { co_return; });
    int first = 0, late = 0;
    int key = 0;
    task->add_done_callback(&key, [&](BGTask&) { ++first; });
    // The same key again: the two registrations count as one and `first` ends at 1.
    task->add_done_callback(&key, [&](BGTask&) { ++first; });
    ctx.run();
    task->add_done_callback(&late, [&](BGTask&) { ++late; });
    // A loop that has run out of work is stopped and run() would return at once. Restarting it
    // gives a late callback a real chance to run, so the zero below means something.
    ctx.restart();
    ctx.run();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(late, 0);
}

// Both tasks copy one schedule and so share its creation time; with the same name that makes their
// hashes equal. The id still differs, so equal hashes must not be taken for the same task.
TEST(BGTask, SameNameAndCreationTimeHashAlikeButDiffer) {
    asio::io_context ctx;
    BGSchedule s;
    auto job = []() -> asio::awaitable<void> { co_return; };
    auto a = BGTask::create(ctx.get_executor(), "twin", job, {.schedule = s});
    auto b = BGTask::create(ctx.get_executor(), "twin", job, {.schedule = s});
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_NE(a->id, b->id);
    EXPECT_NE(a->identity(), b->identity());
    ctx.run();
}

}  // namespace
}  // namespace kx::util

namespace kx::util {
namespace {

// Days and minutes of schedule pass on a manual clock in milliseconds.
TEST(BGTask, FollowsAManualClock) {
    // The guard must be in force before the schedule and the task are made, so that their creation
    // and start times are read from the manual clock.
    ManualClock clock;
    ScopedClock guard(clock);
    asio::io_context ctx;
    BGSchedule::Options o;
    o.delay = 1;  // a day from now
    o.runtimes = 2;
    o.pause = 90;
    int calls = 0;
    auto task = BGTask::create(ctx.get_executor(), "tomorrow",
                               [&]() -> asio::awaitable<void> {
                                   ++calls;
                                   co_return;
                               },
                               {.schedule = BGSchedule(o)});
    ctx.run_for(20ms);
    EXPECT_EQ(calls, 0);
    clock.advance(std::chrono::hours(24));
    // Moving the clock does not run the task; the loop needs some real time to notice. The loop
    // here gives it up to 200 x 5 ms and leaves as soon as the run is seen, so a task that never
    // wakes fails the next check instead of hanging.
    for (int i = 0; i < 200 && calls < 1; ++i) ctx.run_for(5ms);
    EXPECT_EQ(calls, 1);
    // 89 of the 90 seconds must not be enough. The one second added further down completes the
    // pause, which pins its length from both sides.
    clock.advance(89s);
    ctx.run_for(20ms);
    EXPECT_EQ(calls, 1);  // still in the pause
    clock.advance(1s);
    for (int i = 0; i < 200 && calls < 2; ++i) ctx.run_for(5ms);
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(task->done());  // the pause after the last run
    clock.advance(90s);
    for (int i = 0; i < 200 && !task->done(); ++i) ctx.run_for(5ms);
    EXPECT_TRUE(task->done());
    // The recorded start comes from the manual clock as well, so it lies a full day after creation
    // although the test takes far less than a second or two.
    auto first = task->started()[0].get_sys_time() - task->created().get_sys_time();
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::hours>(first).count(), 24);
}

}  // namespace
}  // namespace kx::util
