#pragma once
// Time-weighted exponential moving averages of one unevenly sampled series, one
// average per duration in seconds, with their differences from the longest
// (reference) average, from the next longer average, and scores of both.
//
// A new value weighs alpha = 1 - exp(-dt / d) for the time dt since the last
// value. Duration 0 holds the latest value itself.

#include <cstddef>
#include <optional>
#include <vector>

#include "app/quote/duration_map.hpp"
#include "app/quote/score_table.hpp"

namespace kx::app::quote {

// Seconds in the six and a half regular trading hours of one day: the longest
// default duration, whose average stands in for the day's vwap.
inline constexpr int RTH_EMA_SECONDS = 23400;

class TWEMA {
  public:
    static const std::vector<int>& defaultDurations();  // 0, 15, ..., 3900, 23400

    // `durations` are sorted ascending (duplicates kept); they must hold at
    // least two values, the smallest 0 (util::Error otherwise).
    explicit TWEMA(std::vector<int> durations = defaultDurations());

    // Takes one value at `timestamp` (epoch seconds). An absent (NaN) value is
    // ignored without any change. The first accepted value seeds every average.
    void update(double new_value, double timestamp);

    // The average of `duration`, 0 when there is none.
    double operator[](int duration) const { return emas_.get(duration).value_or(0.0); }
    // The average of `duration`, or `fallback` when there is none.
    std::optional<double> get(int duration, std::optional<double> fallback = std::nullopt) const;

    const std::vector<int>& durations() const { return durations_; }
    const DurationMap& emas() const { return emas_; }
    const DurationMap& diffVWAP() const { return diffVWAP_; }
    const DurationMap& diffVWAPLog() const { return diffVWAPLog_; }
    const DurationMap& diffPrevLog() const { return diffPrevLog_; }
    const DurationMap& diffVWAPLogScoreEMA() const { return diffVWAPLogScoreEMA_; }
    const DurationMap& diffPrevLogScoreEMA() const { return diffPrevLogScoreEMA_; }
    double diffVWAPLogScore() const { return diffVWAPLogScore_; }
    double diffPrevLogScore() const { return diffPrevLogScore_; }
    double last_update() const { return last_update_; }

    // Per duration, longest first: how far the shortest average stands from
    // this duration's, over the RMS of the averages from here down (ema_scores.cpp).
    DurationMap rms() const;
    // The score table: prevlog, prevscore, vwaplog, vwapscore, ema, vwapdiff, rms.
    ScoreTable logScoreFrame(int digits = 2) const;

  private:
    void updateDiffEMAs(double time_diff);
    void computeAlphas(double dt);

    std::vector<int> durations_;
    std::vector<size_t> slot_;   // per position in durations_: the key's slot (duplicates share)
    std::vector<double> alpha_;  // per position: weight of the new value for cachedDt_
    double cachedDt_;            // dt the weights were computed for
    DurationMap emas_;
    DurationMap diffVWAP_;
    DurationMap diffVWAPLog_;
    DurationMap diffPrevLog_;
    double diffVWAPLogScore_ = 0.0;
    double diffPrevLogScore_ = 0.0;
    DurationMap diffVWAPLogScoreEMA_;
    DurationMap diffPrevLogScoreEMA_;
    double last_update_ = 0;  // 0 until a value is accepted
};

// The RMS score of each duration of `emas`, longest first: (a_m - a_1) over
// (RMS of a_1..a_m + 1e-6), a_1 the duration's average and a_m the shortest's.
DurationMap rmsScores(const DurationMap& emas);

// Every value divided by (root mean square of `x` + epsilon).
std::vector<double> rmsnorm(const std::vector<double>& x, double epsilon = 0.000001);

}  // namespace kx::app::quote
