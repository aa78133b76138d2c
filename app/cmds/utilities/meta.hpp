#pragma once
// The report of the meta command over a command registry and its command map.

#include <string>
#include <vector>

#include "app/cmds/base.hpp"

namespace kx::app::cmds::utilities {

// The source file of a registered class: the file it registered from, from
// "app/cmds/" on; for a class that recorded none, app/cmds/<category>/<module>.cpp
// from its module path when that file lies below the working directory; "unknown"
// otherwise.
std::string sourceFileOf(const CommandClass& cls);

// Gathers, logs and returns the report of `mode` (any case) as the meta command
// does: keys "mode", "commands", "files" and "statistics".
util::json metaReport(const std::string& mode, const std::vector<CommandClass*>& registry,
                      const OpMap& opMap);

}  // namespace kx::app::cmds::utilities
