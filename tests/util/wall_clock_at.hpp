#pragma once
// A clock whose wall time starts at a chosen moment and then runs at the
// system's pace, while monotonic time stays the system's: code that reads
// today's date sees the chosen day, and timers behave as in the service.
// Install it with util::ScopedClock before the work that reads the date.

#include <chrono>

#include <date/date.h>

#include "util/clock.hpp"

namespace kx::util::testing {

class WallClockAt : public Clock {
  public:
    explicit WallClockAt(WallTime start) : offset_(start - std::chrono::system_clock::now()) {}
    WallTime now() const override { return std::chrono::system_clock::now() + offset_; }
    MonoTime monotonic() const override { return std::chrono::steady_clock::now(); }

  private:
    std::chrono::system_clock::duration offset_;  // chosen start minus the real time
};

// Noon in New York (17:00 UTC, standard time) of a given day.
inline Clock::WallTime easternNoonOf(date::year_month_day day) {
    return date::sys_days{day} + std::chrono::hours(17);
}

}  // namespace kx::util::testing
