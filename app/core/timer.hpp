/*
 * Measures the time from an object's construction to its destruction on the steady clock, which
 * clock adjustments do not affect, and logs it at info level.
 */
#pragma once
// A scope that logs how long it lasted: "[name] Duration: 1,234.5678".

#include <chrono>
#include <string>

#include "util/log.hpp"
#include "util/numfmt.hpp"

namespace kx::app::core {

class Timer {
  public:
    explicit Timer(std::string name = {})
        : name_(std::move(name)), start_(std::chrono::steady_clock::now()) {}
    ~Timer() {
        double secs =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        // An exception leaving a destructor would terminate the program, so a failed log line is
        // dropped.
        try {
            util::log::info("{}Duration: {}", name_.empty() ? "" : "[" + name_ + "] ",
                            util::formatNumber(secs, ",.4f"));
        } catch (...) {
        }
    }
    // A copy would log the same scope twice.
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

  private:
    std::string name_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace kx::app::core
