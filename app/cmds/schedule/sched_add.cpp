// sched-add: runs a command line once, later, at a US/Eastern date and time.

#include <date/tz.h>
#include <fmt/format.h>

#include "app/cmds/base.hpp"
#include "app/cmds/schedule/datetime.hpp"
#include "app/cmds/utils/tasktext.hpp"
#include "app/record/record.hpp"
#include "trading/eastern.hpp"
#include "util/log.hpp"
#include "util/numfmt.hpp"

namespace kx::app::cmds::schedule {
namespace {

namespace asio = boost::asio;
using namespace std::chrono;

// Turns the date text into a US/Eastern instant, checks it and hands the scheduler a coroutine
// that runs the command. The instant travels from argmap to run as a plain microsecond count,
// since arguments are JSON values. run answers false for a name already in use or a time gone by,
// and null once the event is created. The coroutine, doit, takes its own event out of the
// scheduler at the end, which is what frees the name for a later sched-add.
constexpr const char* HELP =
    R"(Schedule a command to execute at a specific date+time.

    Usage:
        sched-add <name> <datetime> <command>

    Arguments:
        name: Unique name for the event
        datetime: Date and time of execution (Eastern Time)
        command: Command to run at that time

    Returns:
        False when the name already exists or the time is in the past

    Examples:
        sched-add sellall "2025-04-15 16:00" "evict SPXW* -1 0"
    )";

// Whole hours, minutes and seconds, each with the sign of the difference.
std::string timeLeft(microseconds left) {
    // The cast drops fractions toward zero, and / and % keep the sign: 5430 s gives 1, 30, 30, and
    // -90 s gives 0, -1, -30.
    const int64_t total = duration_cast<seconds>(left).count();
    return fmt::format(R"({{"hours": {}, "minutes": {}, "seconds": {}}})", total / 3600,
                       total % 3600 / 60, total % 60);
}

// Takes name and cmd by value because the coroutine outlives the run call that made it; app is a
// bare pointer and must stay valid until the command ends.
asio::awaitable<void> doit(AppRecord* app, std::string name, std::string cmd) {
    try {
        util::log::info("[{} :: {}] RUNNING UR CMD!", name, cmd);
        co_await app->buildAndRun(cmd);
        util::log::info("[{} :: {}] Completed UR CMD!", name, cmd);
    } catch (const util::TaskCancelled&) {
        util::log::warning("[{} :: {}] Future Scheduled Task Canceled!", name, cmd);
    } catch (const boost::system::system_error& e) {
        // Asio reports a cancelled wait as operation_aborted, so that code counts as a
        // cancellation and any other as a failure. This handler must stay above the std::exception
        // one, which would otherwise catch it too.
        if (e.code() == asio::error::operation_aborted)
            util::log::warning("[{} :: {}] Future Scheduled Task Canceled!", name, cmd);
        else
            util::log::error("[{} :: {}] Scheduled event failed?\n{}", name, cmd,
                             util::log::describe(e));
    } catch (const std::exception& e) {
        util::log::error("[{} :: {}] Scheduled event failed?\n{}", name, cmd,
                         util::log::describe(e));
    }
    // Reached after success, cancellation and failure alike, as the handlers above don't rethrow.
    // Without it the finished event would keep its name taken.
    app->scheduler.cancel(name);
    util::log::info("[{}] Removed scheduled event!", name);
}

class IOpScheduleEvent : public IOp {
  public:
    using IOp::IOp;

    std::vector<util::DArg> argmap() override {
        return {
            {.name = "name",
             .desc = "Name of event (for listing and canceling in the future if needed)"},
            {.name = "datetime",
             .convert =
                 [](const util::json& x) {
                     // The clock is read at conversion, so a text with only a time, such as
                     // "16:00", gets the Eastern date of the moment the command is given.
                     auto t =
                         parseEasternDateTime(x.get<std::string>(), util::defaultClock().now());
                     return util::json(t.get_sys_time().time_since_epoch().count());
                 },
             .desc = "Date and Time of event (timezone will be Eastern Time)"},
            {.name = "cmd", .desc = "vexo command to run at the given time"},
        };
    }

    asio::awaitable<util::json> run() override {
        const std::string name = arg("name").get<std::string>();
        const std::string cmd = arg("cmd").get<std::string>();
        const util::ZonedTime when(
            trading::USEastern(),
            date::sys_time<microseconds>(microseconds(arg("datetime").get<int64_t>())));
        // No co_await stands between this check and create below, so another coroutine on the same
        // thread can't take the name in between.
        for (const auto& t : state->scheduler.list()) {
            if (t->name == name) {
                util::log::error("[{} :: {}] Can't schedule because name already scheduled!", name,
                                 cmd);
                co_return false;
            }
        }
        const auto now = date::floor<microseconds>(util::defaultClock().now());
        const auto at = when.get_sys_time();
        // Allows up to one second of lateness: at 16:00:00.5 a request for 16:00:00 still passes,
        // with left at -0.5 s, while 15:59:59 is refused.
        if (now - seconds(1) > at) {
            util::log::error("You requested to schedule something in the past? Not scheduling.");
            co_return false;
        }
        const auto left = at - now;
        util::log::info("[{} :: {} :: {}] Scheduling: {}", name,
                        util::formatTime(when) + " " + when.get_info().abbrev, timeLeft(left), cmd);
        const double secs = duration<double>(left).count();
        util::log::info("[{} :: {}] command is scheduled to run in {} seconds ({} minutes)!", name,
                        cmd, util::formatNumber(secs, ",.2f"),
                        util::formatNumber(secs / 60, ",.2f"));
        util::BGSchedule schedule(
            util::BGScheduleOptions{.start = when, .tz = trading::USEastern()});
        // Calling doit only builds the awaitable; its body starts when the scheduler awaits it.
        // The command text also goes in as meta, which sched-cancel prints.
        auto task = state->scheduler.create(name, doit(state, name, cmd),
                                            {.schedule = schedule, .meta = cmd});
        util::log::info("[{} :: {}] Scheduled via: {}", name, cmd, taskText(*task));
        co_return nullptr;
    }
};

}  // namespace

void load_sched_add() {
    commandModule<IOpScheduleEvent>(command({"sched-add", "sadd"}), "IOpScheduleEvent",
                                    "kestrelix.cmds.schedule.sched_add", HELP);
}

}  // namespace kx::app::cmds::schedule
