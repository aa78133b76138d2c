#pragma once
// The command base and its registration.
//
// A command module (one file under app/cmds/<category>/) defines one command class
// and a loader that registers it: `command(names)(cls)` records the names and the
// category on the class and appends it to `_COMMAND_REGISTRY`. The category comes
// from the class's dotted module path ("kestrelix.cmds.<category>.<module>"), whose
// category package must declare a CATEGORY (app/cmds/registry/categories.cpp).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kx::app {
class REZAZazedizOvo;
}

namespace kx::app::cmds {

class IOp;

// A command class: what the dispatcher needs to build and describe its commands.
struct CommandClass {
    std::string className;    // plain class name, e.g. "IOpRID"
    std::string modulePath;   // e.g. "kestrelix.cmds.connection.rid"
    std::string description;  // the help text, kept exactly as written
    std::function<std::unique_ptr<IOp>(REZAZazedizOvo* state, std::optional<std::string> oargs)>
        make;
    // Set by `command`:
    std::vector<std::string> __command_names__;
    std::string __command_category__;
};

// Registered classes in registration order; only `command` appends.
std::vector<CommandClass*>& _COMMAND_REGISTRY();

// The registration decorator: `command({"positions", "ls"})(cls)`.
// Raises util::Error (and leaves `cls` unregistered) when the category cannot be derived.
class command {
  public:
    command(std::vector<std::string> names, std::optional<std::string> category = std::nullopt);
    command(const char* name, std::optional<std::string> category = std::nullopt);
    CommandClass& operator()(CommandClass& cls) const;

  private:
    std::vector<std::string> names_;
    std::optional<std::string> category_;
};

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
