#pragma once
// The recent bids and asks of one quote, and how fast the market moves through
// price: the mean time for the bid to reach an earlier ask (up) or the ask an
// earlier bid (down), per price distance.

#include <utility>
#include <vector>

#include "app/tinyalgo/ring.hpp"

namespace kx::app::quote {

// One sample as read from the broker ticker; NaN marks an absent value.
struct FlowSample {
    double bid;
    double ask;
    double timestamp;  // epoch seconds
};

// Per distance, in the order each distance recorded its first move.
template <typename T>
using ByDistance = std::vector<std::pair<double, T>>;

struct QuoteFlowAnalysis {
    double duration = 0.0;  // seconds from the oldest to the newest time-stamped sample
    ByDistance<int> uplen;
    ByDistance<double> upspeed;
    ByDistance<int> downlen;
    ByDistance<double> downspeed;
};

class QuoteFlow {
  public:
    static constexpr size_t CAPACITY = 1200;
    static constexpr double DISTANCES[] = {0, 0.5, 1, 3, 5, 15};

    QuoteFlow() : pairs_(CAPACITY) {}

    // Appends one sample; a full history drops its oldest. Values are not checked.
    void update(double bid, double ask, double timestamp) {
        pairs_.push_back({bid, ask, timestamp});
    }

    // Walks the whole history; changes nothing. Samples without a bid, an ask
    // (absent or 0) or a time stamp are skipped. An empty history gives all zeros.
    QuoteFlowAnalysis analyze() const;

    const tinyalgo::RingBuffer<FlowSample>& pairs() const { return pairs_; }

  private:
    tinyalgo::RingBuffer<FlowSample> pairs_;
};

}  // namespace kx::app::quote
