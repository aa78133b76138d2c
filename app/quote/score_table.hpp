#pragma once
// A table of doubles with named columns and integer row labels (durations);
// an empty cell holds NaN.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx::app::quote {

struct ScoreTable {
    std::vector<std::string> columns;
    std::vector<int> rows;                   // labels, in table order
    std::vector<std::vector<double>> cells;  // cells[row][column]

    // Index of a column; util::Error when there is none of that name.
    size_t columnIndex(std::string_view name) const;
    // Index of a row label, or absent.
    std::optional<size_t> rowIndex(int label) const;
    // The cell's value; absent when the cell is empty or the row is missing.
    std::optional<double> at(int row, std::string_view column) const;
};

}  // namespace kx::app::quote
