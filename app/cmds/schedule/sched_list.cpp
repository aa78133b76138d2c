// sched-list: the names of the scheduled events, oldest first.

#include "app/record/record.hpp"
#include "app/cmds/base.hpp"
#include "util/log.hpp"

namespace kx::app::cmds::schedule {
namespace {

// Collects the names held by the scheduler into a JSON array, in the order its list gives them,
// and returns them with their count.
constexpr const char* HELP =
    R"(List all scheduled events.

    Usage:
        sched-list

    Returns:
        Dictionary with keys:
            - events: the event names
            - count: their number

    Examples:
        sched-list
    )";

class IOpScheduleEventList : public IOp {
  public:
    using IOp::IOp;

    boost::asio::awaitable<util::json> run() override {
        util::log::info("Listing {} scheduled events by name...", state->scheduler.size());
        state->scheduler.report();
        // Starting from an explicit array makes an empty scheduler answer [] instead of null.
        util::json names = util::json::array();
        for (const auto& t : state->scheduler.list()) names.push_back(t->name);
        // Taken before names is moved into the result: the initializer list is evaluated left to
        // right, so a size read there would come from the moved-from value.
        const size_t count = names.size();
        co_return util::json{{"events", std::move(names)}, {"count", count}};
    }
};

}  // namespace

void load_sched_list() {
    commandModule<IOpScheduleEventList>(command({"sched-list", "slist"}), "IOpScheduleEventList",
                                        "kestrelix.cmds.schedule.sched_list", HELP);
}

}  // namespace kx::app::cmds::schedule
