// qdelete: deletes saved quote groups (and client snapshots) by name.

#include <set>

#include "app/record/record.hpp"
#include "app/cmds/base.hpp"
#include "app/cmds/quote_mgmt/groups.hpp"
#include "util/log.hpp"

namespace kx::app::cmds::quote_mgmt {
namespace {

// Collects the typed names into a set, then erases the cache entry of each one. The entries live
// in the multipurpose disk cache under the key that groupKey builds from a name, the same key the
// other q* commands read and write, so an erased group is gone for them too. The live quote list
// is not touched.
constexpr const char* HELP =
    R"(Delete an entire quote group.

    Usage:
        qdelete <group...>

    Arguments:
        * group: One or more quote group names to delete

    Returns:
        Groups deleted. No return value.

    Examples:
        # Delete single group
        qdelete mygroup

        # Delete multiple groups
        qdelete group1 group2
    )";

// Going through a set drops repeated names and orders them: "b a b" becomes a, b.
util::json asSet(const util::json& words) {
    auto list = words.get<std::vector<std::string>>();
    return std::set<std::string>(list.begin(), list.end());
}

class IOpQuoteGroupDelete : public IOp {
  public:
    using IOp::IOp;

    std::vector<util::DArg> argmap() override {
        return {{.name = "*groups", .convert = asSet, .desc = "quote group names to delete."}};
    }

    boost::asio::awaitable<util::json> run() override {
        const auto groups = arg("groups").get<std::set<std::string>>();
        // With no names the command stops here with an error, before the cache is opened.
        if (groups.empty()) throw util::InputError("No groups provided!");
        util::DiskCache& cache = multipurposeCache(*state);
        for (const auto& name : groups) {
            util::log::info("Deleting quote group: {}", name);
            const util::json key = groupKey(name);
            // A name without an entry is passed over without an error, so the names after it are
            // still handled.
            if (cache.find(key)) cache.erase(key);
        }
        co_return util::json();
    }
};

}  // namespace

void load_qdelete() {
    commandModule<IOpQuoteGroupDelete>(command("qdelete"), "IOpQuoteGroupDelete",
                                       "kestrelix.cmds.quote_mgmt.qdelete", HELP);
}

}  // namespace kx::app::cmds::quote_mgmt
