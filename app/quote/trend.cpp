/*
 * Measures how far the first row's value stands above or below the other rows' values, and puts
 * the result into words. The analysis gathers one change per usable row, in label order, then
 * derives the metrics and three signs from that one list. That order matters: the short and medium
 * signs average only its leading entries, and the slope runs along it. The summary runs the
 * analysis with default periods and maps its numbers to phrases, so the analysis's errors pass
 * through it.
 */
#include "app/quote/trend.hpp"

#include <cmath>

#include <fmt/format.h>

#include "util/error.hpp"

namespace kx::app::quote {
namespace {

// Averages the first n entries; n must be between 1 and v.size(), as 0 would divide by zero.
double mean(const std::vector<double>& v, size_t n) {
    double s = 0;
    for (size_t i = 0; i < n; ++i) s += v[i];
    return s / n;
}

// +1 or -1 by the sign bit alone: +0 gives +1, -0 gives -1.
double signOf(double v) {
    return std::copysign(1.0, v);
}

double sgn(double v) {
    return v > 0 ? 1 : v < 0 ? -1 : 0;
}

}  // namespace

TrendAnalysis analyze_trend_strength(const ScoreTable& df, const std::string& ema_col,
                                     const std::optional<std::vector<int>>& periods) {
    size_t col = df.columnIndex(ema_col);
    // Must precede the label range below, which steps past the first row.
    if (df.rows.empty()) throw util::Error("trend analysis needs at least one row");
    std::vector<int> labels =
        periods ? *periods : std::vector<int>(df.rows.begin() + 1, df.rows.end());
    double current = df.cells[0][col];
    if (std::isnan(current)) throw util::Error("trend analysis: the first row has no value");

    TrendAnalysis out;
    std::vector<double> c;
    for (int p : labels) {
        auto row = df.rowIndex(p);
        if (!row) throw util::Error(fmt::format("trend analysis: no row for period {}", p));
        double v = df.cells[*row][col];
        // Skipped periods leave no gap: later changes move up a position in the slope and the
        // leading averages.
        if (std::isnan(v)) continue;
        double change = current - v;
        out.changes.emplace_back(p, TrendChange{change, change / v * 100});
        c.push_back(change);
    }
    size_t n = c.size();
    if (n == 0) throw util::Error("trend analysis: no period has a value");

    double m = mean(c, n);
    size_t agree = 0;
    // A zero change agrees only with a zero mean. Changes 2, 1, -1, 0.5 average 0.625, so three of
    // four agree: 75 percent.
    for (double x : c) agree += sgn(x) == sgn(m);
    double slope = 0;
    if (n > 1) {
        // x is the position in the list, not the period's length: changes 3, 2, 1 give -2 / 2 =
        // -1.
        double xm = (n - 1) / 2.0, num = 0, den = 0;
        for (size_t i = 0; i < n; ++i) {
            num += (i - xm) * (c[i] - m);
            den += (i - xm) * (i - xm);
        }
        slope = num / den;
    }
    out.metrics = {m > 0 ? "UP" : "DOWN", std::fabs(m), 100.0 * agree / n, slope};

    double recent = signOf(mean(c, std::min<size_t>(3, n)));
    double overall = signOf(m);
    // Halving rounds down, so five changes use the first two.
    double medium = n / 2 > 0 ? signOf(mean(c, n / 2)) : overall;
    out.components = {recent, medium, overall};
    // Changes -1, -1, -1, 10 give a negative recent and positive overall sign: TURNING DOWN.
    if (recent > 0)
        out.trend_phase = overall > 0 ? "STRONGLY UP" : "TURNING UP";
    else
        out.trend_phase = overall < 0 ? "STRONGLY DOWN" : "TURNING DOWN";
    return out;
}

std::string generate_trend_summary(const ScoreTable& df, const std::string& ema_col) {
    auto a = analyze_trend_strength(df, ema_col);
    const auto& m = a.metrics;
    // Limits are strict and in the column's own units, not percent: exactly 1 is moderate.
    const char* strength = m.strength > 1 ? "strong" : m.strength > 0.5 ? "moderate" : "weak";
    const char* consistency = m.consistency > 80   ? "consistent"
                              : m.consistency > 60 ? "moderately consistent"
                                                   : "inconsistent";
    const char* accel = m.acceleration > 0.1    ? "accelerating"
                        : m.acceleration < -0.1 ? "decelerating"
                                                : "steady";
    const auto& k = a.components;
    std::vector<std::string> phrases;
    // Upward phrases come first, whatever their term.
    if (k.short_term > 0) phrases.push_back("short-term upward");
    if (k.medium_term > 0) phrases.push_back("medium-term upward");
    if (k.long_term > 0) phrases.push_back("long-term upward");
    if (k.short_term < 0) phrases.push_back("short-term downward");
    if (k.medium_term < 0) phrases.push_back("medium-term downward");
    if (k.long_term < 0) phrases.push_back("long-term downward");
    return fmt::format(
        "The trend is currently in a {} phase with {} momentum. The movement is {} across "
        "timeframes and is {}. The trend shows {} movement.",
        a.trend_phase, strength, consistency, accel, fmt::join(phrases, ", "));
}

}  // namespace kx::app::quote
