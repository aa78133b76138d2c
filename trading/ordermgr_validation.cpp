/*
 * Checks the book's records by working out what a value should be and comparing it with what the
 * record reports. The whole-book check runs the position check on each stored position, which in
 * turn runs the trade check on each of its trades, so messages travel upwards as plain texts.
 * Summaries have a separate check that the others do not call. No check stops at its first
 * finding.
 */
#include "trading/ordermgr_validation.hpp"

#include "trading/ordermgr.hpp"

namespace kx::trading {

// Fields are initialised in the order the struct declares them, so `errors` is filled before
// `is_valid` reads it. Moving `is_valid` ahead of `errors` in the struct would break this.
ValidationResult::ValidationResult(std::string position_key_, std::vector<std::string> errors_,
                                   bool /*is_valid: replaced by the rule*/)
    : position_key(std::move(position_key_)),
      errors(std::move(errors_)),
      is_valid(errors.empty()) {}

// The price is tested although the constructor refuses negative ones, because the field is public
// and can be changed later.
std::vector<std::string> DataValidator::validate_trade(const Trade& trade) {
    std::vector<std::string> out;
    if (trade.price < Price(0))
        out.push_back("Trade price " + floatText(trade.price) + " is negative (not allowed)");
    if (trade.commission < Price(0))
        out.push_back("Trade commission " + floatText(trade.commission) + " is negative (unusual)");
    if (trade.qty.isZero()) out.push_back("Trade quantity is zero (may indicate data error)");
    if (trade.orderid.empty()) out.push_back("Trade orderid is empty/None");
    return out;
}

std::vector<std::string> DataValidator::validate_position_consistency(const Position& position) {
    BookArithmetic ctx;
    std::vector<std::string> out;
    Qty calculated(0);
    for (const auto& [_, t] : position.trades) calculated += t.qty;
    const Qty qty = position.qty();
    // A difference of exactly the tolerance passes: 10.001 against 10 is accepted, 10.002 is
    // reported.
    if ((calculated - qty).abs() > TOLERANCE)
        out.push_back("Position qty mismatch: calculated " + qtyText(calculated) + ", actual " +
                      qtyText(qty));
    // A flat position, with quantity 0, is expected not to be long.
    const bool expected = qty > Qty(0);
    const bool isLong = position.is_long();
    if (isLong != expected)
        out.push_back("Position is_long inconsistency: is_long=" + boolText(isLong) +
                      ", qty=" + qtyText(qty) + " (expected is_long=" + boolText(expected) + ")");
    // A plain short has a positive average here, as cost and quantity are both negative: -10 at 50
    // without commission gives -500 / -10 = 50.
    const Price avg = position.average_price();
    if (avg < Price(0))
        out.push_back("Position average_price " + floatText(avg) +
                      " is negative (should always be positive in Position class)");
    // The prefix is the id the trade is stored under, not the trade's own `orderid` field.
    for (const auto& [id, t] : position.trades)
        for (const auto& msg : validate_trade(t)) out.push_back("Trade " + id.text() + ": " + msg);
    return out;
}

std::vector<std::string> DataValidator::validate_position_summary_consistency(
    const PositionSummary& summary) {
    std::vector<std::string> out;
    if (summary.qty <= Qty(0))
        out.push_back("PositionSummary qty " + qtyText(summary.qty) + " is not positive");
    // Direction is read from the sign of the average price, since the quantity is a magnitude; an
    // average of 0 counts as not long.
    const bool expected = summary.average_price > Price(0);
    if (summary.is_long() != expected)
        out.push_back(
            "PositionSummary is_long inconsistency: is_long=" + boolText(summary.is_long()) +
            ", average_price=" + floatText(summary.average_price) +
            " (expected is_long=" + boolText(expected) + ")");
    if (summary.stop <= Price(0))
        out.push_back("PositionSummary stop " + floatText(summary.stop) + " is not positive");
    return out;
}

std::vector<ValidationResult> DataValidator::validate_system_consistency(
    const OrderMgr& order_mgr) {
    std::vector<ValidationResult> out;
    // A position without errors gets a result too, with an empty list. The `true` passed here has
    // no effect.
    for (const auto& [key, position] : order_mgr.positions())
        out.emplace_back(key.text(), validate_position_consistency(*position), true);
    return out;
}

}  // namespace kx::trading
