// tasklist: the record's running background tasks, by name and id.

#include "app/record/record.hpp"
#include "app/cmds/base.hpp"

namespace kx::app::cmds::tasks {
namespace {

// Copies the name and id of each task in the record's list into a JSON array; the id is the value
// taskcancel expects.
constexpr const char* HELP =
    R"(List all running background tasks.

    Usage:
        tasklist

    Arguments:
        None

    Returns:
        Dictionary with key 'tasks' containing list of tasks with name and id

    Examples:
        tasklist
    )";

class IOpTaskList : public IOp {
  public:
    using IOp::IOp;

    boost::asio::awaitable<util::json> run() override {
        // Made an array up front so that having no tasks yields [] and not null. Each pushed pair
        // list becomes an object, as its elements are key and value with a string key.
        util::json entries = util::json::array();
        for (const auto& task : state->tasks.list())
            entries.push_back({{"name", task->name}, {"id", task->id}});
        co_return util::json{{"tasks", std::move(entries)}};
    }
};

}  // namespace

void load_tasklist() {
    commandModule<IOpTaskList>(command("tasklist"), "IOpTaskList", "kestrelix.cmds.tasks.tasklist",
                               HELP);
}

}  // namespace kx::app::cmds::tasks
