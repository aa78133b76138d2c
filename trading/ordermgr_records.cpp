/*
 * Does the arithmetic of trades, positions and summaries, with signedCost as the common base of
 * the average prices. A position sums its figures from its trades at each read; only adding a
 * trade and looking up an execution id use a memo of quantity and ids, kept in step so that a fill
 * need not walk the whole history. A summary computes its figures once, in its constructor.
 */
#include "trading/ordermgr_records.hpp"

#include <algorithm>

namespace kx::trading {

using util::Decimal;

Price signedCost(const Trade& t) {
    BookArithmetic ctx;
    const Price value = t.price * t.qty;
    // Dividing by the multiplier brings the commission to the scale of price times quantity: 2
    // bought at 5 with commission 10 and multiplier 100 cost 10.1.
    const Price commission = t.multiplier.isZero() || t.multiplier == Price(1)
                                 ? t.commission
                                 : t.commission / t.multiplier;
    return t.qty > Qty(0) ? value + commission : value - commission;
}

// ---- Trade ----

Trade::Trade(OrderId orderid_, Price price_, Qty qty_, Price commission_,
             std::optional<Timestamp> timestamp_)
    : orderid(std::move(orderid_)),
      price(std::move(price_)),
      qty(std::move(qty_)),
      commission(std::move(commission_)),
      timestamp(timestamp_ ? *timestamp_ : Timestamp::now()) {
    if (price < Price(0))
        throw OrderMgrValueError(
            "Negative prices are not allowed. Use negative quantities to indicate a short sale.");
}

Price Trade::average_price() const {
    BookArithmetic ctx;
    if (qty.isZero()) return Decimal("0.0");
    return signedCost(*this) / qty;
}

// ---- Position ----

namespace {

// `held` absorbs `t`, a further fill of the same order on the same side.
void mergeFill(Trade& held, const Trade& t) {
    BookArithmetic ctx;
    // The price comes before the quantity because the weighting needs the quantity held so far: 10
    // at 5 taking 30 at 6 become 40 at 230 / 40 = 5.75.
    const Qty weight = held.qty.abs() + t.qty.abs();
    if (!weight.isZero())
        held.price = (held.price * held.qty.abs() + t.price * t.qty.abs()) / weight;
    held.qty += t.qty;
    held.commission += t.commission;
    held.timestamp = std::min(held.timestamp, t.timestamp);
    held.execids.insert(held.execids.end(), t.execids.begin(), t.execids.end());
}

}  // namespace

Position::Memo& Position::memo() const {
    // Only the number of trades tells whether the memo is current, so code that changes a quantity
    // or execution ids at the same count has to update it, as add_trade() does after a merge.
    // Being const, this may still write memo_, so reads from two threads need a lock.
    if (memo_.trades == trades.size()) return memo_;
    BookArithmetic ctx;
    Memo m;
    m.trades = trades.size();
    m.qty = Qty(0);
    for (const auto& [id, t] : trades) {
        m.qty += t.qty;
        for (const auto& e : t.execids) m.execs.emplace(e, id);
    }
    memo_ = std::move(m);
    return memo_;
}

bool Position::holdsExecution(const std::string& execid) const {
    return memo().execs.count(execid) > 0;
}

std::optional<OrderId> Position::orderHolding(const std::string& execid) const {
    const Memo& m = memo();
    auto it = m.execs.find(execid);
    if (it == m.execs.end()) return std::nullopt;
    return it->second;
}

// False means either refused with nothing changed, or taken and now flat with the trades dropped;
// `trades` tells which.
bool Position::add_trade(const Trade& trade) {
    Memo& m = memo();
    for (const auto& id : trade.execids)
        if (m.execs.count(id)) return false;
    if (auto it = trades.find(trade.orderid); it != trades.end()) {
        Trade& held = it->second;
        // A further fill of a known order merges only when both records carry execution ids;
        // without them it cannot be told from a repeat and is refused.
        const bool sameSide = (held.qty > Qty(0)) == (trade.qty > Qty(0));
        if (held.execids.empty() || trade.execids.empty() || !sameSide || trade.qty.isZero())
            return false;
        mergeFill(held, trade);
    } else {
        trades.try_emplace(trade.orderid, trade);
    }
    BookArithmetic ctx;
    m.trades = trades.size();
    m.qty += trade.qty;
    for (const auto& id : trade.execids) m.execs.emplace(id, trade.orderid);
    // Buy 10, then sell 10 under another order id: the sum is 0, and the execution ids go with the
    // trades, so this object no longer recognises them.
    if (m.qty.isZero()) {
        trades.clear();
        memo_ = Memo{};
        return false;
    }
    return true;
}

void Position::add_commission(const OrderId& orderid, const Price& commission) {
    auto it = trades.find(orderid);
    if (it == trades.end())
        throw OrderMgrKeyError("Cannot add commission for orderid " + orderid.text() +
                               " - no such trade exists in position " + key.text());
    // Replaces the order's whole commission, merged fills included; to add one fill's share, pass
    // the sum.
    it->second.commission = commission;
}

Timestamp Position::started() const {
    if (trades.empty())
        throw OrderMgrValueError("Cannot get start time for position with no trades");
    Timestamp first = trades.begin()->second.timestamp;
    for (const auto& [_, t] : trades) first = std::min(first, t.timestamp);
    return first;
}

std::set<OrderId> Position::orderids() const {
    std::set<OrderId> out;
    for (const auto& [id, _] : trades) out.insert(id);
    return out;
}

Qty Position::qty() const {
    BookArithmetic ctx;
    Qty sum(0);
    for (const auto& [_, t] : trades) sum += t.qty;
    return sum;
}

bool Position::empty() const {
    return qty().isZero();
}

Price Position::average_price() const {
    BookArithmetic ctx;
    Price pq("0.0");
    Qty tq("0.0");
    for (const auto& [_, t] : trades) {
        pq += signedCost(t);
        tq += t.qty;
    }
    // Closing trades count in both sums: buy 10 at 5, sell 5 at 6 without commission leaves 20
    // over 5, or 4.
    return pq / (tq.isZero() ? Qty(1) : tq);
}

Price Position::total_commission() const {
    BookArithmetic ctx;
    Price sum(0);
    for (const auto& [_, t] : trades) sum += t.commission;
    return sum;
}

bool Position::is_long() const {
    return qty() > Qty(0);
}

bool Position::operator==(const Position& o) const {
    // With equal counts, finding each trade in the other position is enough; no reverse pass is
    // needed.
    if (!(key == o.key) || trades.size() != o.trades.size()) return false;
    for (const auto& [id, t] : trades) {
        auto it = o.trades.find(id);
        if (it == o.trades.end() || !(it->second == t)) return false;
    }
    return true;
}

// ---- PositionSummary ----

PositionSummary::PositionSummary(Qty qty_, Price average_price_, Price stop_,
                                 Price total_commission_, Timestamp started_,
                                 std::optional<Price> marketPrice_)
    : qty(std::move(qty_)),
      average_price(std::move(average_price_)),
      stop(std::move(stop_)),
      total_commission(std::move(total_commission_)),
      started(started_),
      marketPrice(std::move(marketPrice_)) {
    BookArithmetic ctx;
    age = Timestamp::now().utc - started.utc;
    const bool isLong = average_price > Price(0);
    const Price a = average_price.abs();
    if (marketPrice && !marketPrice->isZero())
        profit = isLong ? *marketPrice - average_price : a - *marketPrice;
    // Percentage and points use the unrounded values, so the rounding of stop and average_price
    // has to stay last. Average 100 with stop 90 gives 0.1 and -10; average -100 with stop 110
    // gives 0.1 and 10.
    if (a.isZero())
        stopPct = Decimal("0.0");
    else
        stopPct = roundPlaces(isLong ? (a - stop) / a : (stop - a) / a, 2);
    stopPts = roundPlaces(stop - a, 8);
    stop = roundPlaces(stop, 8);
    average_price = roundPlaces(average_price, 8);
}

bool PositionSummary::is_long() const {
    return average_price > Price(0);
}

// age is not compared, since it depends on the moment of construction.
bool PositionSummary::operator==(const PositionSummary& o) const {
    return qty == o.qty && average_price == o.average_price && stop == o.stop &&
           total_commission == o.total_commission && stopPct == o.stopPct && started == o.started &&
           marketPrice == o.marketPrice && profit == o.profit && stopPts == o.stopPts;
}

}  // namespace kx::trading
