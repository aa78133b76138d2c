// sched-cancel: stops every scheduled event of a name.

#include "app/cmds/base.hpp"
#include "app/cmds/utils/tasktext.hpp"
#include "app/record/record.hpp"
#include "util/log.hpp"

namespace kx::app::cmds::schedule {
namespace {

// Removes the events of a name from the scheduler and logs what was removed. The scheduler's
// cancel does the lookup and the removal in one call and returns the entries it found, so the log
// lines are built from those. The result is false when there were none, else null.
constexpr const char* HELP =
    R"(Cancel a scheduled event by name.

    Usage:
        sched-cancel <name>

    Arguments:
        name: Name of the scheduled event to cancel

    Returns:
        False when the event is not found

    Examples:
        sched-cancel mybuy
    )";

class IOpScheduleEventCancel : public IOp {
  public:
    using IOp::IOp;

    std::vector<util::DArg> argmap() override {
        return {{.name = "name", .desc = "Name of event to cancel"}};
    }

    boost::asio::awaitable<util::json> run() override {
        const std::string name = arg("name").get<std::string>();
        auto found = state->scheduler.cancel(name);
        if (found.empty()) {
            util::log::error("[{}] Scheduled event not found?", name);
            co_return false;
        }
        // Both lists are joined with ", " put before each item but the first. meta is dumped as
        // JSON, so a command stored by sched-add shows up in double quotes.
        std::string cmds, tasks;
        for (const auto& t : found) {
            cmds += (cmds.empty() ? "" : ", ") + t->meta.dump();
            tasks += (tasks.empty() ? "" : ", ") + taskText(*t);
        }
        util::log::info("[{} :: [{}]] Command(s) deleted!", name, cmds);
        // In the format text {{ and }} stand for literal braces, so the tasks print inside one
        // pair of them.
        util::log::info("[{} :: {{{}}}] Task(s) deleted!", name, tasks);
        co_return nullptr;
    }
};

}  // namespace

void load_sched_cancel() {
    commandModule<IOpScheduleEventCancel>(command({"sched-cancel", "scancel"}),
                                          "IOpScheduleEventCancel",
                                          "kestrelix.cmds.schedule.sched_cancel", HELP);
}

}  // namespace kx::app::cmds::schedule
