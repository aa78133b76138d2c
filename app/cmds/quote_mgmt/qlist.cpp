// qlist: logs and returns the saved quote groups and client snapshots with their
// members, and which members are live.

#include <algorithm>
#include <set>

#include "app/cmds/base.hpp"
#include "app/cmds/quote_mgmt/groups.hpp"
#include "app/instruments/instruments.hpp"
#include "app/record/record.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "util/log.hpp"

namespace kx::app::cmds::quote_mgmt {
namespace {

// Works in two passes over one sorted list of names: the first logs what is stored, the second
// builds the returned mapping and marks the members that are also on the live quote list. Names
// given by the caller are used as they are; without any, they are gathered from the cache keys.
// Both passes read a missing group as an empty array, so an unknown name shows up with no members
// and raises no error. Nothing is written to the cache.
constexpr const char* HELP =
    R"(Show current quote group names usable by other q* commands.

    Usage:
        qlist [group...]

    Arguments:
        * group: Filter to specific group names (optional)

    Returns:
        Dictionary of group names, each with its symbols and the symbols now live

    Examples:
        # List all groups
        qlist

        # List specific groups
        qlist mygroup
    )";

util::json asSet(const util::json& words) {
    auto list = words.get<std::vector<std::string>>();
    return std::set<std::string>(list.begin(), list.end());
}

std::string noBlanks(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// The value as the log shows it: a set as its sorted texts.
std::string shown(const util::json& value) {
    if (isSet(value)) return bracketList(sorted(texts(value)));
    return value.dump();
}

class IOpQuoteList : public IOp {
  public:
    using IOp::IOp;

    std::vector<util::DArg> argmap() override {
        return {{.name = "*groups",
                 .convert = asSet,
                 .desc = "optional groups to fetch. if not provided, return all groups and "
                         "their members."}};
    }

    boost::asio::awaitable<util::json> run() override {
        util::DiskCache& cache = multipurposeCache(*state);
        std::vector<std::string> names = arg("groups").get<std::vector<std::string>>();
        if (names.empty()) {
            // The cache holds other kinds of entries too, so the shape of the key is checked
            // before its parts are used: ["quotes", "tech"] yields "tech", while ["chains", "SPY"]
            // is passed over.
            for (const auto& key : cache.keys())
                if (key.is_array() && key.size() == 2 && key[0] == "quotes" && key[1].is_string())
                    names.push_back(key[1].get<std::string>());
        }
        names = sorted(std::move(names));
        // unique only drops equal neighbours, so the names have to be sorted before this step.
        names.erase(std::unique(names.begin(), names.end()), names.end());
        util::log::info("Groups: {}", bracketList(names));

        for (const auto& name : names) {
            util::json value = cache.get(groupKey(name), util::json::array());
            // A plain array is put in order here; a stored set keeps its form and is ordered later
            // by shown.
            if (value.is_array()) value = sorted(texts(value));
            if (isSnapshot(value)) {
                auto contracts = snapshotContracts(value);
                std::stable_sort(contracts.begin(), contracts.end(),
                                 [](const auto& a, const auto& b) {
                                     // Blanks are left out of the comparison: "AB C" sorts after
                                     // "ABA", where a plain comparison would put it first.
                                     // Contracts that compare equal keep their saved order.
                                     return noBlanks(a.localSymbol) < noBlanks(b.localSymbol);
                                 });
                std::string ids;
                for (const auto& c : contracts)
                    ids += (ids.empty() ? "" : " ") + std::to_string(c.conId);
                util::log::info("[{}] Members (conIds): {}", name, ids);
            }
            util::log::info("[{}] Members: {}", name, shown(value));
        }

        // Live contracts are turned into text by nameForContract, the function also used for
        // snapshot members below, so the two sides can be compared as plain strings.
        std::set<std::string> live;
        for (const auto& [key, quote] : state->quotes.quoteState)
            live.insert(nameForContract(quote->contract()));
        util::json groups = util::json::object();
        for (const auto& name : names) {
            util::json value = cache.get(groupKey(name), util::json::array());
            std::vector<std::string> members;
            if (isSnapshot(value)) {
                for (const auto& c : snapshotContracts(value))
                    members.push_back(nameForContract(c));
            } else {
                members = texts(value);
            }
            members = sorted(std::move(members));
            std::vector<std::string> liveMembers;
            // Walks the sorted members, so the live ones come out in the same order. With members
            // A, B, C and live names B, D the result is B; D is not in the group and is left out.
            for (const auto& m : members)
                if (live.count(m)) liveMembers.push_back(m);
            groups[name] = {{"symbols", members}, {"live", liveMembers}};
        }
        co_return util::json{{"result", {{"groups", std::move(groups)}}}};
    }
};

}  // namespace

void load_qlist() {
    commandModule<IOpQuoteList>(command("qlist"), "IOpQuoteList", "kestrelix.cmds.quote_mgmt.qlist",
                                HELP);
}

}  // namespace kx::app::cmds::quote_mgmt
