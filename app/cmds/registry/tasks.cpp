// Task Management: the command modules of app/cmds/tasks/, in registration order
// (taskcancel, tasklist).

#include "app/cmds/registry/registry.hpp"

namespace kx::app::cmds {

std::vector<ModuleLoader> tasksModules() {
    return {};
}

}  // namespace kx::app::cmds
