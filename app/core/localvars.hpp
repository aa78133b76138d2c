#pragma once
// The runtime variables of the set and unset commands.

#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace kx::app::core {

using LocalVars = std::map<std::string, std::string>;

// `val` none: logs every variable and changes nothing; empty: removes `key`;
// otherwise stores it. "dte" (any case) takes digits, or a weekday name which
// becomes the days (1..7) to the next such weekday after `today` (a local date).
void updateGlobalStateVariable(LocalVars& vars, const std::string& key,
                               const std::optional<std::string>& val,
                               std::optional<std::chrono::sys_days> today = std::nullopt);

// Whether a "dte" value is one the store takes: digits, or a weekday name.
bool acceptsDteValue(const std::string& val);

}  // namespace kx::app::core
