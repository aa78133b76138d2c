// iflist, ifls: logs the active predicate ids and every stored predicate, or the given ids.

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/cmds/base.hpp"
#include "app/cmds/utils.hpp"
#include "app/record/record.hpp"
#include "trading/ifthen_runtime.hpp"
#include "util/log.hpp"
#include "util/loop_slices.hpp"

namespace kx::app::cmds::predicates {
namespace {

namespace log = util::log;

constexpr const char* HELP =
    R"(List all actively running predicates with their runtime IDs.

    Usage:
        iflist [pid ...]

    Arguments:
        pid: Optional predicate IDs to list details for

    Returns:
        None (lists predicates in the log)

    Examples:
        iflist        # List all predicates
        iflist 1 2 3  # List specific predicate
    )";

// One call to report() gives both views the command needs: the stored predicates by id, and the
// ids that are active. With ids given, run logs each one and skips the summary; without ids it
// logs the sorted active ids and then every stored predicate.
class IOpPredicateList : public IOp {
  public:
    using IOp::IOp;

    // The star takes every word typed, and run reads the result back as "pids". Converting to
    // whole numbers here lets run read each element as a PredicateId.
    std::vector<util::DArg> argmap() override { return {{.name = "*pids", .convert = [](const util::json& words) {
                     return util::json(wholeNumbers(words.get<std::vector<std::string>>()));
                 }}}; }

    boost::asio::awaitable<util::json> run() override {
        auto [stored, active] = state->ifthenRuntime->report();
        const util::json& pids = arg("pids");
        if (!pids.empty()) {
            util::LoopSlices slices;  // a long list gives the event loop back between slices
            for (const auto& p : pids) {
                const auto pid = p.get<trading::PredicateId>();
                // The two lookups are independent, so an unknown id is no error: an id in neither
                // logs "[7] Found (NOT ACTIVE): None".
                auto found = stored.find(pid);
                log::info("[{}] Found ({}): {}", pid, active.count(pid) ? "ACTIVE" : "NOT ACTIVE",
                          found == stored.end() ? "None" : found->second->text());
                // The iterator found is looked up afresh for each id and is not used after this
                // suspension.
                if (slices.due()) co_await slices.yield();
            }
            co_return nullptr;
        }
        std::vector<trading::PredicateId> ids(active.begin(), active.end());
        std::sort(ids.begin(), ids.end());
        log::info("Active Predicates ({}): [{}]", ids.size(), fmt::join(ids, ", "));
        log::info("All Predicates ({}):", stored.size());
        std::string all;
        // The opening brace comes with the first entry, so an empty text afterwards means nothing
        // was stored. Two entries log as "{1: a", then ",", a line break and " 2: b}".
        for (const auto& [pid, wrapper] : stored)
            all += fmt::format("{} {}: {}", all.empty() ? "{" : ",\n ", pid, wrapper->text());
        log::info("{}", all.empty() ? "{}" : all + "}");
        co_return nullptr;
    }
};

}  // namespace

void load_iflist() {
    commandModule<IOpPredicateList>(command({"iflist", "ifls"}), "IOpPredicateList",
                                    "kestrelix.cmds.predicates.iflist", HELP);
}

}  // namespace kx::app::cmds::predicates
