#pragma once
// The command base `IOp` and the registration decorator `command`.
//
// A command module (one file under app/cmds/<category>/) defines one class derived
// from IOp and a loader that registers it once:
//
//     void load_rid() {
//         commandModule<IOpRID>(command("rid"), "IOpRID", "kestrelix.cmds.connection.rid", HELP);
//     }
//
// `command(names)(cls)` records the names and the category on the class and appends it
// to `_COMMAND_REGISTRY`. Without an explicit category it comes from the class's
// dotted module path "kestrelix.cmds.<category>.<module>", whose category package
// must declare a CATEGORY (app/cmds/registry/categories.cpp). The loaders run in the
// order of the registration list (app/cmds/registry/).

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <source_location>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/record/record_core.hpp"
#include "util/bgtask.hpp"
#include "util/dispatch.hpp"
#include "util/error.hpp"

namespace kx::app::cmds {

// A failed assertion (a command built without the application record); no message.
class AssertionError : public util::Error {
  public:
    AssertionError() : util::Error("") {}
};

// Every command: an Op whose state is the application record.
class IOp : public util::Op {
  public:
    // Raises AssertionError when `state` is null or not the application record.
    IOp(util::OpState* state, std::optional<std::string> oargs = std::nullopt);

    AppRecord* state;  // the application record (hides Op's untyped state)
    BrokerConnection& ib;   // the record's broker connection, for the life of the process

    // Runs another command by name or unique prefix through the record's dispatcher,
    // with the record's command state; starts nothing until awaited. Yields that
    // command's result, or null as the dispatcher does.
    boost::asio::awaitable<util::json> runoplive(std::string cmd, std::string args = "");

    // Starts a named background task through the record (AppRecord::task_create).
    std::shared_ptr<util::BGTask> task_create(std::string name, util::BGTask::Job job,
                                              util::BGTask::Options opts = {});
};

// A command class: the factory and help text the dispatcher needs, and where it lives.
struct CommandClass {
    std::string className;   // plain class name, e.g. "IOpRID"
    std::string modulePath;  // e.g. "kestrelix.cmds.connection.rid"
    util::OpClass op;        // factory and help text (kept exactly as written)
    // Set by `command`:
    std::vector<std::string> __command_names__;
    std::string __command_category__;

    const std::string& description() const { return op.description; }
};

template <class T>
CommandClass commandClass(std::string className, std::string modulePath, std::string description) {
    return {std::move(className),
            std::move(modulePath),
            util::opClass<T>(std::move(description)),
            {},
            {}};
}

// Registered classes in registration order; only `command` appends.
std::vector<CommandClass*>& _COMMAND_REGISTRY();
// The file each module's class was registered from, as the compiler named it.
std::unordered_map<const CommandClass*, std::string>& _COMMAND_SOURCES();

// The registration decorator: `command({"positions", "ls"})(cls)`; with an explicit
// category, `command({"rid"}, "Connection")(cls)`.
// Raises util::Error (and leaves `cls` unregistered) when the category cannot be derived.
class command {
  public:
    command(std::vector<std::string> names, std::optional<std::string> category = std::nullopt);
    explicit command(const char* name);
    CommandClass& operator()(CommandClass& cls) const;

  private:
    std::vector<std::string> names_;
    std::optional<std::string> category_;
};

// A command module's one class, registered on the first call only.
template <class T>
CommandClass& commandModule(const command& decorator, const char* className, const char* modulePath,
                            const char* description,
                            std::source_location where = std::source_location::current()) {
    static CommandClass cls = commandClass<T>(className, modulePath, description);
    static const bool located = (_COMMAND_SOURCES()[&cls] = where.file_name(), true);
    (void)located;
    static CommandClass& registered = decorator(cls);
    return registered;
}

// The command map: category, then name, then class; both levels in insertion order.
using OpMapCategory = std::vector<std::pair<std::string, CommandClass*>>;
using OpMap = std::vector<std::pair<std::string, OpMapCategory>>;

// Builds the map from `registry` (default: _COMMAND_REGISTRY()); raises util::Error on a
// name registered twice, within a category or across categories.
OpMap build_op_map(const std::vector<CommandClass*>& registry);
OpMap build_op_map();

// The CATEGORY of the category package `packagePath`: nothing for a package that
// does not exist; an empty optional inside for a package without CATEGORY.
std::optional<std::optional<std::string>> categoryPackage(const std::string& packagePath);

}  // namespace kx::app::cmds
