#include "app/quote/twema.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

#include "util/error.hpp"
#include "util/prefetch.hpp"

namespace kx::app::quote {
namespace {

std::shared_ptr<const TWEMA::Layout> makeLayout(std::vector<int> durations) {
    auto l = std::make_shared<TWEMA::Layout>();
    l->durations = std::move(durations);
    std::sort(l->durations.begin(), l->durations.end());
    if (l->durations.size() < 2 || l->durations.front() != 0)
        throw util::Error("TWEMA durations need at least two values, the smallest 0");
    for (int d : l->durations) {
        auto at = std::find(l->keys.begin(), l->keys.end(), d);
        l->slot.push_back(at - l->keys.begin());
        if (at == l->keys.end()) l->keys.push_back(d);
        l->invK.push_back(d > 0 ? 1.0 / d : 0.0);
    }
    const auto& d = l->durations;
    l->longestTwice = d[d.size() - 1] == d[d.size() - 2];
    l->distinct = l->keys.size() == l->durations.size();
    if (l->keys.size() > 255) throw util::Error("TWEMA takes at most 255 distinct durations");
    return l;
}

const std::shared_ptr<const TWEMA::Layout>& defaultLayout() {
    static const auto layout = makeLayout(TWEMA::defaultDurations());
    return layout;
}

// The scores of the averages `emas` (by slot) against `ref`, in the order of
// the durations; `keep(slot, entry)` takes each diffPrevLog entry on the way.
template <class Keep>
std::pair<double, double> diffScores(const TWEMA::Layout& l, const double* emas, double ref,
                                     double refDiv, Keep keep) {
    const size_t n = l.durations.size();
    double vwapScore = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double log = 100 * ((emas[l.slot[i]] - ref) / refDiv);
        if (l.durations[i] > 0) vwapScore += l.invK[i] * log;
    }
    double prevScore = 0.0;
    double prev = 0.0;
    for (size_t i = n; i-- > 0;) {
        const size_t s = l.slot[i];
        const double h = emas[s];
        if (prev == 0) {
            prev = h;
            continue;
        }
        const double q = 100 * ((h - prev) / prev);
        prev = h;
        keep(s, q);
        if (l.durations[i] > 0) prevScore += l.invK[i] * q;
    }
    return {vwapScore, prevScore};
}

// Every one of the n values is +0.
bool allPositiveZero(const double* v, size_t n) {
    uint64_t any = 0;
    for (size_t i = 0; i < n; ++i) any |= std::bit_cast<uint64_t>(v[i]);
    return any == 0;
}

}  // namespace

const std::vector<int>& TWEMA::defaultDurations() {
    static const std::vector<int> d = {0, 15, 30, 60, 120, 180, 300, 900, 1800, 3900, RTH_EMA_VWAP};
    return d;
}

TWEMA::TWEMA() : TWEMA(defaultDurations()) {}

TWEMA::TWEMA(std::vector<int> durations) {
    std::vector<int> sorted = durations;
    std::sort(sorted.begin(), sorted.end());
    stores_.reset(new Stores());
    // Sets with the default durations share one layout (and its weights).
    stores_->layout =
        sorted == defaultLayout()->durations ? defaultLayout() : makeLayout(std::move(sorted));
    layout_ = stores_->layout.get();
    keyCount_ = static_cast<uint32_t>(layout_->keys.size());
    if (keyCount_ > INLINE_KEYS) stores_->spilled.assign(cellCount(keyCount_), 0.0);
    stores_->prevLog.assign(keyCount_, 0.0);
    stores_->stored.assign(SERIES * keyCount_, 0);
    for (auto& o : stores_->order) o.reserve(keyCount_);
}

void TWEMA::markStored(Series s, size_t slot) {
    uint8_t& flag = stores_->stored[s * keyCount_ + slot];
    if (flag) return;
    flag = 1;
    auto& order = stores_->order[s];
    order.push_back(static_cast<uint8_t>(slot));
    // diffPrevLog never stores the longest duration (it has no longer one),
    // unless that duration is given twice.
    size_t full = keyCount_;
    if (s == DIFF_PREV_LOG && !layout_->longestTwice) --full;
    if (order.size() == full) complete_ |= 1u << s;
}

std::optional<double> TWEMA::at(Series s, int duration) const {
    const auto& keys = layout_->keys;
    // Every key of a complete series is stored (diffPrevLog may lack the longest).
    const bool all = s != DIFF_PREV_LOG && (complete_ & (1u << s));
    for (size_t i = 0; i < keyCount_; ++i)
        if (keys[i] == duration) {
            if (!all && !stores_->stored[s * keyCount_ + i]) return std::nullopt;
            return value(s, i);
        }
    return std::nullopt;
}

double TWEMA::value(Series s, size_t slot) const {
    if (s == DIFF_PREV_LOG) return prevLog(slot);
    if (s != EMAS && slot == 0) {
        const auto [vwapScore, prevScore] = scores();
        return s == VWAP_SCORE_EMA ? vwapScore : prevScore;
    }
    return cell(s, slot);
}

std::pair<double, double> TWEMA::scores() const {
    // walkDiffs without its stores; steadyDiffs does the same arithmetic in
    // the same order, so either update's scores come out bit for bit.
    const double ref = reference();
    return diffScores(*layout_, cells(), ref, ref == 0 ? 1 : ref, [](size_t, double) {});
}

double TWEMA::prevLog(size_t slot) const {
    // Derived only for distinct durations (slot i is position i), never the longest.
    if (prevLogLive_ && slot + 1 < keyCount_) {
        const double* e = cells();  // the EMAS row
        return 100 * ((e[slot] - e[slot + 1]) / e[slot + 1]);
    }
    return stores_->prevLog[slot];
}

void TWEMA::keepPrevLog() {
    for (size_t i = 0; i + 1 < keyCount_; ++i) stores_->prevLog[i] = prevLog(i);
    prevLogLive_ = false;
}

double TWEMA::reference() const {
    const Layout& l = *layout_;
    return cell(EMAS, l.slot[l.durations.size() - 1]);
}

std::optional<double> TWEMA::diffVWAPAt(int d) const {
    if (!hasDiffs_) return std::nullopt;
    auto v = at(EMAS, d);
    if (!v) return std::nullopt;
    return *v - reference();
}

std::optional<double> TWEMA::diffVWAPLogAt(int d) const {
    if (!hasDiffs_) return std::nullopt;
    auto v = at(EMAS, d);
    if (!v) return std::nullopt;
    const double ref = reference();
    return 100 * ((*v - ref) / (ref == 0 ? 1 : ref));
}

DurationMap TWEMA::diffVWAP() const {
    DurationMap m;
    if (!hasDiffs_) return m;
    const double ref = reference();
    for (uint8_t slot : stores_->order[EMAS]) m.set(layout_->keys[slot], cell(EMAS, slot) - ref);
    return m;
}

DurationMap TWEMA::diffVWAPLog() const {
    DurationMap m;
    if (!hasDiffs_) return m;
    const double ref = reference();
    const double div = ref == 0 ? 1 : ref;
    for (uint8_t slot : stores_->order[EMAS])
        m.set(layout_->keys[slot], 100 * ((cell(EMAS, slot) - ref) / div));
    return m;
}

DurationMap TWEMA::map(Series s) const {
    DurationMap m;
    for (uint8_t slot : stores_->order[s]) m.set(layout_->keys[slot], value(s, slot));
    return m;
}

std::optional<double> TWEMA::get(int duration, std::optional<double> fallback) const {
    auto v = at(EMAS, duration);
    return v ? v : fallback;
}

const std::vector<double>& TWEMA::alphas(double dt) const {
    // The quotes of one update share their dt, and so every set of a quote its
    // weights: remember the last computation per thread.
    struct Memo {
        std::shared_ptr<const Layout> layout;  // held, so its address is not reused
        double dt = 0;
        std::vector<double> alpha;
    };
    thread_local Memo memo;
    const Layout* l = layout_;
    if (memo.layout.get() != l || memo.dt != dt) {
        if (memo.layout.get() != l) memo.layout = stores_->layout;
        memo.alpha.assign(l->durations.size(), 0.0);
        for (size_t i = 1; i < l->durations.size(); ++i)
            memo.alpha[i] = 1 - std::exp(-dt / l->durations[i]);
        memo.dt = dt;
    }
    return memo.alpha;
}

void TWEMA::update(double new_value, double timestamp) {
    // NaN is how an absent value arrives; taking one would poison every average.
    if (std::isnan(new_value)) return;
    const Layout& l = *layout_;
    const size_t n = l.durations.size();
    if (last_update_ == 0) {
        last_update_ = timestamp;
        for (size_t i = 0; i < n; ++i) store(EMAS, l.slot[i], new_value);
        return;
    }
    const double dt = timestamp - last_update_;
    last_update_ = timestamp;
    if (resting_ && std::bit_cast<uint64_t>(new_value) == std::bit_cast<uint64_t>(restValue_) &&
        staysAtRest(dt))
        return;
    const std::vector<double>& alpha = alphas(dt);

    double* emas = &cell(EMAS, 0);  // the row, found once: the loops stay free of the lookup
    double ref = 0;
    if (prevLogLive_) {
        // Distinct durations: slot i is position i.
        double next[256];
        bool zero = false;
        for (size_t i = 1; i < n; ++i) {
            next[i] = alpha[i] * new_value + (1 - alpha[i]) * emas[i];
            zero |= next[i] == 0;
        }
        // An entry whose longer average turns 0 keeps its value (see steadyDiffs):
        // keep the derived entries while the averages they follow are still there.
        if (zero) keepPrevLog();
        emas[0] = new_value;
        std::copy(next + 1, next + n, emas + 1);
        ref = next[n - 1];
    } else {
        store(EMAS, l.slot[0], new_value);
        for (size_t i = 1; i < n; ++i) {
            const size_t s = l.slot[i];
            ref = alpha[i] * new_value + (1 - alpha[i]) * emas[s];
            emas[s] = ref;
        }
    }

    const double refDiv = ref == 0 ? 1 : ref;
    hasDiffs_ = true;
    const auto [vwapScore, prevScore] = l.distinct && (complete_ & (1u << DIFF_PREV_LOG))
                                            ? steadyDiffs(ref, refDiv)
                                            : walkDiffs(ref, refDiv);
    updateDiffEMAs(dt, vwapScore, prevScore);
    resting_ = restsAfter(new_value);
    if (resting_) restValue_ = new_value;
}

// A series that has held one value for a while (a stock's placeholder greeks,
// a rate the broker has not changed) has every average at that value and every
// difference and score at 0: as long as the value blends back to itself at
// each duration, an update of it changes only the time.
bool TWEMA::restsAfter(double v) const {
    constexpr uint8_t settled = 1u << EMAS | 1u << VWAP_SCORE_EMA | 1u << PREV_SCORE_EMA;
    if ((complete_ & settled) != settled) return false;
    const uint64_t bits = std::bit_cast<uint64_t>(v);
    // At +0 the averages are 0, so the diffPrevLog entries are kept, not derived;
    // any other value rests only on the steady path, which derives them.
    if (prevLogLive_ == (bits == 0)) return false;
    const double* c = cells();
    for (size_t i = 0; i < keyCount_; ++i)
        if (std::bit_cast<uint64_t>(c[i]) != bits) return false;
    return allPositiveZero(c + keyCount_, cellCount(keyCount_) - keyCount_);
}

bool TWEMA::staysAtRest(double dt) const {
    // Every average, difference and score of +0 stays +0 for any step forward.
    if (std::bit_cast<uint64_t>(restValue_) == 0) return dt >= 0;
    // Otherwise the update's own blends (slot i is position i on the steady
    // path): the value into each average, and a score of +0 into each score average.
    const std::vector<double>& alpha = alphas(dt);
    const double v = restValue_;
    const uint64_t bits = std::bit_cast<uint64_t>(v);
    for (size_t i = 1; i < layout_->durations.size(); ++i) {
        const double a = alpha[i];
        if (std::bit_cast<uint64_t>(a * v + (1 - a) * v) != bits ||
            std::bit_cast<uint64_t>(a * 0.0 + (1 - a) * 0.0) != 0)
            return false;
    }
    return true;
}

void TWEMA::prefetch(bool withCells) const {
    util::prefetchBytes(this, cells_);
    if (withCells) util::prefetchBytes(cells_, cells_ + std::size(cells_));
}

std::pair<double, double> TWEMA::walkDiffs(double ref, double refDiv) {
    return diffScores(*layout_, &cell(EMAS, 0), ref, refDiv,
                      [this](size_t slot, double q) { store(DIFF_PREV_LOG, slot, q); });
}

// The differences once every key is stored and the durations are distinct
// (slot i is position i): the same arithmetic, two lanes at a time, since the
// divisions dominate an update. Sums keep their order.
std::pair<double, double> TWEMA::steadyDiffs(double ref, double refDiv) {
    using v2 = double __attribute__((vector_size(16)));
    const Layout& l = *layout_;
    const size_t n = l.durations.size();
    const double* e = &cell(EMAS, 0);
    double dl[256];  // distinct durations are at most 255
    const v2 refv = {ref, ref}, divv = {refDiv, refDiv}, hundred = {100, 100};
    size_t i = 0;
    for (; i + 2 <= n; i += 2) {
        v2 x;
        std::memcpy(&x, e + i, sizeof x);
        const v2 g = hundred * ((x - refv) / divv);
        std::memcpy(dl + i, &g, sizeof g);
    }
    for (; i < n; ++i) dl[i] = 100 * ((e[i] - ref) / refDiv);
    double vwapScore = 0.0;
    for (i = 1; i < n; ++i) vwapScore += l.invK[i] * dl[i];

    // With no zero average above duration 0, each entry compares with the next
    // longer duration; otherwise the zero-skipping walk decides.
    bool zero = false;
    for (i = 1; i < n; ++i) zero |= e[i] == 0;
    double prevScore = 0.0;
    if (!zero) {
        // Each entry follows from the averages: derived when read, not stored.
        double dp[256];
        const size_t m = n - 1;  // entries 0 .. n-2
        for (i = 0; i + 2 <= m; i += 2) {
            v2 h, p;
            std::memcpy(&h, e + i, sizeof h);
            std::memcpy(&p, e + i + 1, sizeof p);
            const v2 q = hundred * ((h - p) / p);
            std::memcpy(dp + i, &q, sizeof q);
        }
        for (; i < m; ++i) dp[i] = 100 * ((e[i] - e[i + 1]) / e[i + 1]);
        for (i = m; i-- > 1;) prevScore += l.invK[i] * dp[i];
        prevLogLive_ = true;
    } else {
        double prev = 0.0;
        for (i = n; i-- > 0;) {
            const double h = e[i];
            if (prev == 0) {
                prev = h;
                continue;
            }
            const double q = 100 * ((h - prev) / prev);
            prev = h;
            store(DIFF_PREV_LOG, i, q);
            if (i > 0) prevScore += l.invK[i] * q;
        }
    }
    return {vwapScore, prevScore};
}

void TWEMA::updateDiffEMAs(double time_diff, double sv, double sp) {
    const Layout& l = *layout_;
    const size_t n = l.durations.size();
    if (!(complete_ & (1u << PREV_SCORE_EMA)) && stores_->order[PREV_SCORE_EMA].empty()) {
        for (size_t i = 0; i < n; ++i) {
            store(PREV_SCORE_EMA, l.slot[i], sp);
            store(VWAP_SCORE_EMA, l.slot[i], sv);
        }
        return;
    }
    const std::vector<double>& alpha = alphas(time_diff);
    // Slot 0 (duration 0) holds the latest scores themselves, derived when read.
    double* prevRow = &cell(PREV_SCORE_EMA, 0);
    double* vwapRow = &cell(VWAP_SCORE_EMA, 0);
    if (l.distinct) {  // slot i is position i, and only position 0 is duration 0
        for (size_t i = 1; i < n; ++i) prevRow[i] = alpha[i] * sp + (1 - alpha[i]) * prevRow[i];
        for (size_t i = 1; i < n; ++i) vwapRow[i] = alpha[i] * sv + (1 - alpha[i]) * vwapRow[i];
        return;
    }
    for (size_t i = 1; i < n; ++i) {
        if (l.slot[i] == 0) continue;
        double& c = prevRow[l.slot[i]];
        c = alpha[i] * sp + (1 - alpha[i]) * c;
    }
    for (size_t i = 1; i < n; ++i) {
        if (l.slot[i] == 0) continue;
        double& c = vwapRow[l.slot[i]];
        c = alpha[i] * sv + (1 - alpha[i]) * c;
    }
}

}  // namespace kx::app::quote
