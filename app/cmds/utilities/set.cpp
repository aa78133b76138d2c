// set: lists, reads, stores or deletes a runtime setting of the record.

#include "app/cmds/base.hpp"
#include "app/cmds/utils.hpp"
#include "app/core/localvars.hpp"
#include "app/record/record.hpp"
#include "trading/ascii_case.hpp"

namespace kx::app::cmds::utilities {
namespace {

// Answers four requests through one command, told apart by which words are given: no key and no
// value lists, a key alone reads, an empty value deletes and anything else stores. Each path goes
// through the record's updateGlobalStateVariable, and run then builds the answer from the settings
// map and the value it read beforehand.
constexpr const char* HELP =
    R"(Read or write a global environment setting for the current session.

    Usage:
        set [key] [value]

    Arguments:
        key: Setting name (omit to list all settings)
        value: New value (an empty value deletes the key)

    Returns:
        Dictionary with keys, by action:
            - list: settings, action
            - get: key, value, action
            - delete: key, previous_value, action
            - set: key, value, previous_value, action

    Examples:
        # List all settings
        set
        # Read one setting
        set bigerror
        # Store one setting
        set bigerror yes
        # Delete one setting
        set bigerror ""
    )";

// Null marks a key that is not set, which keeps it distinct from a stored text.
util::json valueOrNull(const core::LocalVars& vars, const std::string& key) {
    auto it = vars.find(key);
    return it == vars.end() ? util::json(nullptr) : util::json(it->second);
}

class IOpSetEnvironment : public IOp {
  public:
    using IOp::IOp;

    std::vector<util::DArg> argmap() override {
        return {{.name = "key", .default_ = ""}, {.name = "*val", .default_ = ""}};
    }

    boost::asio::awaitable<util::json> run() override {
        const std::string key = arg("key").get<std::string>();
        const util::json& words = arg("val");
        if (key.empty() && words.empty()) {
            state->updateGlobalStateVariable(key, std::nullopt);
            co_return util::json{{"settings", util::json(state->localvars)}, {"action", "list"}};
        }
        // An absent value means read, while a present but empty one means delete, so the two must
        // not be merged. Only the first word is used: "set bigerror yes please" stores "yes".
        std::optional<std::string> value;
        if (!words.empty()) value = words.front().get<std::string>();
        // Read before the update, which may overwrite or remove the entry; afterwards the old
        // value could not be reported.
        util::json previous = valueOrNull(state->localvars, key);
        state->updateGlobalStateVariable(key, value);
        if (!value)
            co_return util::json{
                {"key", key}, {"value", valueOrNull(state->localvars, key)}, {"action", "get"}};
        if (value->empty())
            co_return util::json{{"key", key}, {"previous_value", previous}, {"action", "delete"}};
        // The key is matched in any case, so "DTE" is checked too. The update has already been
        // attempted here; this test only chooses the answer. Deleting the key returned earlier and
        // is not subject to it.
        if (trading::lowerText(key) == "dte" && !core::acceptsDteValue(*value))
            co_return util::json{{"error", "DTE values are weekdays only: " + *value + " was not stored"}};
        co_return util::json{
            {"key", key}, {"value", *value}, {"previous_value", previous}, {"action", "set"}};
    }
};

}  // namespace

void load_set() {
    commandModule<IOpSetEnvironment>(command("set"), "IOpSetEnvironment",
                                     "kestrelix.cmds.utilities.set", HELP);
}

}  // namespace kx::app::cmds::utilities
