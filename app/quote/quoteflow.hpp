#pragma once
// The recent bids and asks of one quote, and how fast the market moves through
// price: the mean time for the bid to reach an earlier ask (up) or the ask an
// earlier bid (down), per price distance.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "util/huge_pages.hpp"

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

// Holds the latest CAPACITY samples in one ring allocated with the flow, so a
// quote's flow costs the same memory from the moment it is made. Prices that
// are whole ten-thousandths below 200 000 (what the broker sends as decimal
// text) are kept as integers, 16 bytes a sample; the first price that is not
// (or a NaN with a sign or payload, or -0) moves the ring to full doubles, 24
// bytes a sample, for good. Either way a sample reads back bit for bit as it
// was given, NaN as NaN.
class QuoteFlow {
  public:
    static constexpr size_t CAPACITY = 1200;
    static constexpr double DISTANCES[] = {0, 0.5, 1, 3, 5, 15};

    QuoteFlow();

    // The held samples, oldest first: [0] is the front, [size() - 1] the back.
    // Valid until the next update.
    class Samples {
      public:
        size_t size() const { return flow_.count_; }
        bool empty() const { return flow_.count_ == 0; }
        FlowSample operator[](size_t i) const { return flow_.at(i); }
        FlowSample front() const { return flow_.at(0); }
        FlowSample back() const { return flow_.at(flow_.count_ - 1); }

      private:
        friend class QuoteFlow;
        explicit Samples(const QuoteFlow& flow) : flow_(flow) {}
        const QuoteFlow& flow_;
    };

    // Appends one sample; a full history drops its oldest. Values are not checked.
    void update(double bid, double ask, double timestamp);

    // Walks the whole history; changes nothing. Samples without a bid, an ask
    // (absent or 0) or a time stamp are skipped. An empty history gives all zeros.
    QuoteFlowAnalysis analyze() const;

    Samples pairs() const { return Samples(*this); }
    // Whether the samples are held as integers (see the class comment).
    bool compact() const { return wide_.empty(); }
    // Hints the cache to load the slot the next update writes.
    void prefetch() const;

  private:
    struct Compact {
        int32_t bid;  // ten-thousandths, ABSENT for NaN
        int32_t ask;
        double timestamp;
    };
    static constexpr int32_t ABSENT = INT32_MIN;
    static bool encode(double price, int32_t& out);
    static double decode(int32_t price);

    size_t slotOf(size_t i) const;  // the slot of the i-th sample, oldest first
    FlowSample at(size_t i) const;
    size_t nextSlot();  // the slot the new sample goes to
    void widen();

    // With the quote's other hot state.
    util::HugePageVector<Compact> compact_;  // CAPACITY slots while compact
    util::HugePageVector<FlowSample> wide_;  // CAPACITY slots once widened
    size_t head_ = 0;                        // slot of the oldest sample
    size_t count_ = 0;
};

}  // namespace kx::app::quote
