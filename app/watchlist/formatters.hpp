#pragma once
// The toolbar's fixed-width number texts and its percent colour scale.
//
// Absent values are NaN (the broker layer's ABSENT). Widths are minimums: a
// wider text is never cut. Colour tags are toolbar markup:
// "<aaa bg='COLOUR'>text</aaa>".

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace kx::app::watchlist {

// An account value: ">10,.2f", or ">10,.0f" above 999999.99; absent or 0 prints 0.00.
std::string fmtPrice2(double n);
// A bid-ask spread: below 1000 ">6.{digits}f", else (and NaN) ">6,.0f".
std::string fmtEquitySpread(double n, int digits = 2);
// A text spread value, right-aligned in 5.
std::string fmtEquitySpread(std::string_view n);
// An option price: ">5,.{digits}f"; absent or 0 prints "nan".
std::string fmtPriceOpt(double n, int digits = 2);

// `x` rounded to `digits` decimals, ties to even on the exact binary value.
double roundTo(double x, int digits);

inline constexpr int COLOR_COUNT = 50;
extern const std::array<std::string_view, COLOR_COUNT> MONEY_COLORS;
// The bucket bounds of percent changes.
extern const std::vector<double> PCT_COLOR_RANGES;

// The colour of `n` among ascending bucket bounds: "ansibrightblue" from 0.98
// up, else the MONEY_COLORS entry of the first bound not below `n`, else the last.
std::string_view colorFor(double n, const std::vector<double>& colorRanges);
// `vals` in the colour tag of `n`; unchanged when `n` is 0 or NaN.
std::string mkcolor(double n, const std::string& vals, const std::vector<double>& colorRanges);
std::vector<std::string> mkcolor(double n, const std::vector<std::string>& vals,
                                 const std::vector<double>& colorRanges);
std::string mkPctColor(double a, const std::string& b);
std::vector<std::string> mkPctColor(double a, const std::vector<std::string>& b);

}  // namespace kx::app::watchlist
