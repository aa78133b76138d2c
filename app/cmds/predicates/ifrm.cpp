// ifrm: deletes predicates by id.

#include <set>
#include <string>

#include <fmt/format.h>

#include "app/cmds/base.hpp"
#include "app/cmds/utils.hpp"
#include "app/record/record.hpp"
#include "trading/ifthen_runtime.hpp"
#include "util/log.hpp"

namespace kx::app::cmds::predicates {
namespace {

namespace log = util::log;

constexpr const char* HELP =
    R"(Delete one or more predicates by their runtime ID.

    Usage:
        ifrm <pid> [pid ...]

    Arguments:
        pid: One or more predicate IDs to delete

    Returns:
        None (removes predicates from runtime)

    Examples:
        ifrm 1      # Delete single predicate
        ifrm 1 2 3  # Delete multiple predicates
    )";

// Removes each id on its own, so one missing id does not stop the others. The outcome has three
// shapes: null when nothing failed, an object naming both lists when some failed, and an
// InputError when ids were given and none was deleted.
class IOpPredicateDelete : public IOp {
  public:
    using IOp::IOp;

    std::vector<util::DArg> argmap() override {
        return {{.name = "*ids",
                 .convert =
                     [](const util::json& words) {
                         auto ids = wholeNumbers(words.get<std::vector<std::string>>());
                         // Going through a set drops repeats and sorts: "ifrm 3 1 3" yields [1,
                         // 3]. Without it the second 3 would be looked for after the first had
                         // been removed, and would be reported as not found.
                         return util::json(std::set<long long>(ids.begin(), ids.end()));
                     },
                 .desc = "Predicate IDs to delete (from iflist)"}};
    }

    boost::asio::awaitable<util::json> run() override {
        std::vector<trading::PredicateId> ids;
        for (const auto& id : arg("ids")) ids.push_back(id.get<trading::PredicateId>());
        log::info("Deleting Predicates: [{}]", fmt::join(ids, ", "));
        std::vector<trading::PredicateId> deleted, failed;
        for (trading::PredicateId pid : ids) {
            // An exception and an empty result from remove() are treated alike: both fall through
            // to the warning below and count as failed. Only a removal that went through reaches
            // the continue.
            try {
                if (auto removed = state->ifthenRuntime->remove(pid)) {
                    log::info("[{}] predicate deleted: {}", pid, removed->text());
                    deleted.push_back(pid);
                    continue;
                }
            } catch (const std::exception&) {
            }
            log::warning("[{}] predicate not found; nothing deleted", pid);
            failed.push_back(pid);
        }
        // Every id missing is the caller's mistake; some missing are named beside
        // those deleted.
        if (!failed.empty() && deleted.empty())
            throw util::InputError(
                fmt::format("No predicate to delete with id {}", fmt::join(failed, ", ")));
        // With 1 stored and 9 unknown, "ifrm 1 9" returns {"deleted": [1], "failed": [9]}.
        if (!failed.empty()) co_return util::json{{"deleted", deleted}, {"failed", failed}};
        co_return nullptr;
    }
};

}  // namespace

void load_ifrm() {
    commandModule<IOpPredicateDelete>(command("ifrm"), "IOpPredicateDelete",
                                      "kestrelix.cmds.predicates.ifrm", HELP);
}

}  // namespace kx::app::cmds::predicates
