/*
 * Formats a task's fields into one line of text, with its metadata written as JSON.
 */
#include "app/cmds/utils/tasktext.hpp"

#include <fmt/format.h>

namespace kx::app::cmds {

std::string taskText(const util::BGTask& task) {
    return fmt::format("BGTask(name={}, job={}, id={}, schedule={}, meta={})", task.name,
                       task.jobText(), task.id, task.schedule.pretty(1000), task.meta.dump());
}

}  // namespace kx::app::cmds
