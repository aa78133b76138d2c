#pragma once
// The text form of a scheduled event's task record, for the commands' logs.

#include <string>

#include "util/bgtask.hpp"

namespace kx::app::cmds {

// BGTask(name=..., job=..., id=..., schedule=BGSchedule(...), meta=...)
std::string taskText(const util::BGTask& task);

}  // namespace kx::app::cmds
