#pragma once
// Average true range, over bars (`ATR`) or over single live prices (`ATRLive`).

#include <cstdint>

#include "app/tinyalgo/ring.hpp"

namespace kx::app::tinyalgo {

// Each true range enters with weight 1/updates during the warm-up, then 1/length.
class ATR {
  public:
    // `length` must not be 0 (util::Error otherwise).
    explicit ATR(int length = 20, double prevClose = 0.0, double current = 0, int updated = 0);

    // The three prices of one bar; returns the new average. While the average is
    // exactly 0 the next bar's own range is taken without averaging.
    double update(double high, double low, double close);

    int length() const { return length_; }
    double prevClose() const { return prevClose_; }
    double current() const { return current_; }
    int updated() const { return updated_; }

  private:
    int length_;
    double prevClose_;
    double current_;
    int updated_;
};

// An ATR whose bars are the highest and lowest of the latest `bufferLength`
// prices, closed by the newest price. The window extremes are kept in two
// monotonic queues, so an update is amortised constant time.
class ATRLive {
  public:
    // `length` must not be 0; a `bufferLength` below 1 counts as 1.
    explicit ATRLive(int length = 20, int bufferLength = 55);

    // Adds one price and returns the new average. A NaN price is ignored.
    double update(double price);

    double current() const { return atr_.current(); }
    // Hints the cache to load what the next update touches.
    void prefetch() const {
        maxq_.prefetchBack();
        minq_.prefetchBack();
    }
    int length() const { return atr_.length(); }
    int bufferLength() const { return bufferLength_; }
    const ATR& atr() const { return atr_; }
    // Highest and lowest of the prices held; only meaningful after an update.
    double high() const { return maxFront_.value; }
    double low() const { return minFront_.value; }

  private:
    struct Entry {
        int64_t seq;  // update number of the price
        double value;
    };

    int bufferLength_;
    int64_t seq_ = 0;         // prices taken so far
    RingBuffer<Entry> maxq_;  // decreasing values: front is the window's highest
    RingBuffer<Entry> minq_;  // increasing values: front is the window's lowest
    Entry maxFront_{};        // copies of the queue fronts, read on every update
    Entry minFront_{};
    ATR atr_;
};

}  // namespace kx::app::tinyalgo
