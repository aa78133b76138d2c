/*
 * Recomputes the figures of a position book from its trades and reports as text where they
 * disagree with what the positions answer. The health check counts positions and trades, then
 * makes one pass for the rules and one for the arithmetic; the analysis replays a single position
 * in time order with running totals. The arithmetic pass and the analysis both price trades
 * through signedCost and average them through safeAverage.
 */
#include "trading/ordermgr_diagnostics.hpp"

#include <algorithm>

#include "trading/ordermgr.hpp"
#include "trading/ordermgr_validation.hpp"

namespace kx::trading {

using util::Decimal;

namespace {

// cost / qty, over 1 when qty is 0.
Price safeAverage(const Price& cost, const Qty& qty) {
    // A quantity of 0 gives the cost itself, the same rule as in Position::average_price, instead
    // of a division by zero.
    return cost / (qty.isZero() ? Qty(1) : qty);
}

}  // namespace

SystemHealthReport SystemDiagnostics::health_check() const {
    SystemHealthReport r;
    for (const auto& [_, p] : order_mgr.positions()) {
        ++r.total_positions;
        r.total_trades += static_cast<int64_t>(p->trades.size());
    }
    r.violations = _check_data_consistency();
    // Copied, not moved: violations stand in both lists, while arithmetic mismatches join only the
    // warnings.
    r.warnings = r.violations;
    for (auto& m : _check_mathematical_consistency()) r.warnings.push_back(std::move(m));
    r.status = r.warnings.empty() ? "healthy" : "warnings";
    return r;
}

std::vector<std::string> SystemDiagnostics::_check_data_consistency() const {
    BookArithmetic ctx;
    std::vector<std::string> out;
    for (const auto& [key, p] : order_mgr.positions()) {
        const Qty qty = p->qty();
        const bool expected = qty > Qty(0);
        if (p->is_long() != expected)
            out.push_back("Position " + key.text() + ": is_long=" + boolText(p->is_long()) +
                          " but qty=" + qtyText(qty) + " (expected is_long=" + boolText(expected) +
                          ")");
        const Price avg = p->average_price();
        if (avg < Price(0))
            out.push_back("Position " + key.text() + ": average_price=" + floatText(avg) +
                          " is negative (should always be positive)");
        for (const auto& [id, t] : p->trades)
            if (t.price < Price(0))
                out.push_back("Position " + key.text() + ", Trade " + id.text() +
                              ": price=" + floatText(t.price) + " is negative (not allowed)");
    }
    return out;
}

std::vector<std::string> SystemDiagnostics::_check_mathematical_consistency() const {
    BookArithmetic ctx;
    std::vector<std::string> out;
    for (const auto& [key, p] : order_mgr.positions()) {
        if (p->trades.empty()) continue;
        Price cost(0);
        Qty qty(0);
        for (const auto& [_, t] : p->trades) {
            cost += signedCost(t);
            qty += t.qty;
        }
        // Summed here independently of Position::average_price, so a change to one of the two
        // alone shows up as a mismatch. A difference of exactly TOLERANCE still passes.
        const Price expected = safeAverage(cost, qty);
        const Price got = p->average_price();
        if ((got - expected).abs() > TOLERANCE)
            out.push_back("Position " + key.text() + ": average_price calculation mismatch (got " +
                          floatText(got) + ", expected " + floatText(expected) + ")");
    }
    return out;
}

std::optional<PositionAnalysis> SystemDiagnostics::analyze_position(const Key& key) const {
    const auto position = order_mgr.positions().get(key);
    if (!position) return std::nullopt;
    const Position& p = *position;
    BookArithmetic ctx;

    std::vector<const Trade*> inTime;
    for (const auto& [_, t] : p.trades) inTime.push_back(&t);
    // Trades with equal timestamps keep the order they have in p.trades.
    std::stable_sort(inTime.begin(), inTime.end(),
                     [](const Trade* a, const Trade* b) { return a->timestamp < b->timestamp; });

    // started() throws for a held position without trades, so such a key ends in an exception, not
    // in an empty analysis.
    PositionAnalysis a{.key = key,
                       .qty = p.qty(),
                       .average_price = p.average_price(),
                       .is_long = p.is_long(),
                       .total_commission = p.total_commission(),
                       .empty = p.empty(),
                       .started = p.started(),
                       .trade_flow = {},
                       .calculations = {},
                       .consistency_errors = {}};
    Qty runningQty("0.0");
    Price runningCost("0.0");
    for (const Trade* t : inTime) {
        runningQty += t->qty;
        runningCost += signedCost(*t);
        // Where the running quantity is 0 the average shows the running cost: buy 10 at 5, then
        // sell 10 at 6 without commission gives 0, -10 and -10.
        a.trade_flow.push_back({t->orderid, t->timestamp, t->price, t->qty, t->commission,
                                runningQty, runningCost, safeAverage(runningCost, runningQty)});
    }
    auto& c = a.calculations;
    c.final_qty = runningQty;
    c.final_cost = runningCost;
    c.final_avg_price = safeAverage(runningCost, runningQty);
    c.position_qty = a.qty;
    c.position_avg_price = a.average_price;
    // Unlike in the health check, a difference of exactly TOLERANCE counts as no match here.
    c.qty_matches = (c.final_qty - c.position_qty).abs() < TOLERANCE;
    c.avg_price_matches = (c.final_avg_price - c.position_avg_price).abs() < TOLERANCE;
    a.consistency_errors = DataValidator::validate_position_consistency(p);
    return a;
}

}  // namespace kx::trading
