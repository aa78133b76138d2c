#pragma once
// The positions view's table: its columns, the sort, the "Total" row with the
// percent gain and cost weights, and the display texts.

#include <optional>
#include <string>
#include <vector>

#include "util/dispatch.hpp"
#include "util/frame.hpp"

namespace kx::app::cmds::portfolio {

// The 24 position columns in order ("w%" is added by totalFrame).
const std::vector<std::string>& positionColumns();

// Rows (column -> number or text; absent or null for an empty cell) as a table
// sorted by "date", "sym", "PC", "strike" (empty cells last, ties in given order),
// labelled 0, 1, 2...
util::Frame positionFrame(const std::vector<util::json>& rows);

// `df` with the "Total" row, the "w%" weights and the display texts; nothing when
// `df` has no row. With `costPrice` the "Total" row also sums "averageCost" and
// "marketPrice".
std::optional<util::Frame> totalFrame(util::Frame df, bool costPrice = false);

}  // namespace kx::app::cmds::portfolio
