/*
 * Keeps one process-wide pointer to the clock in force and routes time readings through it. A
 * guard swaps the pointer and later puts the old value back; a null pointer means the system
 * clock. The Asio adapters look the pointer up at each reading and each wait computation, so
 * timers need no clock of their own.
 */
#include "util/clock.hpp"

#include <cmath>

namespace kx::util {

namespace {

using std::chrono::duration_cast;
using std::chrono::nanoseconds;

std::atomic<Clock*>& installedClock() {
    static std::atomic<Clock*> clock{nullptr};
    return clock;
}

// Monotonic time of a fresh manual clock: far from zero so that
// subtracting durations never goes below the clock's epoch.
constexpr int64_t kManualMonoStartNs = int64_t{1'000'000} * 1'000'000'000;

}  // namespace

double Clock::nowSeconds() const {
    return std::chrono::duration<double>(now().time_since_epoch()).count();
}

double Clock::monotonicSeconds() const {
    return std::chrono::duration<double>(monotonic().time_since_epoch()).count();
}

ManualClock::ManualClock(WallTime start)
    : wallNs_(duration_cast<nanoseconds>(start.time_since_epoch()).count()),
      monoNs_(kManualMonoStartNs) {}

Clock::WallTime ManualClock::now() const {
    return WallTime(duration_cast<WallTime::duration>(nanoseconds(wallNs_.load())));
}

Clock::MonoTime ManualClock::monotonic() const {
    return MonoTime(duration_cast<MonoTime::duration>(nanoseconds(monoNs_.load())));
}

void ManualClock::advance(std::chrono::nanoseconds step) {
    wallNs_ += step.count();
    if (step.count() > 0) monoNs_ += step.count();
}

void ManualClock::advanceSeconds(double seconds) {
    // Rounds to the nearest nanosecond, since a product such as 0.1 * 1e9 need not be exact and a
    // plain cast would cut it down.
    advance(nanoseconds(static_cast<int64_t>(std::llround(seconds * 1e9))));
}

void ManualClock::setNow(WallTime t) {
    wallNs_ = duration_cast<nanoseconds>(t.time_since_epoch()).count();
}

Clock& defaultClock() {
    static SystemClock system;
    Clock* c = installedClock().load();
    return c ? *c : system;
}

// The exchange installs the new clock and yields the previous one in one step; nested guards must
// end in reverse order to restore correctly.
ScopedClock::ScopedClock(Clock& clock) : saved_(installedClock().exchange(&clock)) {}

ScopedClock::~ScopedClock() {
    installedClock().store(saved_);
}

AsioClock::time_point AsioClock::now() noexcept {
    return time_point(defaultClock().monotonic().time_since_epoch());
}

AsioClock::duration AsioWaitTraits::to_wait_duration(const AsioClock::duration& d) {
    if (!defaultClock().isManual()) return d;
    // An expiry 5 s ahead is polled after 1 ms; one already past stays negative.
    return std::min<AsioClock::duration>(d, std::chrono::milliseconds(1));
}

AsioClock::duration AsioWaitTraits::to_wait_duration(const AsioClock::time_point& t) {
    return to_wait_duration(t - AsioClock::now());
}

}  // namespace kx::util
