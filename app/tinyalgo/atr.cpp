#include "app/tinyalgo/atr.hpp"

#include <algorithm>
#include <cmath>

#include "util/error.hpp"

namespace kx::app::tinyalgo {

ATR::ATR(int length, double prevClose, double current, int updated)
    : length_(length), prevClose_(prevClose), current_(current), updated_(updated) {
    if (length == 0) throw util::Error("ATR length must not be 0");
}

double ATR::update(double high, double low, double close) {
    ++updated_;
    if (current_ == 0) {
        current_ = high - low;
    } else {
        double n = std::min(updated_, length_);
        double tr =
            std::max({high - low, std::fabs(high - prevClose_), std::fabs(low - prevClose_)});
        current_ = (tr + (n - 1) * current_) / n;
    }
    prevClose_ = close;
    return current_;
}

ATRLive::ATRLive(int length, int bufferLength)
    : bufferLength_(std::max(bufferLength, 1)),
      maxq_(bufferLength_),
      minq_(bufferLength_),
      atr_(length) {}

double ATRLive::update(double price) {
    // Comparisons with NaN would break the monotonic queues and the average.
    if (std::isnan(price)) return atr_.current();
    int64_t seq = seq_++;
    int64_t oldest = seq - bufferLength_ + 1;  // first update still in the window
    while (!maxq_.empty() && maxFront_.seq < oldest) {
        maxq_.pop_front();
        if (!maxq_.empty()) maxFront_ = maxq_.front();
    }
    while (!minq_.empty() && minFront_.seq < oldest) {
        minq_.pop_front();
        if (!minq_.empty()) minFront_ = minq_.front();
    }
    while (!maxq_.empty() && maxq_.back().value <= price) maxq_.pop_back();
    while (!minq_.empty() && minq_.back().value >= price) minq_.pop_back();
    maxq_.push_back({seq, price});
    minq_.push_back({seq, price});
    if (maxq_.size() == 1) maxFront_ = maxq_.front();
    if (minq_.size() == 1) minFront_ = minq_.front();
    return atr_.update(maxFront_.value, minFront_.value, price);
}

}  // namespace kx::app::tinyalgo
