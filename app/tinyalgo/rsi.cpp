/*
 * Turns a stream of closes into RSI values from two running averages, one of gains and one of
 * losses. RSI holds the whole state for one length, while RSILiveWindows repeats the same
 * arithmetic for many lengths over one shared previous close and change count. Its views hold an
 * index into the set and compute the value when read. The two update paths must stay in step, or a
 * window stops matching a single RSI of its length.
 */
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
        // The divisor grows with the count until it reaches the length. With length 14 the third
        // change weighs 1/3, which gives a plain mean, and from the fourteenth on each new change
        // weighs 1/14.
        double n = std::min(updated_, length_);
        avgGain_ = (gain + (n - 1) * avgGain_) / n;
        avgLoss_ = (loss + (n - 1) * avgLoss_) / n;
    }
    // Without losses the ratio below would divide by zero, so the value is 100, even when no gain
    // was seen either. Otherwise a gain of 1 against a loss of 0.5 gives a ratio of 2 and a value
    // of about 66.67.
    if (avgLoss_ == 0) {
        current_ = 100.0;
    } else {
        double rs = avgGain_ / avgLoss_;
        current_ = 100.0 - 100.0 / (1.0 + rs);
    }
    prevClose_ = close;
    return current_;
}

double RSIWindowView::current() const {
    return set_->current(set_->windows_[at_]);
}

int RSIWindowView::length() const {
    return set_->length(at_);
}

RSI RSIWindowView::rsi() const {
    const auto& a = set_->windows_[at_];
    return RSI(set_->length(at_), set_->prevClose_, current(), set_->updated_, a.gain, a.loss);
}

void RSILiveWindows::add(int seconds, int length) {
    if (started_) throw util::Error("RSI windows are added before the first price");
    if (length < 1) throw util::Error("RSI length must be at least 1");
    // Averages, length and view must all land at the same index, since readers and update pair
    // them by position. Both checks come first, so a refused window leaves the set unchanged.
    windows_.push_back({0.0, 0.0});
    lengths_ = sharedTableWith(lengths_, length);
    addView(seconds, RSIWindowView(*this, windows_.size() - 1));
}

double RSILiveWindows::current(const Averages& a) const {
    // RSI::update's value, from the averages it was computed from.
    if (seeded_) return 50.0;
    if (a.loss == 0) return 100.0;
    double rs = a.gain / a.loss;
    return 100.0 - 100.0 / (1.0 + rs);
}

void RSILiveWindows::update(double price) {
    // RSI::update of each window, with the shared close and count.
    if (std::isnan(price)) return;
    started_ = true;
    if (prevClose_ == 0) {
        prevClose_ = price;
        seeded_ = true;
        return;
    }
    double change = price - prevClose_;
    double gain = change < 0 ? 0.0 : change;
    double loss = change > 0 ? 0.0 : std::fabs(change);
    ++updated_;
    if (updated_ == 1) {
        for (auto& a : windows_) {
            a.gain = gain;
            a.loss = loss;
        }
    } else {
        const int* lengths = lengths_ ? lengths_->data() : nullptr;
        for (size_t i = 0; i < windows_.size(); ++i) {
            Averages& a = windows_[i];
            double n = std::min(updated_, lengths[i]);
            a.gain = (gain + (n - 1) * a.gain) / n;
            a.loss = (loss + (n - 1) * a.loss) / n;
        }
    }
    // Cleared only once a change has been averaged. After a price of exactly 0 the next price
    // seeds again, and the windows read 50 until the one after it, with averages and count kept.
    seeded_ = false;
    prevClose_ = price;
}

}  // namespace kx::app::tinyalgo
