#pragma once
// Average true range, over bars (`ATR`) or over single live prices (`ATRLive`).

#include <cstdint>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "app/tinyalgo/ring.hpp"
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

// ATRLive over several windows of one price stream. The windows share one
// pair of monotonic queues sized for the longest; each window keeps only the
// queue positions where its own extremes are, so an update costs one queue step
// plus a few comparisons per window. Every window gives what an ATRLive of its
// own would. The windows' averages see the same prices, so the previous close
// and the update count are kept once for all of them.
class ATRLiveWindows {
  public:
    class Window {
      public:
        // `length` must not be 0 (util::Error otherwise).
        Window(int length, int bufferLength);
        double current() const { return current_; }
        int length() const { return length_; }
        int bufferLength() const { return bufferLength_; }
        // Highest and lowest of the window's prices; only meaningful after an update.
        double high() const { return high_; }
        double low() const { return low_; }

      private:
        friend class ATRLiveWindows;
        uint64_t maxAt_ = 0;  // queue position of the window's highest price
        uint64_t minAt_ = 0;  // queue position of its lowest
        int64_t maxSeq_ = 0;  // update numbers of those two prices: an update
        int64_t minSeq_ = 0;  // reads the queues only where a front moves
        double high_ = 0, low_ = 0;
        double current_ = 0;  // the average, as ATR::current()
        int length_;
        int bufferLength_;
    };
    using Entry = std::pair<int, Window>;  // (window in seconds, its average)
    // Up to INLINE_WINDOWS windows are held inside the object, no heap block.
    static constexpr size_t INLINE_WINDOWS = 10;
    using Windows = boost::container::small_vector<Entry, INLINE_WINDOWS>;

    // Windows are added before the first update (util::Error after it), in
    // ascending order of seconds; `length` must not be 0, a `bufferLength` below
    // 1 counts as 1.
    void add(int seconds, int length, int bufferLength);
    // Adds one price to every window. A NaN price is ignored.
    void update(double price);

    const Windows& windows() const { return windows_; }
    size_t size() const { return windows_.size(); }
    bool empty() const { return windows_.empty(); }
    const Entry& operator[](size_t i) const { return windows_[i]; }
    Windows::const_iterator begin() const { return windows_.begin(); }
    Windows::const_iterator end() const { return windows_.end(); }
    // Hints the cache to load what the next update touches.
    void prefetch() const;

  private:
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
    template <typename Keeps>
    static void push(Queue& q, int64_t seq, double price, int64_t longest, Keeps keeps);
    static void advance(const Queue& q, uint64_t& at, int64_t& atSeq, double& value,
                        int64_t seq, double price, int64_t oldest);

    Windows windows_;
    int longest_ = 0;         // buffer length of the longest window
    int64_t seq_ = 0;         // prices taken so far
    double prevClose_ = 0.0;  // the previous price, 0 before the first
    Queue maxq_;       // decreasing values
    Queue minq_;       // increasing values
};

}  // namespace kx::app::tinyalgo
