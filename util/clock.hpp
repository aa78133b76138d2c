#pragma once
// Injectable time: wall-clock time and monotonic time behind one interface,
// so that schedules and ages can run on a virtual clock in tests.
//
// Code that needs the time takes a `Clock&` (defaultClock() in the service).
// Asio timers follow the same clock through `SteadyTimer`: while a test has
// installed a ManualClock with ScopedClock, those timers expire when the
// manual clock is advanced past their expiry (seen within about a
// millisecond of real time by the event loop). Install the clock before
// creating the timers that should follow it.

#include <atomic>
#include <chrono>
#include <cstdint>

#include <boost/asio/basic_waitable_timer.hpp>

namespace kx::util {

class Clock {
public:
    using WallTime = std::chrono::system_clock::time_point;
    using MonoTime = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    virtual WallTime now() const = 0;
    virtual MonoTime monotonic() const = 0;
    // Whether time moves only when told to (timers then poll it).
    virtual bool isManual() const { return false; }

    // now() as seconds since the Unix epoch, and monotonic() as seconds.
    double nowSeconds() const;
    double monotonicSeconds() const;
};

// The system's clocks.
class SystemClock : public Clock {
public:
    WallTime now() const override { return std::chrono::system_clock::now(); }
    MonoTime monotonic() const override { return std::chrono::steady_clock::now(); }
};

// A clock that stands still until advanced; safe to read from any thread.
class ManualClock : public Clock {
public:
    // Starts at `start` (wall time); monotonic time starts at an arbitrary point.
    explicit ManualClock(WallTime start = WallTime(std::chrono::seconds(1'700'000'000)));
    WallTime now() const override;
    MonoTime monotonic() const override;
    bool isManual() const override { return true; }

    // Moves both times forward (a negative step is ignored for monotonic time).
    void advance(std::chrono::nanoseconds step);
    void advanceSeconds(double seconds);
    // Sets the wall time only; monotonic time is left alone.
    void setNow(WallTime t);

private:
    std::atomic<int64_t> wallNs_;  // wall time, ns since the epoch
    std::atomic<int64_t> monoNs_;  // monotonic time, ns since an arbitrary start
};

// The process clock: the system clock, or the clock a ScopedClock installed.
Clock& defaultClock();

// Installs `clock` as defaultClock() for the guard's life (tests). `clock`
// must outlive the guard; guards nest.
class ScopedClock {
public:
    explicit ScopedClock(Clock& clock);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    Clock* saved_;
};

// A chrono clock over defaultClock().monotonic(), for Asio timers.
struct AsioClock {
    using duration = std::chrono::steady_clock::duration;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<AsioClock>;
    static constexpr bool is_steady = true;
    static time_point now() noexcept;
};

// Waits of at most a millisecond while a manual clock is installed, so the
// event loop notices when it is advanced.
struct AsioWaitTraits {
    static AsioClock::duration to_wait_duration(const AsioClock::duration& d);
    static AsioClock::duration to_wait_duration(const AsioClock::time_point& t);
};

using SteadyTimer = boost::asio::basic_waitable_timer<AsioClock, AsioWaitTraits>;

}  // namespace kx::util
