#include "app/tinyalgo/rsi.hpp"

#include <algorithm>
#include <cmath>

#include "util/error.hpp"

namespace kx::app::tinyalgo {

RSI::RSI(int length, double prevClose, double current, int updated, double avgGain, double avgLoss)
    : length_(length),
      updated_(updated),
      prevClose_(prevClose),
      current_(current),
      avgGain_(avgGain),
      avgLoss_(avgLoss) {
    if (length < 1) throw util::Error("RSI length must be at least 1");
}

double RSI::update(double close) {
    // One NaN would poison the averages for the life of the quote.
    if (std::isnan(close)) return current_;
    if (prevClose_ == 0) {
        prevClose_ = close;
        current_ = 50.0;
        return current_;
    }
    double change = close - prevClose_;
    double gain = change < 0 ? 0.0 : change;
    double loss = change > 0 ? 0.0 : std::fabs(change);
    ++updated_;
    if (updated_ == 1) {
        avgGain_ = gain;
        avgLoss_ = loss;
    } else {
        double n = std::min(updated_, length_);
        avgGain_ = (gain + (n - 1) * avgGain_) / n;
        avgLoss_ = (loss + (n - 1) * avgLoss_) / n;
    }
    if (avgLoss_ == 0) {
        current_ = 100.0;
    } else {
        double rs = avgGain_ / avgLoss_;
        current_ = 100.0 - 100.0 / (1.0 + rs);
    }
    prevClose_ = close;
    return current_;
}

}  // namespace kx::app::tinyalgo
