// taskcancel: stops background tasks of the record by id.

#include "app/cmds/base.hpp"
#include "app/record/record.hpp"
#include "util/log.hpp"
#include "util/loop_slices.hpp"

namespace kx::app::cmds::tasks {
namespace {

// Asks the record to stop each given id and sorts the ids by its answer into two lists. An id that
// can't be stopped doesn't end the loop, so the caller learns the outcome for each one.
constexpr const char* HELP =
    R"(Cancel one or more background tasks by ID.

    Usage:
        taskcancel <task_id> [task_id...]

    Arguments:
        ids: One or more task IDs to cancel

    Returns:
        Dictionary with keys:
            - cancelled: List of task IDs that were cancelled
            - failed: List of task IDs that failed to cancel

    Examples:
        taskcancel 3f2a9c1d
        taskcancel 3f2a9c1d 0b7e44a2
    )";

class IOpTaskCancel : public IOp {
  public:
    using IOp::IOp;

    // The star marks the argument that gathers the remaining words; run reads it as an array under
    // the plain name "ids".
    std::vector<util::DArg> argmap() override { return {{.name = "*ids"}}; }

    boost::asio::awaitable<util::json> run() override {
        util::json cancelled = util::json::array();
        util::json failed = util::json::array();
        util::LoopSlices slices;  // a long list gives the event loop back between slices
        for (const auto& word : arg("ids")) {
            const std::string id = word.get<std::string>();
            util::log::info("[{}] Stopping task...", id);
            (state->task_stop_id(id) ? cancelled : failed).push_back(id);
            // Other coroutines may run during the yield, so a task named later in the list can end
            // by itself before its turn comes.
            if (slices.due()) co_await slices.yield();
        }
        co_return util::json{{"cancelled", std::move(cancelled)}, {"failed", std::move(failed)}};
    }
};

}  // namespace

void load_taskcancel() {
    commandModule<IOpTaskCancel>(command("taskcancel"), "IOpTaskCancel",
                                 "kestrelix.cmds.tasks.taskcancel", HELP);
}

}  // namespace kx::app::cmds::tasks
