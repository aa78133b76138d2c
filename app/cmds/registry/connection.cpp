// Connection: the command modules of app/cmds/connection/, in registration order (rid).

#include "app/cmds/registry/registry.hpp"

namespace kx::app::cmds {
namespace connection {
void load_rid();
}

std::vector<ModuleLoader> connectionModules() {
    return {&connection::load_rid};
}

}  // namespace kx::app::cmds
