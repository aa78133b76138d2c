#pragma once
// The date-time argument of sched-add: a plain wall-clock text read leniently and
// placed in US/Eastern.

#include <string_view>

#include "util/bgtask.hpp"
#include "util/clock.hpp"
#include "util/error.hpp"

namespace kx::app::cmds::schedule {

class DateTimeError : public util::Error, public util::InputFault {
  public:
    using util::Error::Error;
};

// Reads dates such as "2025-04-15", "2025/04/15", "04/15/2025", "20250415",
// "Apr 15 2025", "15 April 2025", and times such as "16:00", "16:00:05.25",
// "4pm", "4:30 PM", joined by a blank or "T". Missing time parts are 0; a text
// without a date takes the current US/Eastern date (of `now`). A text with its own
// offset or zone ("Z", "+02:00", "EST") is refused. A wall-clock time inside the
// spring gap moves forward by the gap; one inside the autumn fold takes the
// earlier instant. Throws DateTimeError.
util::ZonedTime parseEasternDateTime(std::string_view text, util::Clock::WallTime now);

}  // namespace kx::app::cmds::schedule
