#pragma once
// Relative strength index without history: Wilder's smoothing after a warm-up in
// which the averages are the running means of the changes since the seed.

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

}  // namespace kx::app::tinyalgo
