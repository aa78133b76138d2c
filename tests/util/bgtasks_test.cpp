/*
 * Drives the background task registry and the schedule printer on an io_context that moves only
 * when a test calls run, poll or run_one. A task joins the registry at create and leaves once its
 * completion callback has run on that context, so a test can pause in between and look at a task
 * that is cancelled or done but still a member. Tasks are stopped by object, by name or by id, and
 * the tests compare what these calls return. Log output is read back through a LogCapture created
 * before the calls that write to it.
 */
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "tests/util/log_capture.hpp"
#include "util/bgtask.hpp"

namespace kx::util {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::LogCapture;

// The returned lambda is itself the coroutine, and d lives in the lambda object, not in the
// coroutine frame. The lambda must therefore outlive the first resumption, where d is read.
BGTask::Function sleeper(std::chrono::milliseconds d) {
    return [d]() -> asio::awaitable<void> {
        asio::steady_timer t(co_await asio::this_coro::executor, d);
        co_await t.async_wait(asio::use_awaitable);
    };
}

TEST(BGTasks, EmptyRegistry) {
    LogCapture logs;
    asio::io_context ctx;
    BGTasks tasks("vexo client 0 internal", ctx.get_executor());
    EXPECT_EQ(tasks.size(), 0u);
    EXPECT_TRUE(tasks.list().empty());
    tasks.report();
    EXPECT_TRUE(logs.lines().empty());
    EXPECT_TRUE(tasks.cancel("x").empty());
    // The explicit argument types choose the overload: text is looked up as an id, an integer as
    // an identity.
    EXPECT_FALSE(tasks.stopId(std::string("deadbeef")));
    EXPECT_FALSE(tasks.stopId(uint64_t{12345}));
}

TEST(BGTasks, ListsByScheduleCreationTime) {
    asio::io_context ctx;
    BGTasks tasks("r", ctx.get_executor());
    BGSchedule early;  // built before the others
    // The pauses keep the creation times apart, since equal times would leave the expected order
    // undefined.
    std::this_thread::sleep_for(2ms);
    auto a = tasks.create("a", sleeper(1ms));
    std::this_thread::sleep_for(2ms);
    auto b = tasks.create("b", sleeper(1ms));
    // Created last but listed first, because the sort key is the creation time of the schedule it
    // was given, not the moment of create.
    auto c = tasks.create("c", sleeper(1ms), {.schedule = early});
    auto order = tasks.list();
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[0], c);
    EXPECT_EQ(order[1], a);
    EXPECT_EQ(order[2], b);
    ctx.run();
    EXPECT_EQ(tasks.size(), 0u);  // finished tasks leave by themselves
}

TEST(BGTasks, CancelStopsEveryTaskOfTheName) {
    asio::io_context ctx;
    BGTasks tasks("r", ctx.get_executor());
    auto a = tasks.create("quotes", sleeper(10s));
    auto b = tasks.create("quotes", sleeper(10s));
    auto other = tasks.create("other", sleeper(10ms));
    ctx.poll();  // the loops begin
    auto stopped = tasks.cancel("quotes");
    EXPECT_EQ(stopped, (std::set<BGTasks::TaskPtr>{a, b}));
    EXPECT_EQ(tasks.size(), 3u);  // still members until their callbacks ran
    ctx.run();
    EXPECT_EQ(tasks.size(), 0u);
    // This task ran out its 10ms by itself, so there is nothing left to stop and the answer is
    // false.
    EXPECT_FALSE(other->stop());
}

TEST(BGTasks, StopIdMatchesTextToIdAndIntegersToIdentity) {
    asio::io_context ctx;
    BGTasks tasks("r", ctx.get_executor());
    auto t = tasks.create("watch", sleeper(10s), {.id = std::string("0a1b2c3d")});
    ctx.poll();
    // Ids are compared case-sensitively, and the identity written as decimal text is not accepted
    // in place of the id.
    EXPECT_FALSE(tasks.stopId(std::string("0A1B2C3D")));
    EXPECT_FALSE(tasks.stopId(std::to_string(t->identity())));
    EXPECT_TRUE(tasks.stopId(std::string("0a1b2c3d")));
    ctx.run();
    EXPECT_EQ(tasks.size(), 0u);

    auto u = tasks.create("watch", sleeper(10s));
    // The earlier run() ended for lack of work and left the context stopped; without restart() the
    // poll would return at once and run nothing.
    ctx.restart();
    ctx.poll();
    EXPECT_TRUE(tasks.stopId(u->identity()));
    ctx.run();
    EXPECT_EQ(tasks.size(), 0u);
}

TEST(BGTasks, DoneButNotYetCleanedTaskStopsFalse) {
    asio::io_context ctx;
    BGTasks tasks("r", ctx.get_executor());
    auto t = tasks.create("quick", []() -> asio::awaitable<void> { co_return; });
    // Run until the task is done but before its posted callbacks run.
    while (!t->done()) ctx.run_one();
    EXPECT_EQ(tasks.size(), 1u);
    EXPECT_FALSE(tasks.stop(*t));
    EXPECT_FALSE(tasks.stopId(t->id));
    // Unlike stop and stopId, cancel reports the members that bear the name, even one that is
    // already done.
    EXPECT_EQ(tasks.cancel("quick").size(), 1u);
    ctx.run();
    EXPECT_EQ(tasks.size(), 0u);
}

TEST(BGTasks, FinalHookRunsWhileTheTaskIsStillAMember) {
    asio::io_context ctx;
    std::vector<size_t> sizes;
    // The hook needs the registry, which does not exist yet while its constructor arguments are
    // built, so it goes through a pointer set right afterwards.
    BGTasks* self = nullptr;
    BGTasks tasks("r", ctx.get_executor(), {}, [&] { sizes.push_back(self->size()); });
    self = &tasks;
    tasks.create("a", sleeper(1ms));
    tasks.create("b", sleeper(20ms));
    ctx.run();
    // The hook sees 2 when the 1ms task ends, as both are still members, and 1 when the 20ms task
    // ends alone.
    EXPECT_EQ(sizes, (std::vector<size_t>{2, 1}));
}

TEST(BGTasks, ATaskCanCancelItsOwnName) {
    asio::io_context ctx;
    BGTasks tasks("r", ctx.get_executor());
    std::set<BGTasks::TaskPtr> seen;
    BGSchedule::Options o;
    o.runtimes = 100;
    o.pause = 0.01;
    auto t = tasks.create("self",
                          [&]() -> asio::awaitable<void> {
                              seen = tasks.cancel("self");
                              co_return;
                          },
                          {.schedule = BGSchedule(o)});
    ctx.run();
    EXPECT_EQ(seen, std::set<BGTasks::TaskPtr>{t});
    // Of the 100 permitted runs only the first takes place, because the task cancels itself during
    // it.
    EXPECT_EQ(t->schedule.runcount, 1);
}

TEST(BGTasks, ReportsFourLinesWithTheMetaPart) {
    struct Case {
        nlohmann::ordered_json meta;
        std::string part;
    };
    // Only the non-empty text adds a part to the prefix; null, an empty string and the number 0
    // add nothing.
    const std::vector<Case> cases = {{"ab", " :: [ab] "}, {nullptr, ""}, {"", ""}, {0, ""}};
    for (const auto& c : cases) {
        LogCapture logs;
        asio::io_context ctx;
        BGTasks tasks("r", ctx.get_executor());
        BGSchedule::Options o;
        o.runtimes = 0;
        BGSchedule s(o);
        auto z = date::locate_zone("UTC");
        auto t0 = std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
        // Two starts but one stop: the first pair gives 0.5 seconds, and the second start has no
        // stop yet and so no duration.
        s.started = {ZonedTime(z, t0), ZonedTime(z, t0 + 3s)};
        s.stopped = {ZonedTime(z, t0 + 500ms)};
        auto t = tasks.create("x", sleeper(1ms), {.schedule = s, .meta = c.meta});
        tasks.report();
        const std::string T = formatTime(t->created());
        ASSERT_EQ(logs.lines().size(), 4u);
        EXPECT_EQ(logs.lines()[0], "INFO|[" + T + " :: x" + c.part + " :: " +
                                       std::to_string(t->identity()) + "] " + t->jobText());
        // A find result of 0 means the line begins with this text; the rest of the schedule's
        // fields are left open.
        EXPECT_EQ(
            logs.lines()[1].find("INFO|[" + T + " :: x" + c.part + "] Schedule: BGSchedule(start="),
            0u);
        EXPECT_EQ(logs.lines()[2], "INFO|[" + T + " :: x" + c.part + "] Started: [" +
                                       formatTime(s.started[0]) + ", " + formatTime(s.started[1]) +
                                       "] Stopped: [" + formatTime(s.stopped[0]) + "]");
        EXPECT_EQ(logs.lines()[3], "INFO|[" + T + " :: x" + c.part + "] Durations: [0.500000s]");
        ctx.run();
    }
}

TEST(BGSchedule, PrettyBreaksLongFormsOneFieldPerLine) {
    BGSchedule s;
    std::string p = s.pretty();
    ASSERT_GT(p.find('\n'), 0u);
    // The eleven spaces match the length of "BGSchedule(", so the fields line up under the first
    // one.
    EXPECT_NE(p.find(",\n           stop=None"), std::string::npos) << p;
    EXPECT_EQ(s.pretty(100000).find('\n'), std::string::npos);
}

}  // namespace
}  // namespace kx::util
