#pragma once
// Time bars: a stream of (price, time stamp) pairs cut into windows of a fixed
// number of seconds.

#include <cmath>
#include <cstddef>
#include <optional>

#include <boost/container/small_vector.hpp>

#include "app/tinyalgo/shared_table.hpp"
#include "app/tinyalgo/window_views.hpp"

namespace kx::app::tinyalgo {

struct Bar {
    double timestamp;  // start of the window, whole seconds since the epoch
    double open;
    double high;
    double low;
    double close;

    bool operator==(const Bar&) const = default;
};

// Start of the window of `period` seconds, on the grid offset from the epoch by
// `alignment` seconds, that holds `timestamp`.
inline double barWindowStart(double timestamp, int period, int alignment) {
    double d = timestamp - alignment;
    return std::trunc(d / period) * period + alignment;
}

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

class BarWindows;

// A period of a BarWindows, as readers see it.
class BarWindowView {
  public:
    // The open bar of the latest window; absent before the first update.
    std::optional<Bar> current() const;
    int period_seconds() const;
    int alignment() const;

  private:
    friend class BarWindows;
    BarWindowView(const BarWindows& set, size_t at) : set_(&set), at_(at) {}
    const BarWindows* set_;
    size_t at_;
};

// BarAggregators of several periods over one price stream. Every open bar takes
// each price as its close, so the close is kept once for all of them; the
// periods and alignments are in a table shared by every set of the same ones.
// Every period gives the bars a BarAggregator of its own would.
class BarWindows : public WindowViews<BarWindowView> {
  public:
    using Window = BarWindowView;
    // Up to INLINE_PERIODS periods are held inside the object, no heap block.
    static constexpr size_t INLINE_PERIODS = 6;

    // Periods are added before the first price (util::Error after it), keyed by
    // `period_seconds`, which must be at least 1 (util::Error otherwise).
    void add(int period_seconds, int alignment = 0);
    // BarAggregator::update of every period, in the order they were added;
    // `completed(period_seconds, bar)` is called for each bar that completes.
    template <typename F>
    void update(double price, double timestamp, F completed);

  private:
    friend class BarWindowView;
    // The open bar of one period but its close.
    struct Open {
        double timestamp;
        double open;
        double high;
        double low;
    };
    struct Grid {
        int period_seconds;
        int alignment;
        double barStart(double t) const { return barWindowStart(t, period_seconds, alignment); }
        bool operator==(const Grid&) const = default;
    };

    double close_ = 0;  // every open bar's
    bool started_ = false;
    const std::vector<Grid>* grids_ = nullptr;  // per period (sharedTable)
    boost::container::small_vector<Open, INLINE_PERIODS> bars_;
};

template <typename F>
void BarWindows::update(double price, double timestamp, F completed) {
    const Grid* grids = grids_ ? grids_->data() : nullptr;
    if (!started_) {
        started_ = true;
        for (size_t i = 0; i < bars_.size(); ++i)
            bars_[i] = {grids[i].barStart(timestamp), price, price, price};
        close_ = price;
        return;
    }
    for (size_t i = 0; i < bars_.size(); ++i) {
        Open& b = bars_[i];
        const double start = grids[i].barStart(timestamp);
        if (start > b.timestamp) {
            completed(grids[i].period_seconds, Bar{b.timestamp, b.open, b.high, b.low, close_});
            b = {start, price, price, price};
        } else {
            if (price > b.high) b.high = price;
            if (price < b.low) b.low = price;
        }
    }
    close_ = price;
}

}  // namespace kx::app::tinyalgo
