/*
 * Builds, reads and orders tables whose cells are JSON values. Functions that change the shape of
 * a table work on a copy or build a new value, so the caller's frame stays as it was. Null, NaN
 * and empty text count as one kind of empty cell, which compareCells settles before it looks at
 * values. Sums and rounding go through util::Decimal at 34 digits of precision, set by a guard
 * that lasts for the call.
 */
#include "app/cmds/portfolio/viewtable.hpp"

#include <cmath>
#include <limits>

#include "util/decimal.hpp"

namespace kx::app::cmds::portfolio {
util::Frame addRowSafe(const util::Frame& df, const std::string& name, const util::json& val) {
    util::Frame out = df;
    // A frame may have fewer labels than rows. The gap is filled with row numbers so that `name`
    // lands on the new row: 3 rows with 1 label gain "1" and "2" first.
    if (out.index.size() < out.rows.size())
        for (size_t i = out.index.size(); i < out.rows.size(); ++i)
            out.index.push_back(std::to_string(i));
    for (const auto& [column, cell] : val.items()) {
        (void)cell;
        bool known = false;
        for (const auto& c : out.columns) known = known || c == column;
        if (known) continue;
        out.columns.push_back(column);
        for (auto& row : out.rows) row.push_back(nullptr);
    }
    std::vector<util::json> row;
    // Built once the columns are final, so the row has a cell for each column, in column order.
    for (const auto& c : out.columns) row.push_back(val.contains(c) ? val.at(c) : util::json());
    out.rows.push_back(std::move(row));
    out.index.push_back(name);
    return out;
}

util::json records(const util::Frame& df) {
    util::json out = util::json::array();
    for (const auto& row : df.rows) {
        util::json rec = util::json::object();
        for (size_t c = 0; c < df.columns.size(); ++c)
            rec[df.columns[c]] = c < row.size() ? row[c] : util::json();
        out.push_back(std::move(rec));
    }
    return out;
}

double num(const util::json& cell) {
    if (cell.is_number()) return cell.get<double>();
    return std::numeric_limits<double>::quiet_NaN();
}

bool emptyCell(const util::json& cell) {
    return cell.is_null() || (cell.is_number_float() && std::isnan(cell.get<double>())) ||
           (cell.is_string() && cell.get<std::string>().empty());
}

int compareCells(const util::json& a, const util::json& b) {
    bool ea = emptyCell(a), eb = emptyCell(b);
    // Settled first so that NaN never reaches the `<` tests below, where it would look equal to
    // every number and upset a sort.
    if (ea || eb) return ea == eb ? 0 : (ea ? 1 : -1);
    if (a.is_number() && b.is_number()) {
        double x = a.get<double>(), y = b.get<double>();
        return x < y ? -1 : (y < x ? 1 : 0);
    }
    // A number against a string compares as text: 10 sorts before "9", because '1' comes before
    // '9'.
    std::string x = a.is_string() ? a.get<std::string>() : a.dump();
    std::string y = b.is_string() ? b.get<std::string>() : b.dump();
    return x < y ? -1 : (y < x ? 1 : 0);
}

double exactSum(const std::vector<double>& values) {
    util::DecimalContextGuard wide({.precision = 34});
    util::Decimal sum(0);
    double rest = 0;
    for (double v : values) {
        if (std::isnan(v)) continue;
        // Infinities stay out of the decimal sum and join it at the end as doubles, so +inf with
        // -inf gives NaN.
        if (std::isinf(v))
            rest += v;
        else
            sum += util::Decimal::fromShortest(v);
    }
    return sum.toDouble() + rest;
}

double roundTo(double v, int places) {
    if (!std::isfinite(v)) return v;
    util::DecimalContextGuard wide({.precision = 34});
    return util::Decimal::fromShortest(v).rescale(-places, util::Rounding::HalfEven).toDouble();
}

std::string pretty(const util::json& value) {
    return value.dump(4);
}

}  // namespace kx::app::cmds::portfolio
