#pragma once
// Tables in the run log: a small data-frame type (an index and named columns
// of JSON cells) and printFrame, which logs one whole and unabridged at the
// FRAME level (25), wrapping wide tables into column blocks at the terminal
// width (COLUMNS, else the terminal's, else 80).

#include <cstddef>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kx::util {

struct Frame {
    std::vector<std::string> columns;
    std::vector<std::vector<nlohmann::ordered_json>> rows;  // one cell per column
    std::vector<std::string> index;                 // row labels; 0, 1, ... when empty

    size_t rowCount() const { return rows.size(); }
    // Rows [from, to), keeping their labels.
    Frame slice(size_t from, size_t to) const;
    // A header line of column names, then one line per row; columns that do
    // not fit in `width` go to further blocks, each with the index again.
    std::string render(size_t width = 80) const;
};

// COLUMNS when it holds a positive integer, else the terminal width of
// standard output, else 80.
size_t terminalWidth();

// Logs "{caption :: }Row count: N" at INFO, then the table at `level`: whole,
// or in slices of `headers` rows, each with its own header line (none for a
// negative count). A failure while writing the table (a level that is not
// registered, say) is logged as "Got excepts?" and not raised.
void printFrame(const Frame& df, const std::string& caption = "",
                std::optional<long long> headers = std::nullopt, const std::string& level = "FRAME",
                std::source_location origin = std::source_location::current());

// Registers the level "FRAME" (25).
void setupLogger();

}  // namespace kx::util
