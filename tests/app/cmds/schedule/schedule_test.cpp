// sched-add, sched-cancel and sched-list over the record's event registry, on a
// manual clock; and the date-time argument.

#include <gmock/gmock.h>

#include "app/cmds/schedule/datetime.hpp"
#include "app/core/commands.hpp"
#include "tests/app/cmds/harness.hpp"
#include "util/clock.hpp"

namespace kx::test {
namespace {

using namespace std::chrono;
using app::cmds::schedule::DateTimeError;
using app::cmds::schedule::parseEasternDateTime;

// 2025-04-15 12:00:00 US/Eastern (16:00 UTC).
const util::Clock::WallTime NOON = sys_days(year(2025) / 4 / 15) + hours(16);

// Parses the text with `now` as the current moment and prints the result with its UTC offset, so
// one string comparison checks the date, the time and the daylight-saving choice together.
std::string eastern(std::string_view text, util::Clock::WallTime now = NOON) {
    return util::formatTime(parseEasternDateTime(text, now));
}

TEST(ScheduleDateTime, ReadsPlainWallClockTexts) {
    struct Case {
        const char* text;
        const char* zoned;
    };
    for (const Case& c : {
             // The offset follows the date that was read and not `now`: with the clock in April, a
             // December text still gets -05:00. For the gap case, 02:30 on 9 March does not exist;
             // read with the winter offset it is 07:30 UTC, which prints as 03:30-04:00.
             Case{"2025-04-15 16:00", "2025-04-15 16:00:00-04:00"},
             Case{"2025-04-15T16:00:30", "2025-04-15 16:00:30-04:00"},
             Case{"2025-04-15", "2025-04-15 00:00:00-04:00"},
             Case{"2025/12/01 9:30", "2025-12-01 09:30:00-05:00"},
             Case{"12/01/2025 4pm", "2025-12-01 16:00:00-05:00"},
             Case{"20251201 4:30 PM", "2025-12-01 16:30:00-05:00"},
             Case{"Apr 16 2025 09:30", "2025-04-16 09:30:00-04:00"},
             Case{"16 April 2025", "2025-04-16 00:00:00-04:00"},
             Case{"16:00", "2025-04-15 16:00:00-04:00"},  // today in New York
             Case{"12am", "2025-04-15 00:00:00-04:00"},
             Case{"2025-04-15 16:00:00.25", "2025-04-15 16:00:00.250000-04:00"},
             // Inside the spring gap: forward by the gap. Inside the autumn fold: the first.
             Case{"2025-03-09 02:30", "2025-03-09 03:30:00-04:00"},
             Case{"2025-11-02 01:30", "2025-11-02 01:30:00-04:00"},
         })
        EXPECT_EQ(eastern(c.text), c.zoned) << c.text;
    // 03:00 UTC on 16 April is still the 15th in New York.
    EXPECT_EQ(eastern("16:00", sys_days(year(2025) / 4 / 16) + hours(3)),
              "2025-04-15 16:00:00-04:00");
}

// Each text must be refused as a whole, never read up to the part that makes sense: "2025-04-15
// 16:00" is valid by itself, but a zone, an offset or a second date after it has to throw.
// Out-of-range values such as 30 February or hour 25 must not roll over.
TEST(ScheduleDateTime, RefusesOffsetsZonesAndNonsense) {
    for (const char* text :
         {"2025-04-15 16:00+02:00", "2025-04-15T16:00Z", "2025-04-15 16:00 EST",
          "2025-04-15 16:00 UTC", "2025-04-15 16:00 America/New_York", "2025-04-15 16:00-0500",
          "tomorrow", "", "2025-02-30", "25:00", "2025-04-15 16:00 2025-04-16", "13pm", "12345"})
        EXPECT_THROW(parseEasternDateTime(text, NOON), DateTimeError) << text;
}

// Joins the fake commands with the real schedule commands, so an event's line runs fakes that
// write to the journal while sadd, scancel and slist are the code under test.
app::cmds::OpMap mapWithSchedule() {
    app::cmds::OP_MAP();  // built first, so the schedule commands stay out of it
    app::cmds::discover_and_import_commands();
    app::cmds::OpMap map = mapWithFakes();
    // Only this category is taken from the freshly built map; copying the others would put real
    // commands beside the fakes.
    for (auto& [category, names] : app::cmds::build_op_map())
        if (category == "Schedule Management") map.emplace_back(category, names);
    return map;
}

// Member order matters: `useClock` refers to `clock` and `record` takes its executor from `io`, so
// both must be constructed earlier, and they are destroyed later.
struct Schedule : ::testing::Test {
    util::ManualClock clock{NOON};
    util::ScopedClock useClock{clock};
    asio::io_context io;
    app::AppRecord record{
        {.accountId = "DU1",
         .clientId = 7,
         .dispatch = std::make_shared<app::cmds::Dispatch>(mapWithSchedule()),
         .executor = io.get_executor()}};
    LogCapture logs;

    void SetUp() override { journal.clear(); }
    // Drives the event loop for a short stretch of real time. restart() is needed on each round
    // because an io_context that ran out of work stays stopped, and run_for would then return at
    // once. Due times are reached with clock.advance, not by waiting here.
    void turn(int times = 20) {
        for (int i = 0; i < times; ++i) {
            io.restart();
            io.run_for(milliseconds(2));
        }
    }
    // Runs one command to its end and returns its result. The start value "unset" keeps a command
    // that returned null distinguishable from one that never finished.
    json runop(const std::string& name, const std::string& args) {
        bool finished = false;
        json result = "unset";
        asio::co_spawn(io, record.dispatch->runop(name, args, &record),
                       [&](std::exception_ptr e, json r) {
                           finished = true;
                           // Rethrown inside the completion handler, the exception leaves through
                           // run_for and so reaches the test that called runop.
                           if (e) std::rethrow_exception(e);
                           result = std::move(r);
                       });
        // Turns the loop at most 200 times for about 2 ms each, so a command that hangs fails the
        // check below instead of blocking the run.
        for (int i = 0; i < 200 && !finished; ++i) turn(1);
        EXPECT_TRUE(finished);
        return result;
    }
    json listed() { return runop("sched-list", "")["events"]; }
    size_t count(const std::string& part) const { return logs.count(part); }
};

TEST_F(Schedule, AnEventRunsItsLineOnceAtItsTimeThenLeaves) {
    // 12:10 is ten minutes after the fixture's noon, hence the 600.00 seconds and 10.00 minutes in
    // the log. Success is a null result; a refusal is false.
    EXPECT_EQ(runop("sadd", R"(sellall "2025-04-15 12:10" "buy AAPL 100; orders")"), nullptr);
    EXPECT_EQ(count(R"([sellall :: 2025-04-15 12:10:00-04:00 EDT :: {"hours": 0, "minutes": 10, )"
                    R"("seconds": 0}] Scheduling: buy AAPL 100; orders)"),
              1u);
    EXPECT_EQ(count("[sellall :: buy AAPL 100; orders] command is scheduled to run in 600.00 "
                    "seconds (10.00 minutes)!"),
              1u);
    EXPECT_EQ(count("[sellall :: buy AAPL 100; orders] Scheduled via: BGTask(name=sellall"), 1u);
    EXPECT_EQ(listed(), json({"sellall"}));
    // The name is taken while the event waits.
    EXPECT_EQ(runop("sadd", R"(sellall "2025-04-15 13:00" orders)"), false);
    EXPECT_EQ(count("[sellall :: orders] Can't schedule because name already scheduled!"), 1u);

    // One minute still remains here, so turning the loop proves that the event does not start
    // early.
    clock.advance(minutes(9));
    turn();
    EXPECT_TRUE(journal.empty());
    clock.advance(minutes(1));
    turn();
    // A "+" entry marks the start of a fake command with its arguments, a "-" entry its end.
    // "-buy" standing before "+orders " shows that the commands of a line run one after the other.
    EXPECT_EQ(journal, (std::vector<std::string>{"+buy AAPL 100", "-buy", "+orders ", "-orders"}));
    EXPECT_EQ(count("[sellall :: buy AAPL 100; orders] RUNNING UR CMD!"), 1u);
    EXPECT_EQ(count("[sellall :: buy AAPL 100; orders] Completed UR CMD!"), 1u);
    EXPECT_EQ(count("[sellall] Removed scheduled event!"), 1u);
    turn();
    EXPECT_EQ(listed(), json::array());
    EXPECT_EQ(runop("sadd", R"(sellall "2025-04-15 13:00" orders)"), nullptr);  // free again
}

TEST_F(Schedule, PastTimesAreRefusedBeyondOneSecond) {
    // Two seconds back is beyond the one second of tolerance, so the request is refused.
    EXPECT_EQ(runop("sadd", R"(late "2025-04-15 11:59:58" orders)"), false);
    EXPECT_EQ(count("You requested to schedule something in the past? Not scheduling."), 1u);
    clock.advance(milliseconds(500));  // 12:00:00.5: 12:00 lies half a second back
    EXPECT_EQ(runop("sadd", R"(now "2025-04-15 12:00" orders)"), nullptr);
    EXPECT_EQ(count(R"({"hours": 0, "minutes": 0, "seconds": 0}] Scheduling: orders)"), 1u);
    // The delay is printed as it is, negative: -0.5 s is -0.0083 minutes, which rounds to -0.01.
    // The hours, minutes and seconds above show zeros for the same delay.
    EXPECT_EQ(count("command is scheduled to run in -0.50 seconds (-0.01 minutes)!"), 1u);
    turn();
    EXPECT_EQ(journal, (std::vector<std::string>{"+orders ", "-orders"}));
    EXPECT_EQ(listed(), json::array());
}

TEST_F(Schedule, AnUnreadableTimeRegistersNothing) {
    // The trailing Z makes the time unreadable. The result is left unchecked; what counts is that
    // no scheduling line is logged and no event is registered.
    runop("sadd", "bad 2025-04-15T16:00Z orders");
    EXPECT_EQ(count("Scheduling"), 0u);
    EXPECT_EQ(listed(), json::array());
}

TEST_F(Schedule, CancelBeforeTheTimeAndListInAddOrder) {
    EXPECT_EQ(runop("sadd", R"(A "2025-04-15 16:00" "buy AAPL")"), nullptr);
    clock.advance(milliseconds(1));  // the registry orders by creation time
    // B is due an hour before A but added after it, so the listing below tells add order from due
    // order.
    EXPECT_EQ(runop("sadd", R"(B "2025-04-15 15:00" orders)"), nullptr);
    EXPECT_EQ(runop("slist", "extra words"), json({{"events", {"A", "B"}}, {"count", 2}}));
    EXPECT_EQ(count("Listing 2 scheduled events by name..."), 1u);

    EXPECT_EQ(runop("scancel", "A"), nullptr);
    EXPECT_EQ(count(R"([A :: ["buy AAPL"]] Command(s) deleted!)"), 1u);
    EXPECT_EQ(count("[A :: {BGTask(name=A"), 1u);
    turn();
    EXPECT_EQ(listed(), json({"B"}));
    // Moves the clock past both 15:00 and 16:00, so A would run here too if the cancel had left it
    // waiting.
    clock.advance(hours(5));
    turn();
    EXPECT_EQ(journal, (std::vector<std::string>{"+orders ", "-orders"}));  // B only
    // An event cancelled before its time leaves no such line, whereas one cancelled while running
    // does, as the next test shows.
    EXPECT_EQ(count("[A] Removed scheduled event!"), 0u);

    EXPECT_EQ(runop("scancel", "A"), false);
    EXPECT_EQ(count("[A] Scheduled event not found?"), 1u);
}

TEST_F(Schedule, CancelWhileRunningStopsTheLine) {
    EXPECT_EQ(runop("sadd", R"(w "2025-04-15 12:00:01" "wait 60000; orders")"), nullptr);
    clock.advance(seconds(1));
    turn();
    // A start without a matching "-wait" proves that the line is in progress. The check is an
    // ASSERT because cancelling means nothing for this test unless the command is running.
    ASSERT_EQ(journal, (std::vector<std::string>{"+wait 60000"}));
    EXPECT_EQ(runop("scancel", "w"), nullptr);
    turn();
    EXPECT_EQ(count("[w :: wait 60000; orders] Future Scheduled Task Canceled!"), 1u);
    EXPECT_EQ(count("[w] Removed scheduled event!"), 1u);
    EXPECT_EQ(journal, (std::vector<std::string>{"+wait 60000"}));  // orders never ran
    EXPECT_EQ(listed(), json::array());
}

TEST(ScheduleCommands, StayOutOfTheCommandMap) {
    // Holds whether or not the fixture's map was built earlier in the same process, because
    // mapWithSchedule calls OP_MAP() before it imports the schedule commands.
    for (const auto& [category, names] : app::cmds::OP_MAP())
        EXPECT_NE(category, "Schedule Management");
}

}  // namespace
}  // namespace kx::test
