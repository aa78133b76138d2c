#pragma once
// The indicator columns of a bar table (Wilder's average, true range, Bollinger bands
// and z-score, close-against-average markers) and the alert levels taken from its
// rows. A column is one optional value per row; an absent value is missing.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/quote/levels.hpp"

namespace kx::app::cmds::utilities {

using Column = std::vector<std::optional<double>>;

// Wilder's moving average, smoothing 1/n, started from the first present value;
// missing until n present values were seen. n > 0.
Column wwma(const Column& values, int n);
// Average true range: wwma of the true range (the largest of |high - low|,
// |high - previous close|, |low - previous close| that are present).
Column atr(const Column& high, const Column& low, const Column& close, int n = 14);
// Moving mean of `length` values (missing while the window is short or holds a gap).
Column rollingMean(const Column& series, int length);
// (value - mean) / population deviation over windows of `length`.
Column bollinger_zscore(const Column& series, int length = 20);
// mean + k * population deviation, one column per k, named prefix + the text of k.
std::vector<std::pair<std::string, Column>> bollinger_bands(
    const Column& series, int length = 20, const std::vector<double>& num_stds = {2, 0, -2},
    const std::string& prefix = "");
// "+", "-" or "=" as `close` lies above, below or on `average` (a missing one: "=").
std::string closeMarker(std::optional<double> close, std::optional<double> average);

// The level list of one bar-history run.
struct LevelBuilder {
    int barDiffSec;
    std::vector<quote::LevelLevels> levels = {};
    std::vector<std::string> populate = {"open", "high", "low",  "close", "average",
                                         "sma",  "bb_2", "bb_0", "bb_-2"};

    // Appends the levels of one table row (column name and value, in column order).
    void buildLevelsFromRow(const std::vector<std::pair<std::string, std::optional<double>>>& row,
                            const std::string& desc, bool populateSMA = true, bool isToday = false);
};

}  // namespace kx::app::cmds::utilities
