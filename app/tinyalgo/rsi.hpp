#pragma once
// Relative strength index without history: Wilder's smoothing after a warm-up in
// which the averages are the running means of the changes since the seed.

#include <cstddef>

#include <boost/container/small_vector.hpp>

#include "app/tinyalgo/shared_table.hpp"
#include "app/tinyalgo/window_views.hpp"

namespace kx::app::tinyalgo {

class RSI {
  public:
    // `length` must be at least 1 (util::Error otherwise).
    explicit RSI(int length = 14, double prevClose = 0.0, double current = 50.0, int updated = 0,
                 double avgGain = 0.0, double avgLoss = 0.0);

    // Takes the next close and returns the new value (0 to 100). A previous close
    // of exactly 0 means "not seeded": the close then only seeds and 50 is returned.
    // A NaN close is ignored and returns the value unchanged.
    double update(double close);

    int length() const { return length_; }
    double prevClose() const { return prevClose_; }
    double current() const { return current_; }
    int updated() const { return updated_; }
    double avgGain() const { return avgGain_; }
    double avgLoss() const { return avgLoss_; }

  private:
    int length_;
    int updated_;  // price changes averaged since the first seed
    double prevClose_;
    double current_;
    double avgGain_;
    double avgLoss_;  // as a magnitude
};

// An RSI fed every live price as a close.
class RSILive {
  public:
    explicit RSILive(int length = 14) : rsi_(length) {}

    double update(double price) { return rsi_.update(price); }
    double current() const { return rsi_.current(); }
    int length() const { return rsi_.length(); }
    const RSI& rsi() const { return rsi_; }

  private:
    RSI rsi_;
};

class RSILiveWindows;

// A window of an RSILiveWindows, as readers see it.
class RSIWindowView {
  public:
    double current() const;
    int length() const;
    // The window's state as an RSI of its own.
    RSI rsi() const;

  private:
    friend class RSILiveWindows;
    RSIWindowView(const RSILiveWindows& set, size_t at) : set_(&set), at_(at) {}
    const RSILiveWindows* set_;
    size_t at_;
};

// RSILive over several lengths of one price stream. The windows see the same
// prices, so the previous close, the count of changes and whether the latest
// price only seeded are kept once for all of them; a window holds its two
// averages, its length is in a table shared by every set of the same lengths,
// and its value follows from them when read. Every window gives what an RSILive
// of its own would, bit for bit.
class RSILiveWindows : public WindowViews<RSIWindowView> {
  public:
    using Window = RSIWindowView;
    // Up to INLINE_WINDOWS windows are held inside the object, no heap block.
    static constexpr size_t INLINE_WINDOWS = 10;

    // Windows are added before the first price (util::Error after it); `length`
    // must be at least 1 (util::Error otherwise).
    void add(int seconds, int length);
    // RSI::update of every window. A NaN price is ignored.
    void update(double price);

  private:
    friend class RSIWindowView;
    struct Averages {
        double gain;
        double loss;  // as a magnitude
    };
    double current(const Averages& a) const;
    int length(size_t at) const { return (*lengths_)[at]; }

    double prevClose_ = 0.0;  // 0 while not seeded, as RSI's
    int updated_ = 0;         // price changes averaged since the first seed
    bool seeded_ = true;      // the latest price only seeded: every window reads 50
    bool started_ = false;    // a price was taken
    const std::vector<int>* lengths_ = nullptr;  // per window (sharedTable)
    boost::container::small_vector<Averages, INLINE_WINDOWS> windows_;
};

}  // namespace kx::app::tinyalgo
