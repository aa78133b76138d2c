#include "app/tinyalgo/bars.hpp"

#include <cmath>

#include "util/error.hpp"

namespace kx::app::tinyalgo {

BarAggregator::BarAggregator(int period_seconds, int alignment)
    : period_seconds_(period_seconds), alignment_(alignment) {
    if (period_seconds < 1) throw util::Error("bar period must be at least 1 second");
}

double BarAggregator::barStart(double timestamp) const {
    double d = timestamp - alignment_;
    return std::trunc(d / period_seconds_) * period_seconds_ + alignment_;
}

std::optional<Bar> BarAggregator::update(double price, double timestamp) {
    double start = barStart(timestamp);
    if (!current_bar_) {
        current_bar_ = Bar{start, price, price, price, price};
        return std::nullopt;
    }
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

}  // namespace kx::app::tinyalgo
