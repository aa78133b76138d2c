// Schedule Management (outside the registration list): the command modules of app/cmds/schedule/,
// in registration order (sched-add + sadd, sched-cancel + scancel, sched-list + slist).

#include "app/cmds/registry/registry.hpp"

namespace kx::app::cmds {
namespace schedule {
void load_sched_add();
void load_sched_cancel();
void load_sched_list();
}  // namespace schedule

std::vector<ModuleLoader> scheduleModules() {
    return {&schedule::load_sched_add, &schedule::load_sched_cancel, &schedule::load_sched_list};
}

}  // namespace kx::app::cmds
