/*
 * Turns position rows into a sorted table, then into the table that is printed. positionFrame
 * sorts and labels the rows and keeps the cells as raw values, so its result can still be
 * calculated with. totalFrame works on its own copy: it sums the columns, adds the "Total" row and
 * the cost weights, and only then replaces numbers by text. That order matters, since each sum and
 * weight reads numeric cells. A table that has been through totalFrame should therefore not be
 * passed to it again.
 */
#include "app/cmds/portfolio/postable.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "app/cmds/portfolio/viewtable.hpp"
#include "util/numfmt.hpp"

namespace kx::app::cmds::portfolio {
namespace {

using util::json;

// Throws on an unknown name, so a misspelt column stops the command instead of indexing past the
// end of a row.
size_t columnOf(const util::Frame& df, const std::string& name) {
    auto it = std::find(df.columns.begin(), df.columns.end(), name);
    if (it != df.columns.end()) return static_cast<size_t>(it - df.columns.begin());
    throw util::Error("No column " + name);
}

// An empty cell stays blank rather than turning into a zero: 1234.5 becomes "1,234.50", null
// becomes "".
json fixed2(const json& v) {
    if (emptyCell(v)) return "";
    return util::formatNumber(num(v), ",.2f");
}

}  // namespace

const std::vector<std::string>& positionColumns() {
    static const std::vector<std::string> columns = {"type",
                                                     "sym",
                                                     "conId",
                                                     "PC",
                                                     "date",
                                                     "strike",
                                                     "exch",
                                                     "position",
                                                     "averageCost",
                                                     "marketPrice",
                                                     "closeOrder",
                                                     "closeOrderValue",
                                                     "closeOrderProfit",
                                                     "marketValue",
                                                     "totalCost",
                                                     "unrealizedPNLPer",
                                                     "unrealizedPNL",
                                                     "dailyPNL",
                                                     "%",
                                                     "delta",
                                                     "gamma",
                                                     "theta",
                                                     "vega",
                                                     "dollarValue"};
    return columns;
}

util::Frame positionFrame(const std::vector<json>& rows) {
    // Sorts positions in `rows` instead of the rows themselves, which the caller passed as const.
    std::vector<size_t> order(rows.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        for (const char* key : {"date", "sym", "PC", "strike"}) {
            // A key the row lacks reads as null, the same as an empty cell. The first key that
            // differs decides; equal rows keep their order through stable_sort.
            int c = compareCells(rows[a].value(key, json()), rows[b].value(key, json()));
            if (c != 0) return c < 0;
        }
        return false;
    });
    util::Frame df{positionColumns(), {}, {}};
    for (size_t i = 0; i < order.size(); ++i) {
        std::vector<json> cells;
        for (const auto& col : df.columns) cells.push_back(rows[order[i]].value(col, json()));
        df.rows.push_back(std::move(cells));
        // The label is the place after sorting, not the row's place in `rows`.
        df.index.push_back(std::to_string(i));
    }
    return df;
}

std::optional<util::Frame> totalFrame(util::Frame df, bool costPrice) {
    if (df.rows.empty()) return std::nullopt;
    std::vector<std::string> totalCols = {"marketValue", "totalCost",  "unrealizedPNL", "dailyPNL",
                                          "%",           "delta",      "gamma",         "theta",
                                          "vega",        "dollarValue"};
    if (costPrice) {
        totalCols.push_back("averageCost");
        totalCols.push_back("marketPrice");
    }
    // Empty cells are skipped, so a daily figure that has not arrived does not disturb the sum of
    // the others.
    json total = json::object();
    for (const auto& col : totalCols) {
        size_t c = columnOf(df, col);
        std::vector<double> values;
        for (const auto& row : df.rows)
            if (!emptyCell(row[c])) values.push_back(num(row[c]));
        total[col] = exactSum(values);
    }
    // The summed percent is replaced only when all totals are non-zero; one zero, such as gamma in
    // a book of shares, keeps the plain sum. With market value 1100 and cost 1000 the new figure
    // is 100 / 1050 * 100, about 9.52: the gain against the mean of the two.
    bool allSet = std::all_of(totalCols.begin(), totalCols.end(),
                              [&](const std::string& c) { return total[c].get<double>() != 0; });
    if (allSet) {
        double mv = total["marketValue"].get<double>(), tc = total["totalCost"].get<double>();
        total["%"] = (mv - tc) / ((mv + tc) / 2) * 100;
    }
    // Counted before the "Total" row joins, so the weight loop below stops short of it.
    const size_t positionRows = df.rows.size();
    df = addRowSafe(df, "Total", total);

    // Cost weights: each row's percent by its share of the total cost.
    df.columns.push_back("w%");
    // Adding "w%" at the end leaves these indexes valid. From here until the "Total" row gets its
    // own weight, rows are one cell shorter than the column list.
    const size_t pct = columnOf(df, "%"), cost = columnOf(df, "totalCost");
    const double totalCost = num(df.rows.back()[cost]);
    std::vector<double> weights;
    for (size_t r = 0; r < positionRows; ++r) {
        // A row with 20 percent and a cost of 500 in a total of 2000 weighs 20 * 500 / 2000 = 5.
        // The row's cost counts without its sign, the total with it.
        double w = num(df.rows[r][pct]) * std::fabs(num(df.rows[r][cost])) / totalCost;
        weights.push_back(w);
        df.rows[r].push_back(w);
    }
    // A NaN weight, as 0 / 0 gives when the total cost is 0, would make the whole sum NaN, so it
    // is left out.
    std::vector<double> finite;
    for (double w : weights)
        if (!std::isnan(w)) finite.push_back(w);
    df.rows.back().push_back(std::accumulate(finite.begin(), finite.end(), 0.0));

    // Cells become text from here on, so further arithmetic on these columns has to go above this
    // loop.
    for (const char* col :
         {"%", "w%", "unrealizedPNLPer", "unrealizedPNL", "dailyPNL", "totalCost", "marketValue"}) {
        size_t c = columnOf(df, col);
        for (auto& row : df.rows) row[c] = fixed2(row[c]);
    }
    // The "Total" row has no position or contract id of its own; both cells become blank there. Up
    // to ten significant digits keep fractional sizes such as 0.5 without trailing zeros.
    size_t position = columnOf(df, "position"), conId = columnOf(df, "conId");
    for (auto& row : df.rows) {
        row[position] = emptyCell(row[position])
                            ? json("")
                            : json(util::formatNumber(num(row[position]), ",.10g"));
        const json& id = row[conId];
        // Goes through an integer so that the id prints as bare digits, with no separators or
        // decimals.
        row[conId] = emptyCell(id) || num(id) == 0
                         ? json("")
                         : json(std::to_string(static_cast<long long>(num(id))));
        for (auto& cell : row)
            if (cell.is_null()) cell = "";
    }
    return df;
}

}  // namespace kx::app::cmds::portfolio
