// The score views of a TWEMA and the table they fill.

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "app/quote/twema.hpp"
#include "util/error.hpp"

namespace kx::app::quote {
namespace {

constexpr double kEmpty = std::numeric_limits<double>::quiet_NaN();

// Nearest multiple of 10^-digits, exact halves to even.
double roundTo(double v, int digits) {
    double scale = std::pow(10.0, digits);
    // The half-to-even rule comes from the default floating-point rounding mode, which nearbyint
    // obeys: 0.125 to 2 digits scales to 12.5, rounds to 12 and gives 0.12.
    return std::nearbyint(v * scale) / scale;
}

}  // namespace

// Divides the values by their root mean square, so that their relative sizes matter. With epsilon
// left aside, {1, 7} has a root mean square of 5 and becomes {0.2, 1.4}; a positive epsilon keeps
// an all-zero input from dividing by zero.
std::vector<double> rmsnorm(const std::vector<double>& x, double epsilon) {
    if (x.empty()) return {};
    double sq = 0;
    for (double v : x) sq += v * v;
    double div = std::sqrt(sq / x.size()) + epsilon;
    std::vector<double> out;
    out.reserve(x.size());
    for (double v : x) out.push_back(v / div);
    return out;
}

DurationMap TWEMA::rms() const {
    return rmsScores(emas());
}

// A score is the shortest average minus this one, divided by the root mean square of the selected
// averages, so it is positive when the shortest lies above. With averages 7 at 30 seconds and 1 at
// 60, the score at 60 is about (7 - 1) / 5 = 1.2, and at 30 it is 0.
DurationMap rmsScores(const DurationMap& emas) {
    std::vector<DurationMap::Entry> byLongest(emas.begin(), emas.end());
    std::stable_sort(byLongest.begin(), byLongest.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    DurationMap out;
    for (size_t i = 0; i < byLongest.size(); ++i) {
        // The entries of durations at most this one: this one first, the shortest last.
        std::vector<double> selected;
        for (size_t j = i; j < byLongest.size(); ++j) selected.push_back(byLongest[j].second);
        double score = 0;
        if (selected.size() > 1) {
            // One NaN average makes the whole divisor NaN, and with it this score.
            auto norm = rmsnorm(selected);
            score = norm.back() - norm.front();
        }
        out.set(byLongest[i].first, score);
    }
    return out;
}

ScoreTable TWEMA::logScoreFrame(int digits) const {
    struct Column {
        const char* name;
        std::vector<DurationMap::Entry> values;
    };
    auto transformed = [](const DurationMap& m, auto f) {
        std::vector<DurationMap::Entry> out;
        for (const auto& [k, v] : m) out.emplace_back(k, f(v));
        return out;
    };
    auto round4 = [](double v) { return roundTo(v, 4); };
    auto roundDigits = [digits](double v) { return roundTo(v, digits); };
    auto times1000 = [](double v) { return v * 1000; };

    auto prevlog = transformed(diffPrevLog(), round4);
    // prevlog is the first column, so its reversed order decides the leading rows; later columns
    // only append durations not seen yet.
    std::reverse(prevlog.begin(), prevlog.end());
    std::vector<Column> cols = {
        {"prevlog", prevlog},
        {"prevscore", transformed(diffPrevLogScoreEMA(), times1000)},
        {"vwaplog", transformed(diffVWAPLog(), round4)},
        {"vwapscore", transformed(diffVWAPLogScoreEMA(), times1000)},
        {"ema", transformed(emas(), roundDigits)},
        {"vwapdiff", transformed(diffVWAP(), roundDigits)},
        {"rms", transformed(rms(), [](double v) { return roundTo(v, 6); })},
    };

    ScoreTable table;
    for (const auto& c : cols) {
        table.columns.push_back(c.name);
        for (const auto& e : c.values)
            if (!table.rowIndex(e.first)) table.rows.push_back(e.first);
    }
    // The rows must be complete before the cells are sized. The pass below can then dereference
    // rowIndex() unchecked, because each key was added above.
    table.cells.assign(table.rows.size(), std::vector<double>(cols.size(), kEmpty));
    for (size_t c = 0; c < cols.size(); ++c)
        for (const auto& [k, v] : cols[c].values) table.cells[*table.rowIndex(k)][c] = v;
    return table;
}

size_t ScoreTable::columnIndex(std::string_view name) const {
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i] == name) return i;
    throw util::Error("no column named " + std::string(name));
}

std::optional<size_t> ScoreTable::rowIndex(int label) const {
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i] == label) return i;
    return std::nullopt;
}

std::optional<double> ScoreTable::at(int row, std::string_view column) const {
    // Looked up first, so an unknown column throws even when the row is missing too.
    size_t c = columnIndex(column);
    auto r = rowIndex(row);
    // A NaN that was computed reads the same as a cell that was never filled.
    if (!r || std::isnan(cells[*r][c])) return std::nullopt;
    return cells[*r][c];
}

}  // namespace kx::app::quote
