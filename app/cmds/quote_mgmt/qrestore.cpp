// qrestore: puts the members of a saved quote group on the live quote list.

#include "app/record/record.hpp"
#include "app/cmds/base.hpp"
#include "app/cmds/quote_mgmt/groups.hpp"
#include "util/log.hpp"

namespace kx::app::cmds::quote_mgmt {
namespace {

// Brings the stored value, whatever its shape, into a list of texts and hands them all to one
// `add` run, which does the resolving and the change to the live list. A missing or empty group
// raises an error before that. The result that `add` returns is not looked at, so true means that
// the run came back without an exception.
constexpr const char* HELP =
    R"(Restore quotes from a saved group.

    Usage:
        qrestore <group>

    Arguments:
        * group: Quote group name to restore

    Returns:
        True if quotes restored, False otherwise.

    Examples:
        qrestore mygroup
    )";

class IOpQuoteRestore : public IOp {
  public:
    using IOp::IOp;

    std::vector<util::DArg> argmap() override { return {{.name = "group"}}; }

    boost::asio::awaitable<util::json> run() override {
        const std::string group = arg("group").get<std::string>();
        util::json value = multipurposeCache(*state).get(groupKey(group), util::json());
        if (isEmptyValue(value)) throw util::InputError("No quote group found for name: " + group);
        std::vector<std::string> members;
        if (isSet(value) || value.is_array()) {
            members = texts(value);
        } else if (value.is_object()) {
            // The keys of an object serve as the members; its values are not read.
            for (const auto& [k, v] : value.items()) members.push_back(k);
        } else {
            // A lone string is taken as it is, because dump would put quotation marks around it;
            // another value, such as the number 12, becomes "12".
            members.push_back(value.is_string() ? value.get<std::string>() : value.dump());
        }
        co_await runoplive("add", quotedWords(members));
        co_return true;
    }
};

}  // namespace

void load_qrestore() {
    commandModule<IOpQuoteRestore>(command("qrestore"), "IOpQuoteRestore",
                                   "kestrelix.cmds.quote_mgmt.qrestore", HELP);
}

}  // namespace kx::app::cmds::quote_mgmt
