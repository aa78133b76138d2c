// Connection: the command modules of app/cmds/connection/, in registration order (rid).

#include "app/cmds/registry/registry.hpp"

namespace kx::app::cmds {

std::vector<ModuleLoader> connectionModules() {
    return {};
}

}  // namespace kx::app::cmds
