#include "app/quote/twema.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "util/error.hpp"

namespace kx::app::quote {

const std::vector<int>& TWEMA::defaultDurations() {
    static const std::vector<int> d = {
        0, 15, 30, 60, 120, 180, 300, 900, 1800, 3900, RTH_EMA_SECONDS};
    return d;
}

TWEMA::TWEMA(std::vector<int> durations)
    : durations_(std::move(durations)), cachedDt_(std::numeric_limits<double>::quiet_NaN()) {
    std::sort(durations_.begin(), durations_.end());
    if (durations_.size() < 2 || durations_.front() != 0)
        throw util::Error("TWEMA durations need at least two values, the smallest 0");
    std::vector<int> keys;
    for (int d : durations_) {
        auto at = std::find(keys.begin(), keys.end(), d);
        slot_.push_back(at - keys.begin());
        if (at == keys.end()) keys.push_back(d);
    }
    alpha_.assign(durations_.size(), 0.0);
    for (DurationMap* m : {&emas_, &diffVWAP_, &diffVWAPLog_, &diffPrevLog_, &diffVWAPLogScoreEMA_,
                           &diffPrevLogScoreEMA_})
        *m = DurationMap(keys.size());
}

std::optional<double> TWEMA::get(int duration, std::optional<double> fallback) const {
    auto v = emas_.get(duration);
    return v ? v : fallback;
}

void TWEMA::computeAlphas(double dt) {
    if (dt == cachedDt_) return;  // the quotes of one update share their dt
    cachedDt_ = dt;
    for (size_t i = 1; i < durations_.size(); ++i) alpha_[i] = 1 - std::exp(-dt / durations_[i]);
}

void TWEMA::update(double new_value, double timestamp) {
    // NaN is how an absent value arrives; taking one would poison every average.
    if (std::isnan(new_value)) return;
    const size_t n = durations_.size();
    if (last_update_ == 0) {
        last_update_ = timestamp;
        for (size_t i = 0; i < n; ++i) emas_.setSlot(slot_[i], durations_[i], new_value);
        return;
    }
    double dt = timestamp - last_update_;
    last_update_ = timestamp;
    computeAlphas(dt);

    emas_.setSlot(slot_[0], 0, new_value);
    double ref = 0;
    for (size_t i = 1; i < n; ++i) {
        double a = alpha_[i];
        ref = a * new_value + (1 - a) * emas_.atSlot(slot_[i]);
        emas_.setSlot(slot_[i], durations_[i], ref);
    }

    double refDiv = ref == 0 ? 1 : ref;
    diffVWAPLogScore_ = 0.0;
    for (size_t i = 0; i < n; ++i) {
        int k = durations_[i];
        double v = emas_.atSlot(slot_[i]);
        double log = 100 * ((v - ref) / refDiv);
        diffVWAP_.setSlot(slot_[i], k, v - ref);
        diffVWAPLog_.setSlot(slot_[i], k, log);
        if (k > 0) diffVWAPLogScore_ += (1.0 / k) * log;
    }

    diffPrevLogScore_ = 0.0;
    double prev = 0.0;
    for (size_t i = n; i-- > 0;) {
        int k = durations_[i];
        double h = emas_.atSlot(slot_[i]);
        if (prev == 0) {
            prev = h;
            continue;
        }
        double q = 100 * ((h - prev) / prev);
        prev = h;
        diffPrevLog_.setSlot(slot_[i], k, q);
        if (k > 0) diffPrevLogScore_ += (1.0 / k) * q;
    }

    updateDiffEMAs(dt);
}

void TWEMA::updateDiffEMAs(double time_diff) {
    const size_t n = durations_.size();
    double sp = diffPrevLogScore_;
    double sv = diffVWAPLogScore_;
    if (diffPrevLogScoreEMA_.empty()) {
        for (size_t i = 0; i < n; ++i) {
            diffPrevLogScoreEMA_.setSlot(slot_[i], durations_[i], sp);
            diffVWAPLogScoreEMA_.setSlot(slot_[i], durations_[i], sv);
        }
        return;
    }
    computeAlphas(time_diff);
    for (size_t i = 1; i < n; ++i) {
        double a = alpha_[i];
        diffPrevLogScoreEMA_.setSlot(slot_[i], durations_[i],
                                     a * sp + (1 - a) * diffPrevLogScoreEMA_.atSlot(slot_[i]));
    }
    for (size_t i = 1; i < n; ++i) {
        double a = alpha_[i];
        diffVWAPLogScoreEMA_.setSlot(slot_[i], durations_[i],
                                     a * sv + (1 - a) * diffVWAPLogScoreEMA_.atSlot(slot_[i]));
    }
    diffPrevLogScoreEMA_.setSlot(slot_[0], 0, sp);
    diffVWAPLogScoreEMA_.setSlot(slot_[0], 0, sv);
}

}  // namespace kx::app::quote
