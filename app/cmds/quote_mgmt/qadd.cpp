// qadd: adds the instrument texts that qualify to a saved quote group.

#include <set>

#include "app/cmds/base.hpp"
#include "app/cmds/quote_mgmt/groups.hpp"
#include "app/cmds/utils.hpp"
#include "app/record/record.hpp"
#include "util/log.hpp"

namespace kx::app::cmds::quote_mgmt {
namespace {

constexpr const char* HELP =
    R"(Add symbols to a quote group.

    Usage:
        qadd <group> <symbol...>

    Arguments:
        * group: Quote group name
        * symbol: One or more symbols to add to the group

    Returns:
        Dictionary with keys:
            - added: List of successfully added symbols
            - failed: List of symbols that failed

    Examples:
        # Add symbols to a group
        qadd mygroup AAPL MSFT

        # Create new group and add symbols
        qadd newgroup SPY
    )";

// The members a stored value can be united with; throws for a list or a mapping.
std::set<std::string> unitable(const util::json& value, const std::string& group) {
    // Any empty form counts as a new group, even an empty list or mapping; only a filled value of
    // another form is refused.
    if (isEmptyValue(value)) return {};
    if (!isSet(value))
        throw util::Error(fmt::format(
            "[{}] The stored quote group is not a set of symbols; nothing added", group));
    // Kept in a local because both iterators must come from the same vector.
    auto members = texts(value);
    return {members.begin(), members.end()};
}

// Qualifies the typed texts first and writes the group afterwards, so a command in which no text
// qualifies leaves the cache untouched.
class IOpQuoteAppend : public IOp {
  public:
    using IOp::IOp;

    std::vector<util::DArg> argmap() override { return {{.name = "group"}, {.name = "*symbols"}}; }

    boost::asio::awaitable<util::json> run() override {
        const std::string group = arg("group").get<std::string>();
        const auto symbols = arg("symbols").get<std::vector<std::string>>();
        if (symbols.empty()) throw util::InputError("[" + group + "] No symbols given to add");
        util::DiskCache& cache = multipurposeCache(*state);
        const util::json key = groupKey(group);
        util::json before = cache.get(key, util::json());
        if (isEmptyValue(before))
            util::log::error("[{}] No quote group found. Creating new quote group!", group);
        // Called only for its throw: a record of the wrong form is refused before the broker is
        // asked. The returned members are dropped, as they could be out of date after the await.
        unitable(before, group);
        Resolved r = co_await resolveTexts(*state, symbols);
        // Only a complete failure is an error. If AAPL qualifies and ZZZZ does not, AAPL is stored
        // and the result is {"added": ["AAPL"], "failed": ["ZZZZ"]}.
        if (r.added.empty() && !r.failed.empty())
            throw util::InputError("No contract found for: " + joinedWords(r.failed));
        // Read again after the qualification: a change made meanwhile is kept.
        std::set<std::string> members = unitable(cache.get(key, util::json()), group);
        // Texts already in the group change nothing, though they are still reported as added.
        // There is no await between the second read and the write, so no other coroutine on this
        // event loop can change the group in between.
        members.insert(r.added.begin(), r.added.end());
        cache.set(key, setValue(members));
        co_return util::json{{"added", r.added}, {"failed", r.failed}};
    }
};

}  // namespace

void load_qadd() {
    commandModule<IOpQuoteAppend>(command("qadd"), "IOpQuoteAppend",
                                  "kestrelix.cmds.quote_mgmt.qadd", HELP);
}

}  // namespace kx::app::cmds::quote_mgmt
