#pragma once
// Trend judgement from a table of averages by period (the score table's `ema`
// column, say): the first row is the current value, every other row a period.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/quote/score_table.hpp"

namespace kx::app::quote {

struct TrendChange {
    double change;      // current value minus the period's value
    double pct_change;  // change in percent of the period's value
};

struct TrendAnalysis {
    std::string trend_phase;  // STRONGLY UP / STRONGLY DOWN / TURNING UP / TURNING DOWN
    struct Metrics {
        std::string direction;  // UP / DOWN
        double strength;        // |mean change|
        double consistency;     // percent of changes with the mean's sign
        double acceleration;    // least-squares slope of the changes, per period
    } metrics;
    struct Components {
        double short_term;  // +1 / -1
        double medium_term;
        double long_term;
    } components;
    std::vector<std::pair<int, TrendChange>> changes;  // in the order examined
};

// `periods` defaults to every row label after the first. Throws util::Error for
// a period that is not a row label, when no period has a value, or when the
// first row has none. With one usable period the acceleration is 0 and the
// medium-term component follows the overall sign.
TrendAnalysis analyze_trend_strength(const ScoreTable& df, const std::string& ema_col = "ema",
                                     const std::optional<std::vector<int>>& periods = std::nullopt);

// Three sentences describing analyze_trend_strength(df, ema_col).
std::string generate_trend_summary(const ScoreTable& df, const std::string& ema_col = "ema");

}  // namespace kx::app::quote
