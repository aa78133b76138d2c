/*
 * Turns the book behind `order_mgr` into text by collecting finished lines in a vector and joining
 * them once at the end. Each report returns a fixed sentence early when the book gives it nothing,
 * so the layout code after that point has at least one entry to work on. The table needs all its
 * rows before it can measure the columns, while the other two write entry by entry and keep
 * running totals for their last lines. Prices and quantities come from the book's own records;
 * position values, risk amounts and the spread count are worked out here.
 */
#include "trading/ordermgr_reports.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "trading/ordermgr.hpp"
#include "util/numfmt.hpp"

namespace kx::trading {

using util::Decimal;
using util::formatNumber;

namespace {

// The break goes before each line but the first, so an empty entry in the list shows as a blank
// line and an empty list gives an empty text.
std::string joinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

std::string money(const Decimal& v) {
    return "$" + formatNumber(v, ",.2f");
}

std::string direction(bool isLong) {
    return isLong ? "LONG" : "SHORT";
}

}  // namespace

std::string SystemReporter::position_table() const {
    // The cells of each row below follow this order; a new column has to be added in both places
    // and in the array size.
    static const std::array<std::string, 7> kHeaders = {
        "Key", "Qty", "Avg Price", "Direction", "Commission", "Trades", "Started"};
    std::vector<std::array<std::string, 7>> rows;
    // started() throws for a position without trades, and that error leaves the report.
    for (const auto& [key, p] : order_mgr.positions())
        rows.push_back({key.text(), formatNumber(p->qty(), ",.1f"), money(p->average_price()),
                        direction(p->is_long()), money(p->total_commission()),
                        std::to_string(p->trades.size()), p->started().format("%Y-%m-%d %H:%M")});
    if (rows.empty()) return "No positions found.";

    std::array<size_t, 7> widths{};
    for (size_t c = 0; c < 7; ++c) {
        widths[c] = kHeaders[c].size();
        for (const auto& r : rows) widths[c] = std::max(widths[c], r[c].size());
    }
    std::string separator = "+";
    // Two extra dashes cover the space on each side of a cell: a column 5 wide gets 7.
    for (size_t w : widths) separator += std::string(w + 2, '-') + "+";
    auto line = [&](const std::array<std::string, 7>& cells) {
        std::string out = "|";
        // The subtraction is unsigned and cannot wrap, because each width is the maximum over the
        // header and all the rows.
        for (size_t c = 0; c < 7; ++c)
            out += " " + cells[c] + std::string(widths[c] - cells[c].size(), ' ') + " |";
        return out;
    };
    std::vector<std::string> lines = {separator, line(kHeaders), separator};
    for (const auto& r : rows) lines.push_back(line(r));
    lines.push_back(separator);
    return joinLines(lines);
}

std::string SystemReporter::position_summary(const Percent& stopPct) const {
    const auto summaries = order_mgr.get_portfolio_summary(stopPct);
    if (summaries.empty()) return "No positions found.";
    // Must stay alive until the return: the products, sums and the division below run under its
    // precision.
    BookArithmetic ctx;
    std::vector<std::string> lines = {"PORTFOLIO SUMMARY", std::string(50, '='), ""};
    Price net("0.0"), risk("0.0");
    for (const auto& [key, s] : summaries) {
        // A summary's average price is negative for a short, so the magnitude is taken here and
        // the direction applied when netting. A short of 100 at -50 has a value of 5000 and, with
        // a stopPct of 0.1, a risk of 500.
        const Price value = s.qty * s.average_price.abs();
        const Price riskAmount = value * s.stopPct.abs();
        // Values offset each other across directions but risks add up: 5000 long and 3000 short,
        // both at 0.1, net to 2000 with a risk of 800, a share of 0.4.
        net = s.is_long() ? net + value : net - value;
        risk += riskAmount;
        lines.push_back("Position: " + key);
        lines.push_back("  Direction: " + direction(s.is_long()));
        lines.push_back("  Quantity: " + formatNumber(s.qty, ",.1f"));
        lines.push_back("  Avg Price: " + money(s.average_price.abs()));
        lines.push_back("  Stop Price: " + money(s.stop));
        lines.push_back("  Stop %: " + formatNumber(s.stopPct, ".1%"));
        lines.push_back("  Position Value: " + money(value));
        lines.push_back("  Risk Amount: " + money(riskAmount));
        lines.push_back("  Age: " + durationText(s.age));
        lines.push_back("");
    }
    lines.push_back("TOTALS:");
    lines.push_back("  Net Position Value: " + money(net));
    lines.push_back("  Total Risk Amount: " + money(risk));
    // Longs and shorts that cancel exactly leave a net of zero, which cannot be divided by; the
    // share is then shown as 0. The magnitude keeps the share positive for a net short book.
    const Decimal share = net.isZero() ? Decimal(0) : risk / net.abs();
    lines.push_back("  Risk as % of Total: " + formatNumber(share, ".1%"));
    return joinLines(lines);
}

std::string SystemReporter::spread_analysis() const {
    const auto groups = order_mgr.position_groups();
    if (groups.empty()) return "No position groups found.";

    // Distinct groups by identity, in the order first met, with their keys.
    std::vector<std::pair<const PositionGroup*, std::vector<Key>>> distinct;
    // The map can hold one group under several keys, so groups are matched by address, not by
    // content. The addresses are borrowed from `groups`, which stays in scope to the end.
    for (const auto& [key, g] : groups) {
        auto it = std::find_if(distinct.begin(), distinct.end(),
                               [&](const auto& d) { return d.first == g.get(); });
        if (it == distinct.end())
            distinct.push_back({g.get(), {key}});
        else
            it->second.push_back(key);
    }

    std::vector<std::string> lines = {"SPREAD ANALYSIS", std::string(50, '='), ""};
    int spreads = 0, singles = 0;
    for (const auto& [g, keys] : distinct) {
        // What makes a spread is the number of keys that lead to the group, not its number of
        // positions. Singles are only counted, and they use up no spread number.
        if (keys.size() <= 1) {
            ++singles;
            continue;
        }
        std::string names;
        for (const auto& k : keys) names += (names.empty() ? "" : ", ") + k.text();
        lines.push_back("SPREAD #" + std::to_string(++spreads) + ": " + names);
        lines.push_back("  Positions: " + std::to_string(g->positions.size()));
        lines.push_back("  Group Qty: " + qtyText(g->qty()));
        lines.push_back("  Group Avg Price: " + money(g->average_price()));
        lines.push_back("  Direction: " + direction(g->is_long()));
        for (const auto& p : g->positions)
            lines.push_back("    " + p->key.text() + ": qty=" + qtyText(p->qty()) +
                            ", price=" + money(p->average_price()));
        lines.push_back("");
    }
    lines.push_back("Summary: " + std::to_string(spreads) + " spreads, " + std::to_string(singles) +
                    " single positions");
    return joinLines(lines);
}

}  // namespace kx::trading
