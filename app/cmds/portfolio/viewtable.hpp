#pragma once
// Tables shared by the portfolio views: a row appended to a table by column name,
// a table turned into one record per row, cells read as numbers and compared.

#include <string>
#include <vector>

#include "util/dispatch.hpp"
#include "util/frame.hpp"

namespace kx::app::cmds::portfolio {

// `df` with one more row labelled `name` at its end: cells from `val` by column
// name, null where `val` has none; columns only `val` has are appended (null in the
// earlier rows).
util::Frame addRowSafe(const util::Frame& df, const std::string& name, const util::json& val);

// One mapping per row, in row order, from column name to cell; labels left out.
util::json records(const util::Frame& df);

// A cell as a number: numbers as they are, anything else (null, texts) NaN.
double num(const util::json& cell);

// Null, NaN or an empty text.
bool emptyCell(const util::json& cell);

// The sort order of two cells of one column: -1, 0 or 1. Empty cells come after
// every value; numbers compare by value, anything else by its text (JSON text for
// what is not a string) in byte order.
int compareCells(const util::json& a, const util::json& b);

// The sum of `values` in decimal arithmetic wide enough for any account (money and
// quantities); NaN values are skipped, infinities added as they are.
double exactSum(const std::vector<double>& values);

// `v` rounded to `places` decimals, ties to even.
double roundTo(double v, int places);

// A mapping as an indented multi-line text for the log.
std::string pretty(const util::json& value);

}  // namespace kx::app::cmds::portfolio
