// Task Management: the command modules of app/cmds/tasks/, in registration order
// (taskcancel, tasklist).

#include "app/cmds/registry/registry.hpp"

namespace kx::app::cmds {
namespace tasks {
void load_taskcancel();
void load_tasklist();
}  // namespace tasks

std::vector<ModuleLoader> tasksModules() {
    return {&tasks::load_taskcancel, &tasks::load_tasklist};
}

}  // namespace kx::app::cmds
