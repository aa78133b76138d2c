// ifclear: stops every predicate (they stay stored), or with "everything" deletes them all.

#include <iterator>

#include "app/cmds/base.hpp"
#include "app/record/record.hpp"
#include "trading/ascii_case.hpp"
#include "trading/ifthen_runtime.hpp"
#include "util/log.hpp"
#include "util/loop_slices.hpp"

namespace kx::app::cmds::predicates {
namespace {

namespace log = util::log;

constexpr const char* HELP =
    R"(Delete all predicates or clear active predicates.

    Usage:
        ifclear [everything]

    Arguments:
        everything: If 'everything', delete ALL cached predicates

    Returns:
        None (clears predicates from runtime)

    Examples:
        ifclear             # Clear only active predicates
        ifclear everything  # Clear everything
    )";

// A word that reads as no keeps the predicates: "ifclear no" must not delete them all.
bool readsAsNo(std::string word) {
    trading::lowerInPlace(word);
    return word == "no" || word == "0" || word == "false" || word == "off";
}

// An ordered store goes newest first: a tree or group is newer than its members, so
// dropping it only lets go of them, and each member is then freed in a step of its own.
template <typename Map>
boost::asio::awaitable<void> freeInSlices(Map& map, util::LoopSlices& slices) {
    while (!map.empty()) {
        if constexpr (std::bidirectional_iterator<typename Map::iterator>)
            map.erase(std::prev(map.end()));
        else
            map.erase(map.begin());
        if (slices.due()) co_await slices.yield();
    }
}

class IOpPredicateClearAll : public IOp {
  public:
    using IOp::IOp;

    std::vector<util::DArg> argmap() override {
        return {{.name = "everything",
                 .desc = "By default, only clear active predicates. If 'everything' is True, "
                         "clear ALL cached predicates for all symbols",
                 .default_ = false}};
    }

    boost::asio::awaitable<util::json> run() override {
        const util::json& word = arg("everything");
        const bool everything =
            word.is_string() && !word.get<std::string>().empty() && !readsAsNo(word);
        if (everything) {
            log::info("Deleting ALL Predicates");
            // Gone from the runtime at once; many predicates are freed a slice at a time.
            trading::IfThenRuntime::Taken taken = state->ifthenRuntime->takeAll();
            util::LoopSlices slices;
            co_await freeInSlices(taken.predicates, slices);
            co_await freeInSlices(taken.slots, slices);
            co_await freeInSlices(taken.symbolPredicates, slices);
        } else {
            log::info("Stopping all predicates, but they still exist to be re-activated");
            state->ifthenRuntime->clearActive();
        }
        co_return nullptr;
    }
};

}  // namespace

void load_ifclear() {
    commandModule<IOpPredicateClearAll>(command("ifclear"), "IOpPredicateClearAll",
                                        "kestrelix.cmds.predicates.ifclear", HELP);
}

}  // namespace kx::app::cmds::predicates
