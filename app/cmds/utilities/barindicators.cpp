/*
 * Derives indicator columns from price columns and turns table rows into alert levels. The result
 * columns line up row by row with their input, and a row that cannot be computed stays missing
 * instead of becoming zero. atr() builds true ranges and smooths them with wwma(), while the
 * moving mean, z-score and bands all draw on windows(), so they agree on which rows are complete.
 * LevelBuilder works separately: it reads named values of one row and appends to its levels list,
 * so repeated calls accumulate.
 */
#include "app/cmds/utilities/barindicators.hpp"

#include <algorithm>
#include <cmath>

#include "app/helpers/money.hpp"
#include "util/error.hpp"
#include "util/numfmt.hpp"

namespace kx::app::cmds::utilities {

Column wwma(const Column& values, int n) {
    // A length of zero would divide by zero in alpha, so it is refused before any work.
    if (n <= 0) throw util::Error("wwma needs a positive length");
    const double alpha = 1.0 / n;
    Column out(values.size());
    std::optional<double> avg;
    int seen = 0;
    for (size_t i = 0; i < values.size(); ++i) {
        if (values[i]) {
            // The first present value seeds the average, and later ones are blended in. With n = 2
            // and values 10, 20, 30 the average runs 10, 15, 22.5, and the output is missing, 15,
            // 22.5.
            avg = avg ? (1 - alpha) * *avg + alpha * *values[i] : *values[i];
            ++seen;
        }
        // A gap neither changes the average nor counts towards n, but once n values were seen a
        // gap row still receives the last average.
        if (seen >= n) out[i] = avg;
    }
    return out;
}

Column atr(const Column& high, const Column& low, const Column& close, int n) {
    // The loop runs over the length of high, so low and close must have at least as many rows.
    Column tr(high.size());
    for (size_t i = 0; i < high.size(); ++i) {
        std::optional<double> best;
        auto consider = [&](std::optional<double> a, std::optional<double> b) {
            // A pair with a missing side is ignored, and starting from minus infinity lets the
            // first usable difference win. If no pair is usable, the row's true range stays
            // missing.
            if (a && b) best = std::max(best.value_or(-INFINITY), std::fabs(*a - *b));
        };
        consider(high[i], low[i]);
        // The first row has no previous close and uses high minus low alone. Later, high 12, low
        // 10 and previous close 7 give max(2, 5, 3) = 5.
        if (i > 0) {
            consider(high[i], close[i - 1]);
            consider(low[i], close[i - 1]);
        }
        tr[i] = best;
    }
    return wwma(tr, n);
}

namespace {

struct Window {
    double mean;
    double deviation;
};

// Mean and population deviation of the `length` values ending at each row.
std::vector<std::optional<Window>> windows(const Column& series, int length) {
    std::vector<std::optional<Window>> out(series.size());
    // This check must come before the cast: a negative length would become a huge unsigned one,
    // and zero would make len - 1 wrap around.
    if (length <= 0) return out;
    const auto len = static_cast<size_t>(length);
    // Starting at len - 1 keeps the subtraction below from going under zero. A series shorter than
    // the window never enters the loop, so its rows all stay missing.
    for (size_t i = len - 1; i < series.size(); ++i) {
        const size_t from = i + 1 - len;
        bool complete = true;
        double sum = 0;
        for (size_t j = from; j <= i && complete; ++j) {
            complete = series[j].has_value();
            if (complete) sum += *series[j];
        }
        if (!complete) continue;
        // Sums are taken afresh for each window, so rounding errors do not carry from row to row,
        // at a cost of rows times length. For 1, 2, 3 the mean is 2 and the deviation is sqrt(2 /
        // 3), about 0.816.
        double mean = sum / length;
        bool equal = true;
        double sq = 0;
        for (size_t j = from; j <= i; ++j) {
            // Rounding can make the mean of identical values differ slightly from the value, which
            // would leave a tiny false deviation; the flag catches that case.
            equal = equal && *series[j] == *series[from];
            sq += (*series[j] - mean) * (*series[j] - mean);
        }
        // Equal values: exactly that value, exactly no deviation.
        out[i] = equal ? Window{*series[from], 0.0} : Window{mean, std::sqrt(sq / length)};
    }
    return out;
}

std::string numberText(double k) {
    // Whole factors are written without a decimal part, so 2 and -2 with the prefix "bb_" give
    // "bb_2" and "bb_-2", the names LevelBuilder looks for. The 1e15 bound keeps the cast within
    // the range of long long.
    if (k == std::floor(k) && std::fabs(k) < 1e15) return std::to_string(static_cast<long long>(k));
    return util::reprDouble(k);
}

}  // namespace

Column rollingMean(const Column& series, int length) {
    Column out(series.size());
    auto w = windows(series, length);
    for (size_t i = 0; i < w.size(); ++i)
        if (w[i]) out[i] = w[i]->mean;
    return out;
}

Column bollinger_zscore(const Column& series, int length) {
    Column out(series.size());
    auto w = windows(series, length);
    for (size_t i = 0; i < w.size(); ++i) {
        if (!w[i]) continue;
        // A window exists only if its values are all present, so series[i] can be read without a
        // check. For 1, 2, 3 the last row gives (3 - 2) / 0.816, about 1.22.
        double z = (*series[i] - w[i]->mean) / w[i]->deviation;
        if (!std::isnan(z)) out[i] = z;  // 0 / 0 of an equal window is missing
    }
    return out;
}

std::vector<std::pair<std::string, Column>> bollinger_bands(const Column& series, int length,
                                                            const std::vector<double>& num_stds,
                                                            const std::string& prefix) {
    // The windows are computed once and shared by the bands; a factor of 0 yields the plain moving
    // mean.
    auto w = windows(series, length);
    std::vector<std::pair<std::string, Column>> out;
    for (double k : num_stds) {
        Column band(series.size());
        for (size_t i = 0; i < w.size(); ++i)
            if (w[i]) band[i] = w[i]->mean + w[i]->deviation * k;
        out.emplace_back(prefix + numberText(k), std::move(band));
    }
    return out;
}

std::string closeMarker(std::optional<double> close, std::optional<double> average) {
    if (close && average) {
        if (*close > *average) return "+";
        if (*close < *average) return "-";
    }
    return "=";
}

void LevelBuilder::buildLevelsFromRow(
    const std::vector<std::pair<std::string, std::optional<double>>>& row, const std::string& desc,
    bool populateSMA, bool isToday) {
    for (const auto& [name, value] : row) {
        if (!value) continue;
        for (const std::string& p : populate) {
            // This is a starts-with test, so the entry "sma" matches a column such as "sma_20".
            if (name.rfind(p, 0) != 0) continue;
            int lookback = barDiffSec;
            std::string lookbackName = convert_time(barDiffSec);
            if (auto cut = name.find('_'); cut != std::string::npos) {
                // Takes the text between the first underscore and the second, or the end of the
                // name: "sma_20" gives lookback 20 and name "20". Columns without an underscore
                // keep the bar length set above.
                std::string part = name.substr(cut + 1, name.find('_', cut + 1) - cut - 1);
                size_t used = 0;
                lookback = std::stoi(part, &used);
                // stoi stops at the first character that is not a digit, so "20x" would pass as 20
                // without this check. It runs before the filters below, so a malformed name throws
                // even where no level would be added.
                if (used != part.size()) throw util::Error("Not a whole number: " + part);
                lookbackName = part;
            }
            // Moving averages are settled before the two filters below, so they are added for
            // short bars and for today's row too, subject to populateSMA alone.
            if (p == "sma") {
                if (populateSMA) levels.emplace_back("sma", lookback, lookbackName, *value);
                continue;
            }
            // Bars shorter than 1800 contribute no levels other than moving averages. For today's
            // row, the next test lets through just the open and the entries starting with "bb".
            if (barDiffSec < 1800) continue;
            if (isToday && p != "open" && p.rfind("bb", 0) != 0) continue;
            levels.emplace_back(p + " " + desc, lookback, lookbackName, *value);
        }
    }
}

}  // namespace kx::app::cmds::utilities
