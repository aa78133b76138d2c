// Schedule Management (outside the registration list): the command modules of app/cmds/schedule/,
// in registration order (sched-add + sadd, sched-cancel + scancel, sched-list + slist).

#include "app/cmds/registry/registry.hpp"

namespace kx::app::cmds {

std::vector<ModuleLoader> scheduleModules() {
    return {};
}

}  // namespace kx::app::cmds
