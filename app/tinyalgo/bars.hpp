#pragma once
// Time bars: a stream of (price, time stamp) pairs cut into windows of a fixed
// number of seconds.

#include <optional>

namespace kx::app::tinyalgo {

struct Bar {
    double timestamp;  // start of the window, whole seconds since the epoch
    double open;
    double high;
    double low;
    double close;

    bool operator==(const Bar&) const = default;
};

// Builds one bar per window of `period_seconds`, the window grid offset from the
// epoch by `alignment` seconds. Windows that receive no price produce no bar.
class BarAggregator {
  public:
    // `period_seconds` must be at least 1 (util::Error otherwise).
    explicit BarAggregator(int period_seconds, int alignment = 0);

    // Adds one price; returns the bar it completed (the first price of a later
    // window completes the open bar), else nothing. A time stamp of an earlier
    // window merges into the open bar.
    std::optional<Bar> update(double price, double timestamp);

    // The open bar of the latest window; absent before the first update.
    const std::optional<Bar>& current() const { return current_bar_; }
    int period_seconds() const { return period_seconds_; }
    int alignment() const { return alignment_; }

    // Start of the window that holds `timestamp`, in whole seconds.
    double barStart(double timestamp) const;

  private:
    int period_seconds_;
    int alignment_;
    std::optional<Bar> current_bar_;
};

}  // namespace kx::app::tinyalgo
