/*
 * Formats numbers as padded text for the toolbar and wraps text in colour tags picked from a
 * scale. The mkPctColor functions hand the percent bounds to mkcolor, which returns the text
 * untagged for 0 and NaN and otherwise asks colorFor for the colour.
 */
#include "app/watchlist/formatters.hpp"

#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "util/numfmt.hpp"

namespace kx::app::watchlist {

using util::formatNumber;

std::string fmtPrice2(double n) {
    // Negative zero also compares equal to 0, so it is replaced here and prints without a sign.
    if (std::isnan(n) || n == 0) n = 0;
    // Only large positive values drop their decimals; -2000000 still prints with two.
    if (n > 999999.99) return formatNumber(n, ">10,.0f");
    return formatNumber(n, ">10,.2f");
}

std::string fmtEquitySpread(double n, int digits) {
    if (n < 1000) return formatNumber(n, fmt::format(">6.{}f", digits));
    return formatNumber(n, ">6,.0f");
}

std::string fmtEquitySpread(std::string_view n) {
    return fmt::format("{:>5}", n);
}

std::string fmtPriceOpt(double n, int digits) {
    if (std::isnan(n) || n == 0) n = std::nan("");
    return formatNumber(n, fmt::format(">5,.{}f", digits));
}

// Rounds by printing and parsing back, so the stored binary value decides: 2.675 is held slightly
// below that and gives 2.67 at two digits. NaN and infinities come back untouched.
double roundTo(double x, int digits) {
    if (!std::isfinite(x)) return x;
    return std::strtod(formatNumber(x, fmt::format(".{}f", digits)).c_str(), nullptr);
}

const std::array<std::string_view, COLOR_COUNT> MONEY_COLORS = {
    "#8B0000", "#A00000", "#B50000", "#CA0000", "#DF0000", "#F00000", "#FF1500", "#FF2A00",
    "#FF4000", "#FF5500", "#FF6B00", "#FF8000", "#FF9500", "#FFAA00", "#FFBF00", "#FFD500",
    "#FFEA00", "#FFFF00", "#E5FF00", "#CCFF00", "#B3FF00", "#99FF00", "#80FF00", "#66FF00",
    "#4DFF00", "#00FF99", "#00FFB3", "#00FFCC", "#00E5B3", "#00CC99", "#00B380", "#009966",
    "#00804D", "#006633", "#004D1A", "#003300", "#002200", "#001100", "#000000", "#001100",
    "#002200", "#003300", "#004D00", "#006600", "#008000", "#009900", "#00B200", "#00CC00",
    "#00E600", "#00FF00",
};

// Must stay ascending, because colorFor stops at the first bound that is not below the value.
const std::vector<double> PCT_COLOR_RANGES = {-0.98, -0.61, -0.33, -0.13, 0,
                                              0.13,  0.33,  0.61,  0.98};

std::string_view colorFor(double n, const std::vector<double>& colorRanges) {
    if (n >= 0.98) return "ansibrightblue";
    // Spreads the bounds over the palette in whole steps: nine bounds over 50 colours give a step
    // of 5. A value of 0.2 first fits under 0.33 at index 6 and takes entry 30, #00B380. The check
    // for an empty list avoids dividing by zero.
    const size_t buckets = colorRanges.empty() ? 0 : MONEY_COLORS.size() / colorRanges.size();
    for (size_t idx = 0; idx < colorRanges.size(); ++idx)
        if (n <= colorRanges[idx]) return MONEY_COLORS[idx * buckets];
    // Reached when no bound fits: the list is empty, the value exceeds all of them, or it is NaN,
    // which fails every comparison.
    return MONEY_COLORS.back();
}

namespace {
std::string tag(std::string_view color, const std::string& text) {
    return fmt::format("<aaa bg='{}'>{}</aaa>", color, text);
}
bool uncoloured(double n) {
    return n == 0 || std::isnan(n);
}
}  // namespace

std::string mkcolor(double n, const std::string& vals, const std::vector<double>& colorRanges) {
    if (uncoloured(n)) return vals;
    return tag(colorFor(n, colorRanges), vals);
}

std::vector<std::string> mkcolor(double n, const std::vector<std::string>& vals,
                                 const std::vector<double>& colorRanges) {
    if (uncoloured(n)) return vals;
    auto color = colorFor(n, colorRanges);
    std::vector<std::string> out;
    out.reserve(vals.size());
    for (const auto& v : vals) out.push_back(tag(color, v));
    return out;
}

std::string mkPctColor(double a, const std::string& b) {
    return mkcolor(a, b, PCT_COLOR_RANGES);
}

std::vector<std::string> mkPctColor(double a, const std::vector<std::string>& b) {
    return mkcolor(a, b, PCT_COLOR_RANGES);
}

}  // namespace kx::app::watchlist
