#pragma once
// Time-weighted exponential moving averages of one unevenly sampled series, one
// average per duration in seconds, with their differences from the longest
// (reference) average, from the next longer average, and scores of both.
//
// A new value weighs alpha = 1 - exp(-dt / d) for the time dt since the last
// value. Duration 0 holds the latest value itself.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "app/helpers/settings.hpp"
#include "app/quote/duration_map.hpp"
#include "app/quote/score_table.hpp"

namespace kx::app::quote {

// A set starts on half a cache line, so what an update of a resting set reads
// (its first 32 bytes) lies in one line.
class alignas(32) TWEMA {
  public:
    // 0, 15, ..., 3900, and RTH_EMA_VWAP (23400): the longest, whose average
    // stands in for the day's vwap.
    static const std::vector<int>& defaultDurations();

    // `durations` are sorted ascending (duplicates kept); they must hold at
    // least two values, the smallest 0 (util::Error otherwise).
    TWEMA();
    explicit TWEMA(std::vector<int> durations);

    // Takes one value at `timestamp` (epoch seconds). An absent (NaN) value is
    // ignored without any change. The first accepted value seeds every average.
    void update(double new_value, double timestamp);

    // The average of `duration`, 0 when there is none.
    double operator[](int duration) const { return at(EMAS, duration).value_or(0.0); }
    // The average of `duration`, or `fallback` when there is none.
    std::optional<double> get(int duration, std::optional<double> fallback = std::nullopt) const;

    // Single entries by duration, without building a map.
    std::optional<double> diffVWAPAt(int d) const;
    std::optional<double> diffVWAPLogAt(int d) const;
    std::optional<double> diffPrevLogAt(int d) const { return at(DIFF_PREV_LOG, d); }
    std::optional<double> diffVWAPLogScoreEMAAt(int d) const { return at(VWAP_SCORE_EMA, d); }
    std::optional<double> diffPrevLogScoreEMAAt(int d) const { return at(PREV_SCORE_EMA, d); }

    const std::vector<int>& durations() const { return layout_->durations; }
    // Whole maps, in their entry order (built on each call).
    DurationMap emas() const { return map(EMAS); }
    DurationMap diffVWAP() const;
    DurationMap diffVWAPLog() const;
    DurationMap diffPrevLog() const { return map(DIFF_PREV_LOG); }
    DurationMap diffVWAPLogScoreEMA() const { return map(VWAP_SCORE_EMA); }
    DurationMap diffPrevLogScoreEMA() const { return map(PREV_SCORE_EMA); }
    // The latest scores (0 before the second accepted value); the duration-0
    // entries of the score averages are these.
    double diffVWAPLogScore() const { return hasDiffs_ ? scores().first : 0.0; }
    double diffPrevLogScore() const { return hasDiffs_ ? scores().second : 0.0; }
    double last_update() const { return last_update_; }
    // Every average holds the latest value and every score average +0, so
    // that value again changes nothing but the time (an update reads no cell).
    bool resting() const { return resting_; }
    // Hints the cache to load the set's own fields, and its cells with
    // `withCells` (an update of a resting set reads none).
    void prefetch(bool withCells) const;

    // Per duration, longest first: how far the shortest average stands from
    // this duration's, over the RMS of the averages from here down (ema_scores.cpp).
    DurationMap rms() const;
    // The score table: prevlog, prevscore, vwaplog, vwapscore, ema, vwapdiff, rms.
    ScoreTable logScoreFrame(int digits = 2) const;

    // The durations' fixed facts, shared by every set with the same durations.
    struct Layout {
        std::vector<int> durations;  // sorted
        std::vector<int> keys;       // distinct durations, by slot
        std::vector<size_t> slot;    // per position in durations: its key's slot
        std::vector<double> invK;    // per position: 1 / duration (0 for 0)
        bool longestTwice;           // the longest duration is given more than once
        bool distinct;               // no duration is given twice
    };

  private:
    // The stored maps. The differences from the reference average are not
    // stored: between updates they follow from the averages (see diffVWAPAt).
    // The rows of the first three are the cells; diffPrevLog's is kept apart
    // (see prevLogLive_). The score averages' duration-0 entries are the latest
    // scores, which follow from the averages too: their rows start at slot 1.
    enum Series { EMAS, VWAP_SCORE_EMA, PREV_SCORE_EMA, DIFF_PREV_LOG };
    static constexpr int SERIES = 4;
    static constexpr int ROWS = 3;  // the series held in the cells
    // Cells of `keys` keys: the averages' row, then the two score rows without slot 0.
    static constexpr size_t cellCount(size_t keys) { return ROWS * keys - (ROWS - 1); }

    std::optional<double> at(Series s, int duration) const;
    DurationMap map(Series s) const;
    double* cells() { return keyCount_ <= INLINE_KEYS ? cells_ : stores_->spilled.data(); }
    const double* cells() const {
        return keyCount_ <= INLINE_KEYS ? cells_ : stores_->spilled.data();
    }
    // Any series but DIFF_PREV_LOG; slot 0 of a score row is not a cell.
    double& cell(Series s, size_t slot) { return cells()[s * (keyCount_ - 1) + slot]; }
    double cell(Series s, size_t slot) const { return cells()[s * (keyCount_ - 1) + slot]; }
    // Any series.
    double value(Series s, size_t slot) const;
    void store(Series s, size_t slot, double v) {
        if (!(complete_ & (1u << s))) markStored(s, slot);
        if (s == DIFF_PREV_LOG)
            stores_->prevLog[slot] = v;
        else if (s == EMAS || slot > 0)
            cell(s, slot) = v;
    }
    // The diffPrevLog entry of `slot`, derived or kept.
    double prevLog(size_t slot) const;
    // Keeps the derived diffPrevLog entries of the current averages.
    void keepPrevLog();
    void markStored(Series s, size_t slot);
    // Per position: the weight of a new value after `dt` seconds.
    const std::vector<double>& alphas(double dt) const;
    // Both return the scores: (diffVWAPLog, diffPrevLog).
    std::pair<double, double> steadyDiffs(double ref, double refDiv);
    std::pair<double, double> walkDiffs(double ref, double refDiv);
    // The scores of the current averages, as the last update computed them.
    std::pair<double, double> scores() const;
    double reference() const;  // the longest duration's average
    void updateDiffEMAs(double time_diff, double sv, double sp);
    // Whether the state after an update of `v` is the resting one (see resting()).
    bool restsAfter(double v) const;
    // Whether an update of the resting value after `dt` seconds leaves every cell as it is.
    bool staysAtRest(double dt) const;

    // The cells sit inside the set for the default durations, so a quote's
    // averages are part of its own block of memory; longer lists spill to the heap.
    static constexpr size_t INLINE_KEYS = 11;
    template <typename T, size_t N>
    using Inline = boost::container::small_vector<T, N>;

    // What an update reads only until every key of a series is stored, and what
    // only the views read: on the heap, so the set holds little besides its cells.
    // `prevLog` is diffPrevLog's row while it is not derived.
    struct Stores {
        std::shared_ptr<const Layout> layout;          // keeps layout_ alive
        Inline<uint8_t, SERIES * INLINE_KEYS> stored;  // per cell: has the key been stored
        std::array<Inline<uint8_t, INLINE_KEYS>, SERIES> order;  // per series: slots by first store
        std::vector<double> prevLog;  // per slot
        std::vector<double> spilled;  // the cells, when there are more keys than fit inside
    };
    struct StoresPtr : std::unique_ptr<Stores> {
        using std::unique_ptr<Stores>::unique_ptr;
        StoresPtr(const StoresPtr& o)
            : std::unique_ptr<Stores>(o ? std::make_unique<Stores>(*o) : nullptr) {}
        StoresPtr(StoresPtr&&) = default;
        StoresPtr& operator=(const StoresPtr& o) {
            if (this != &o) reset(o ? new Stores(*o) : nullptr);
            return *this;
        }
        StoresPtr& operator=(StoresPtr&&) = default;
    };

    const Layout* layout_;
    double last_update_ = 0;  // 0 until a value is accepted
    double restValue_ = 0;    // every average's, while resting_
    uint32_t keyCount_;
    uint8_t complete_ = 0;   // per series bit: every key stored
    bool hasDiffs_ = false;  // the differences exist (from the second accepted value on)
    // Steady updates store every diffPrevLog entry but the longest's, each from
    // the averages alone: while the last update did, the entries are derived
    // from the averages when read, not kept (an update reads fewer lines).
    bool prevLogLive_ = false;
    bool resting_ = false;
    // What an update of a resting set reads lies above.
    double cells_[ROWS * INLINE_KEYS - (ROWS - 1)] = {};  // the rows (see cellCount), when they fit
    StoresPtr stores_;
};

// The RMS score of each duration of `emas`, longest first: (a_m - a_1) over
// (RMS of a_1..a_m + 1e-6), a_1 the duration's average and a_m the shortest's.
DurationMap rmsScores(const DurationMap& emas);

// Every value divided by (root mean square of `x` + epsilon).
std::vector<double> rmsnorm(const std::vector<double>& x, double epsilon = 0.000001);

}  // namespace kx::app::quote
