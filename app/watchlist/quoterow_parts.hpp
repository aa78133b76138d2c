#pragma once
// The values the common part of a toolbar row hands to the row kinds.

#include <optional>
#include <string>
#include <utility>

#include "app/instruments/instruments.hpp"
#include "app/quote/ticker.hpp"
#include "app/watchlist/quoterow.hpp"

namespace kx::app::watchlist::detail {

using Maybe = std::optional<double>;

struct RowValues {
    const quote::ITicker& c;
    const RowContext& ctx;
    QuoteKey ls = {};
    int decimals = 2;
    double bid = 0, ask = 0, close = 0, usePrice = 0, high = 0, low = 0;  // NaN when absent
    std::optional<std::string> agoLastTrade = std::nullopt;
    std::string ago = {};
    Maybe percentVWAP = {}, amtVWAP = {}, percentUnderHigh = {}, amtHigh = {},
          percentUpFromLow = {}, amtLow = {}, percentUpFromClose = {}, amtClose = {};
    std::string b_s = {}, a_s = {};
    // Option kinds only.
    double mark = 0, e100 = 0, e300 = 0;
    std::string trend = {};
    Maybe bighigh = {}, biglow = {}, bigclose = {};
    Maybe iv = {}, delta = {}, underlyingStrikeDifference = {};
    double und = std::nan("");  // NaN without model greeks or without their underlying
    double legsAdjust = 1.0;
};

// Absent or zero becomes NaN.
inline double nz(double v) {
    return std::isnan(v) || v == 0 ? std::nan("") : v;
}
inline double nz(const Maybe& v) {
    return v ? nz(*v) : std::nan("");
}
inline bool present(double v) {
    return !std::isnan(v) && v != 0;
}

std::string formatNum(double v, const std::string& spec);
std::string spaces(size_t n);
// The high, low or close column of an option-kind row: coloured percent and amount.
std::pair<std::string, std::string> rangeColumn(const Maybe& pct, const Maybe& amt, double pctLimit,
                                                double amtLimit);

std::string stockRow(const RowValues& v);
std::optional<std::string> optionRow(const RowValues& v);
std::string spreadRow(RowValues& v);

}  // namespace kx::app::watchlist::detail
