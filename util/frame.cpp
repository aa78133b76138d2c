/*
 * Lays out a table of JSON cells as aligned text and writes it to the run log. printFrame logs the
 * row count first, then renders the frame whole or slice by slice at a width read once per call.
 * Failures in the table part are caught and logged, while one in the row count line reaches the
 * caller.
 */
#include "util/frame.hpp"

#include <algorithm>
#include <cstdlib>

#include <sys/ioctl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "util/log.hpp"

namespace kx::util {
namespace {

// Strings go out without JSON quotes. Floats bypass dump(), which would write a NaN as null.
std::string cellText(const nlohmann::ordered_json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return "None";
    if (v.is_number_float()) return fmt::format("{}", v.get<double>());
    return v.dump();
}

// Errors while writing the table are logged; exit requests and the like pass.
void gotExcepts(const std::exception& e) {
    // The record carries this function's own location, not that of printFrame's caller.
    log::write("ERROR", "Got excepts?\n" + log::describe(e),
               log::sourceOf(std::source_location::current()));
}

}  // namespace

Frame Frame::slice(size_t from, size_t to) const {
    Frame out{columns, {}, {}};
    to = std::min(to, rows.size());
    for (size_t i = from; i < to; ++i) {
        out.rows.push_back(rows[i]);
        // Rows without a label get their position in the full frame, so row 12 is still "12" in a
        // later slice.
        out.index.push_back(i < index.size() ? index[i] : std::to_string(i));
    }
    return out;
}

std::string Frame::render(size_t width) const {
    std::vector<std::string> labels;
    for (size_t i = 0; i < rows.size(); ++i)
        labels.push_back(i < index.size() ? index[i] : std::to_string(i));
    if (rows.empty()) {
        std::string cols;
        for (size_t c = 0; c < columns.size(); ++c) cols += (c ? ", " : "") + columns[c];
        return "Empty DataFrame\nColumns: [" + cols + "]\nIndex: []";
    }
    size_t indexWidth = 0;
    for (const auto& l : labels) indexWidth = std::max(indexWidth, l.size());

    std::vector<std::vector<std::string>> cells(rows.size());
    std::vector<size_t> widths;
    for (size_t c = 0; c < columns.size(); ++c) widths.push_back(columns[c].size());
    for (size_t r = 0; r < rows.size(); ++r) {
        for (size_t c = 0; c < columns.size(); ++c) {
            // A short row is padded with empty cells; cells beyond the last column are ignored.
            cells[r].push_back(c < rows[r].size() ? cellText(rows[r][c]) : "");
            widths[c] = std::max(widths[c], cells[r][c].size());
        }
    }

    // Column blocks that fit the width (at least one column each).
    std::vector<std::pair<size_t, size_t>> blocks;
    for (size_t c = 0; c < columns.size();) {
        // Each column costs its width plus two blanks. With an index of 1, columns of 5, 5, 5 and
        // a width of 15, two fit (1 + 7 + 7 = 15) and the third opens a new block. `end == c`
        // admits a column wider than the limit, without which the outer loop would never advance.
        size_t used = indexWidth, end = c;
        while (end < columns.size() && (end == c || used + 2 + widths[end] <= width))
            used += 2 + widths[end++];
        blocks.emplace_back(c, end);
        c = end;
    }
    // Rows without columns still get one block, which prints their labels.
    if (blocks.empty()) blocks.emplace_back(0, 0);

    std::string out;
    for (size_t b = 0; b < blocks.size(); ++b) {
        const auto [from, to] = blocks[b];
        if (b) out += "\n\n";
        std::string line = std::string(indexWidth, ' ');
        for (size_t c = from; c < to; ++c) line += fmt::format("  {:>{}}", columns[c], widths[c]);
        out += line;
        for (size_t r = 0; r < rows.size(); ++r) {
            line = fmt::format("{:<{}}", labels[r], indexWidth);
            for (size_t c = from; c < to; ++c)
                line += fmt::format("  {:>{}}", cells[r][c], widths[c]);
            out += "\n" + line;
        }
    }
    return out;
}

size_t terminalWidth() {
    if (const char* env = std::getenv("COLUMNS")) {
        char* end = nullptr;
        long v = std::strtol(env, &end, 10);
        // Text after the digits, zero or a negative number makes COLUMNS count as unset.
        if (end != env && *end == '\0' && v > 0) return static_cast<size_t>(v);
    }
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

void printFrame(const Frame& df, const std::string& caption, std::optional<long long> headers,
                const std::string& level, std::source_location origin) {
    const size_t width = terminalWidth();
    const size_t totalRows = df.rowCount();
    const std::string prefix = caption.empty() ? "" : caption + " :: ";
    const auto where = log::sourceOf(origin);
    log::write("INFO", fmt::format("{}Row count: {}", prefix, totalRows), where);
    try {
        // No count or 0 logs one table, and a negative count only the row count. With 2, five rows
        // give slices of 2, 2 and 1, each with column widths of its own; an empty frame then logs
        // no table.
        if (headers && *headers != 0) {
            if (*headers > 0) {
                const size_t n = static_cast<size_t>(*headers);
                for (size_t i = 0; i < totalRows; i += n)
                    log::write(level, "\n" + df.slice(i, i + n).render(width), where);
            }
        } else {
            log::write(level, "\n" + df.render(width), where);
        }
    } catch (const std::runtime_error& e) {
        gotExcepts(e);
    } catch (const std::logic_error& e) {
        gotExcepts(e);
    }
}

// Must run before printFrame is used with its default level, since log::write throws for an
// unregistered name. 25 lies between INFO (20) and WARNING (30), and severityOf maps it to info.
void setupLogger() {
    log::registerLevel("FRAME", 25);
}

}  // namespace kx::util
