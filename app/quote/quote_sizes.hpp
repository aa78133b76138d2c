#pragma once
// The bid/ask snapshot of a live quote. NaN marks an absent value.

#include <cmath>

#include "app/helpers/settings.hpp"  // PercentAmount

namespace kx::app::quote {

struct QuoteSizes {
    double bid;
    double ask;
    double bidSize;
    double askSize;
    double last;
    double close;

    // The midpoint when both sides are there (0 counts), else the ask, else the
    // last price (so a quote with only a bid reports its last price).
    double current() const {
        if (!std::isnan(bid) && !std::isnan(ask)) return (bid + ask) / 2;
        if (!std::isnan(ask)) return ask;
        return last;
    }
};

// Neither absent (NaN) nor zero.
inline bool present(double v) {
    return !std::isnan(v) && v != 0;
}

}  // namespace kx::app::quote
