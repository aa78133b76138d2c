#pragma once
// The year calendar of the `calendar` command.

#include <cstdint>
#include <string>

#include "util/dispatch.hpp"

namespace kx::app::cmds::utilities {

// The text calendar: the year centred in 72 columns, then rows of three months.
std::string calendarText(int64_t year);
// {"year", "first_weekday": "SUNDAY", "months": [{"month", "days": [{"day", "week"}]}]}.
util::json calendarData(int64_t year);

}  // namespace kx::app::cmds::utilities
