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
    while (!maxq_.empty() && maxq_.front().seq < oldest) maxq_.pop_front();
    while (!minq_.empty() && minq_.front().seq < oldest) minq_.pop_front();
    while (!maxq_.empty() && maxq_.back().value <= price) maxq_.pop_back();
    while (!minq_.empty() && minq_.back().value >= price) minq_.pop_back();
    maxq_.push_back({seq, price});
    minq_.push_back({seq, price});
    return atr_.update(maxq_.front().value, minq_.front().value, price);
}

}  // namespace kx::app::tinyalgo
