#pragma once
// Logs how long a scope took. The object is the scope: construction starts
// the clocks, destruction logs "[name] Duration: 1.2345" (seconds, also when
// an exception leaves the scope). step() counts sub-steps and, every `every`
// steps, logs the last stretch: "[name] Duration (5): 0.5000".
//
// Time comes from defaultClock().monotonic() (util/clock.hpp), so tests can
// drive it. Records name as their origin the line that called step() or
// log(), and for the messages at scope exit the line that opened the scope.

#include <cstdint>
#include <limits>
#include <source_location>
#include <string>

#include <nlohmann/json.hpp>

#include "util/error.hpp"

namespace kx::util {

// A step of a timer whose `every` is 0 (modulo by zero).
class TimerError : public Error {
  public:
    using Error::Error;
};

class Timer {
  public:
    explicit Timer(const std::string& name = {},
                   int64_t every = std::numeric_limits<int64_t>::max(),
                   std::source_location scope = std::source_location::current());
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    void step(std::source_location origin = std::source_location::current());
    // Logs the interval since the last one and starts the next; nothing
    // (and no restart) before the first step. `extra`: an integer shows as
    // "1,234", a float as "2.5000", other values as text; a false value, none.
    void log(const nlohmann::ordered_json& extra = nullptr,
             std::source_location origin = std::source_location::current());

    std::string name;  // "[name] ", or empty
    int64_t every;
    int64_t count = 0;
    double start = 0;
    double start_global = 0;
    double end = 0;
    double interval = 0;

  private:
    std::source_location scope_;
};

}  // namespace kx::util
