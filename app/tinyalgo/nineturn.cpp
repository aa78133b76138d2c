/*
 * Compares each close with the oldest one in the ring and counts runs below or above it; an equal
 * close clears both runs. While the ring fills, the oldest stays the first close taken; after that
 * it moves up by one per update.
 */
#include "app/tinyalgo/nineturn.hpp"

#include <algorithm>

namespace kx::app::tinyalgo {

NineTurn::NineTurn(int buy_th, int sell_th, int close_diff, int buffer_events)
    : buy_th_(buy_th),
      sell_th_(sell_th),
      close_diff_(close_diff),
      buffer_events_(buffer_events),
      closes_(static_cast<size_t>(std::max(buffer_events, 0)) + 1) {}

NineTurnSignals NineTurn::update(double close) {
    ++updated_;
    if (prevClose_ == 0.0) {
        prevClose_ = close;
        closes_.push_back(close);
        return {false, false};
    }
    closes_.push_back(close);
    buy_signal_ = false;
    sell_signal_ = false;
    if (static_cast<int>(closes_.size()) > close_diff_) {
        double compare_close = closes_.front();
        int prev_buy = buy_count_;
        int prev_sell = sell_count_;
        if (close < compare_close) {
            ++buy_count_;
            sell_count_ = 0;
        } else if (close > compare_close) {
            ++sell_count_;
            buy_count_ = 0;
        } else {
            buy_count_ = 0;
            sell_count_ = 0;
        }
        // The count from before this close makes the signal last one update: with a threshold of
        // 9, going from 8 to 9 signals, while 9 to 10 doesn't.
        if (prev_buy < buy_th_ && buy_th_ <= buy_count_) buy_signal_ = true;
        if (prev_sell < sell_th_ && sell_th_ <= sell_count_) sell_signal_ = true;
    }
    prevClose_ = close;
    return {buy_signal_, sell_signal_};
}

}  // namespace kx::app::tinyalgo
