// qclean: drops the option texts of a saved quote group whose expiration passed.

#include "app/record/record.hpp"
#include "app/cmds/base.hpp"
#include "app/cmds/quote_mgmt/groups.hpp"
#include "util/log.hpp"

namespace kx::app::cmds::quote_mgmt {
namespace {

constexpr const char* HELP =
    R"(Remove expired/spread quotes from a group.

    Usage:
        qclean <group>

    Arguments:
        * group: Quote group name to clean

    Returns:
        Group cleaned. No return value.

    Examples:
        qclean mygroup
    )";

// Only works out which members have expired; the removal itself is handed to qremove, and nothing
// is written to the cache here.
class IOpQuoteClean : public IOp {
  public:
    using IOp::IOp;

    std::vector<util::DArg> argmap() override { return {{.name = "group"}}; }

    boost::asio::awaitable<util::json> run() override {
        const std::string group = arg("group").get<std::string>();
        util::json value = multipurposeCache(*state).get(groupKey(group), util::json());
        if (isEmptyValue(value)) throw util::InputError("No quote group found for name: " + group);
        std::vector<std::string> members;
        // The set test must come before the object test, since a set is stored as an object too
        // and its tag would otherwise be taken for a member. For other mappings the keys are the
        // members.
        if (isSet(value) || value.is_array()) {
            members = texts(value);
        } else if (value.is_object()) {
            for (const auto& [k, v] : value.items()) members.push_back(k);
        }
        std::vector<std::string> expired =
            expiredMembers(members, expiryCutoff(std::chrono::system_clock::now()));
        for (const auto& m : expired) util::log::info("Removing expired quote: {}", m);
        // The group name goes first, followed by the texts to remove. quotedWords keeps a text
        // with blanks together as one word when the command line is split again.
        std::vector<std::string> words{group};
        words.insert(words.end(), expired.begin(), expired.end());
        co_await runoplive("qremove", quotedWords(words));
        co_return util::json();
    }
};

}  // namespace

void load_qclean() {
    commandModule<IOpQuoteClean>(command("qclean"), "IOpQuoteClean",
                                 "kestrelix.cmds.quote_mgmt.qclean", HELP);
}

}  // namespace kx::app::cmds::quote_mgmt
