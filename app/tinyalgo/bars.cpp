/*
 * Builds open-high-low-close bars from timestamped prices, for one period in BarAggregator or for
 * several in BarWindows. An aggregator hands out a finished bar only when a price from a later
 * window arrives, so the last bar stays open until then.
 */
#include "app/tinyalgo/bars.hpp"

#include "util/error.hpp"

namespace kx::app::tinyalgo {

BarAggregator::BarAggregator(int period_seconds, int alignment)
    : period_seconds_(period_seconds), alignment_(alignment) {
    if (period_seconds < 1) throw util::Error("bar period must be at least 1 second");
}

double BarAggregator::barStart(double timestamp) const {
    return barWindowStart(timestamp, period_seconds_, alignment_);
}

std::optional<Bar> BarAggregator::update(double price, double timestamp) {
    double start = barStart(timestamp);
    if (!current_bar_) {
        current_bar_ = Bar{start, price, price, price, price};
        return std::nullopt;
    }
    // With the current bar at 120, a price whose window starts at 180 finishes it, while a late
    // one from 60 is merged into it. Skipped windows produce no bars.
    if (start > current_bar_->timestamp) {
        const Bar done = *current_bar_;
        current_bar_ = Bar{start, price, price, price, price};
        return done;
    }
    Bar& bar = *current_bar_;
    if (price > bar.high) bar.high = price;
    if (price < bar.low) bar.low = price;
    bar.close = price;
    return std::nullopt;
}

std::optional<Bar> BarWindowView::current() const {
    if (!set_->started_) return std::nullopt;
    const auto& b = set_->bars_[at_];
    // The latest price closes every window's bar, so the set keeps it once.
    return Bar{b.timestamp, b.open, b.high, b.low, set_->close_};
}

int BarWindowView::period_seconds() const {
    return (*set_->grids_)[at_].period_seconds;
}

int BarWindowView::alignment() const {
    return (*set_->grids_)[at_].alignment;
}

void BarWindows::add(int period_seconds, int alignment) {
    if (started_) throw util::Error("bar periods are added before the first price");
    // Checked before anything is appended, since one index serves both bars_ and grids_.
    if (period_seconds < 1) throw util::Error("bar period must be at least 1 second");
    bars_.push_back({0, 0, 0, 0});
    grids_ = sharedTableWith(grids_, Grid{period_seconds, alignment});
    addView(period_seconds, BarWindowView(*this, bars_.size() - 1));
}

}  // namespace kx::app::tinyalgo
