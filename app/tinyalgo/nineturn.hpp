#pragma once
// Nine-count setup signal: counts consecutive closes below (buy) or above (sell)
// an earlier close, and signals for the one update on which a count reaches its
// threshold.

#include "app/tinyalgo/ring.hpp"

namespace kx::app::tinyalgo {

struct NineTurnState {
    int buy_count = 0;
    int sell_count = 0;
    bool buy_signal = false;
    bool sell_signal = false;

    bool operator==(const NineTurnState&) const = default;
};

struct NineTurnSignals {
    bool buy_signal = false;
    bool sell_signal = false;

    bool operator==(const NineTurnSignals&) const = default;
};

class NineTurn {
  public:
    // The comparison close is the oldest of the latest `buffer_events` + 1 closes;
    // counting starts once more than `close_diff` closes are held.
    explicit NineTurn(int buy_th = 9, int sell_th = 9, int close_diff = 4, int buffer_events = 360);

    // Takes one close; returns the signals as they stand after it. A previous
    // close of exactly 0 makes this a priming call: it only stores the close.
    NineTurnSignals update(double close);

    NineTurnState current() const { return {buy_count_, sell_count_, buy_signal_, sell_signal_}; }
    int buy_th() const { return buy_th_; }
    int sell_th() const { return sell_th_; }
    int close_diff() const { return close_diff_; }
    int buffer_events() const { return buffer_events_; }
    double prevClose() const { return prevClose_; }
    int updated() const { return updated_; }
    size_t closesHeld() const { return closes_.size(); }

  private:
    int buy_th_;
    int sell_th_;
    int close_diff_;
    int buffer_events_;
    double prevClose_ = 0.0;
    int buy_count_ = 0;
    int sell_count_ = 0;
    bool buy_signal_ = false;
    bool sell_signal_ = false;
    int updated_ = 0;
    RingBuffer<double> closes_;  // capacity buffer_events + 1
};

}  // namespace kx::app::tinyalgo
