// qsave: stores the instrument texts that qualify as a saved quote group.

#include <set>

#include "app/cmds/base.hpp"
#include "app/cmds/quote_mgmt/groups.hpp"
#include "app/cmds/utils.hpp"
#include "app/record/record.hpp"
#include "util/log.hpp"

namespace kx::app::cmds::quote_mgmt {
namespace {

// Resolves the given texts first and writes the group afterwards, so a lookup that throws leaves
// the stored group alone. Texts that fail are left out of the group and reported to the caller
// next to those that were added. The group is stored under the groupKey of its name, where qlist,
// qrestore and qremove look for it.
constexpr const char* HELP =
    R"(Save symbols as a named quote group, replacing any earlier group of that name.

    Usage:
        qsave <group> [symbol...]

    Arguments:
        * group: Name for the quote group
        * symbol: Specific symbols to save

    Examples:
        # Save specific symbols
        qsave mygroup AAPL MSFT
    )";

class IOpQuoteSave : public IOp {
  public:
    using IOp::IOp;

    std::vector<util::DArg> argmap() override { return {{.name = "group"}, {.name = "*symbols"}}; }

    boost::asio::awaitable<util::json> run() override {
        const std::string group = arg("group").get<std::string>();
        const auto symbols = arg("symbols").get<std::vector<std::string>>();
        util::DiskCache& cache = multipurposeCache(*state);
        Resolved r = co_await resolveTexts(*state, symbols);
        // Nothing resolved: the group stays as it was.
        if (r.added.empty() && !r.failed.empty())
            throw util::InputError("No contract found for: " + joinedWords(r.failed));
        // Stored as a set, so repeated texts collapse. If A and B resolve and X does not, the new
        // group is just A and B, even if the old one held more.
        cache.set(groupKey(group), setValue({r.added.begin(), r.added.end()}));
        util::log::info("[{}] {}", group, bracketList(r.added));
        co_return util::json{{"added", r.added}, {"failed", r.failed}};
    }
};

}  // namespace

void load_qsave() {
    commandModule<IOpQuoteSave>(command("qsave"), "IOpQuoteSave", "kestrelix.cmds.quote_mgmt.qsave",
                                HELP);
}

}  // namespace kx::app::cmds::quote_mgmt
