// unset: deletes a runtime setting of the record.

#include "app/record/record.hpp"
#include "app/cmds/base.hpp"

namespace kx::app::cmds::utilities {
namespace {

constexpr const char* HELP =
    R"(Remove an environment variable.

    Usage:
        unset <key>

    Arguments:
        key: Setting name to remove

    Returns:
        None (acts on the session state directly)

    Examples:
        unset bigerror
    )";

class IOpUnSetEnvironment : public IOp {
  public:
    using IOp::IOp;

    // The empty default lets the command run without a key; run() then takes its empty-key branch.
    std::vector<util::DArg> argmap() override { return {{.name = "key", .default_ = ""}}; }

    boost::asio::awaitable<util::json> run() override {
        // The setting is changed through the shared state; the command itself yields only null,
        // whichever branch ran.
        const std::string key = arg("key").get<std::string>();
        if (key.empty())
            state->updateGlobalStateVariable(key, std::nullopt);
        else
            state->updateGlobalStateVariable(key, std::string());
        co_return nullptr;
    }
};

}  // namespace

void load_unset() {
    // The class is local to this unit, so this registration is what makes it reachable under the
    // name `unset`.
    commandModule<IOpUnSetEnvironment>(command("unset"), "IOpUnSetEnvironment",
                                       "kestrelix.cmds.utilities.unset", HELP);
}

}  // namespace kx::app::cmds::utilities
