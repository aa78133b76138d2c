#pragma once
// Average true range, over bars (`ATR`) or over single live prices (`ATRLive`).

#include <cstdint>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "app/tinyalgo/ring.hpp"
#include "app/tinyalgo/shared_table.hpp"
#include "app/tinyalgo/window_views.hpp"
#include "util/huge_pages.hpp"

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
    int updated_;
    double prevClose_;
    double current_;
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

class ATRLiveWindows;

// A window of an ATRLiveWindows, as readers see it.
class ATRWindowView {
  public:
    double current() const;  // the average, as ATR::current()
    int length() const;
    int bufferLength() const;
    // Highest and lowest of the window's prices; only meaningful after an update.
    double high() const;
    double low() const;

  private:
    friend class ATRLiveWindows;
    ATRWindowView(const ATRLiveWindows& set, size_t at) : set_(&set), at_(at) {}
    const ATRLiveWindows* set_;
    size_t at_;
};

// ATRLive over several windows of one price stream. The windows share one
// pair of monotonic queues sized for the longest; each window keeps only the
// queue positions where its own extremes are, so an update costs one queue step
// plus a few comparisons per window. Every window gives what an ATRLive of its
// own would. The windows' averages see the same prices, so the previous close
// and the update count are kept once for all of them; the lengths are in a table
// shared by every set of the same windows.
class ATRLiveWindows : public WindowViews<ATRWindowView> {
  public:
    using Window = ATRWindowView;
    // Up to INLINE_WINDOWS windows are held inside the object, no heap block.
    static constexpr size_t INLINE_WINDOWS = 10;

    // The longest buffer a window takes: its queue positions fit a window record.
    static constexpr int MAX_BUFFER = 1 << 14;

    // Windows are added before the first update (util::Error after it), in
    // ascending order of seconds; `length` must not be 0, a `bufferLength` below
    // 1 counts as 1 and one above MAX_BUFFER is util::Error.
    void add(int seconds, int length, int bufferLength);
    // Adds one price to every window. A NaN price is ignored.
    void update(double price);
    // Hints the cache to load what the next update touches.
    void prefetch() const;

  private:
    friend class ATRWindowView;
    struct Point {
        int64_t seq;  // update number of the price
        double value;
    };
    // A monotonic queue over a ring whose positions only grow: [head, tail).
    struct Queue {
        // power-of-two size, grown as needed; with the quote's other hot state
        util::HugePageVector<Point> ring;
        uint64_t head = 0, tail = 0;
        int64_t headSeq = 0;  // seq of the point at head, while not empty
        void grow();
        Point& at(uint64_t pos) { return ring[pos & (ring.size() - 1)]; }
        const Point& at(uint64_t pos) const { return ring[pos & (ring.size() - 1)]; }
    };
    // Where one of a window's extremes is. Positions and update numbers are
    // kept by their low 16 bits: the front's position lies within a ring's
    // length (at most MAX_BUFFER) of the queue's ends, and its update number
    // within the window's length of the newest, so the differences that are
    // compared are exact. A record is then half a cache line.
    struct Front {
        uint16_t at;   // queue position
        uint16_t seq;  // update number: an update reads the queue only where a front moves
    };
    struct Record {
        Front max{};
        Front min{};
        double high = 0, low = 0;
        double current = 0;  // the average, as ATR::current()
    };
    struct Lengths {
        int length;
        int bufferLength;
        bool operator==(const Lengths&) const = default;
    };
    template <typename Keeps>
    static void push(Queue& q, int64_t seq, double price, int64_t longest, Keeps keeps);
    static void advance(const Queue& q, Front& front, double& value, int64_t seq, double price,
                        int bufferLength);

    int longest_ = 0;         // buffer length of the longest window
    int64_t seq_ = 0;         // prices taken so far
    double prevClose_ = 0.0;  // the previous price, 0 before the first
    Queue maxq_;              // decreasing values
    Queue minq_;              // increasing values
    const std::vector<Lengths>* lengths_ = nullptr;  // per window (sharedTable)
    boost::container::small_vector<Record, INLINE_WINDOWS> windows_;
};

}  // namespace kx::app::tinyalgo
