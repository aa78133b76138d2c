/*
 * Treats several positions as one instrument whose unit is the smallest absolute member quantity.
 * The average price spreads the cost of all member trades over that unit, and the summary derives
 * a stop from it and, given a fetcher, from the market. The order texts state each member as a
 * multiple of the unit and wrap that with a quantity and the stop. Only the short group key is
 * stored, so it has to be renewed when the members change.
 */
#include "trading/ordermgr_group.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace kx::trading {

using util::Decimal;

namespace {

// FNV-1a over each key's JSON text (so 5 and "5" differ), keys separated.
int64_t hashKeys(const std::vector<const Position*>& sorted) {
    uint64_t h = 14695981039346656037ull;
    for (const Position* p : sorted) {
        for (unsigned char c : p->key.json().dump() + '\0') {
            h ^= c;
            h *= 1099511628211ull;
        }
    }
    return static_cast<int64_t>(h);
}

std::string base64url(const std::array<unsigned char, 3>& b) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    // 24 bits make four groups of 6, highest first, so no padding is needed: bytes 0, 0, 1 give
    // "AAAB".
    const uint32_t v = (uint32_t(b[0]) << 16) | (uint32_t(b[1]) << 8) | b[2];
    std::string out;
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(v >> shift) & 0x3f];
    return out;
}

// A quantity word of an exit text: -10, not -10.0; -2.5 stays.
std::string wholeOrShortest(const Qty& q) {
    return q.isInteger() ? std::to_string(q.toInt64()) : floatText(q);
}

}  // namespace

void PositionGroup::add(std::shared_ptr<Position> p) {
    // Equal copies enter once, but two positions with the same key and different trades both stay.
    const bool held = std::any_of(positions.begin(), positions.end(),
                                  [&](const auto& m) { return m == p || *m == *p; });
    if (!held) positions.push_back(std::move(p));
    updatekey();
}

// Sorting makes the result independent of the order of adding as long as the key texts differ.
// Code that edits `positions` directly has to call this itself.
void PositionGroup::updatekey() {
    std::vector<const Position*> sorted;
    for (const auto& p : positions) sorted.push_back(p.get());
    std::stable_sort(sorted.begin(), sorted.end(), [](const Position* a, const Position* b) {
        return a->key.text() < b->key.text();
    });
    const int64_t h = hashKeys(sorted);
    // |h| in 64 unsigned bits: the most negative hash gives 2^63, not an overflow.
    const uint64_t magnitude = h < 0 ? uint64_t(0) - static_cast<uint64_t>(h) : uint64_t(h);
    const uint64_t top = magnitude >> 40;  // at most 2^23: 3 bytes
    key = base64url({static_cast<unsigned char>(top >> 16), static_cast<unsigned char>(top >> 8),
                     static_cast<unsigned char>(top)});
}

std::set<Key> PositionGroup::keys() const {
    std::set<Key> out;
    for (const auto& p : positions) out.insert(p->key);
    return out;
}

std::set<OrderId> PositionGroup::orderids() const {
    std::set<OrderId> out;
    for (const auto& p : positions) {
        auto ids = p->orderids();
        out.insert(ids.begin(), ids.end());
    }
    return out;
}

// Members of 10 and -20 have the unit 10, so "OPEN" gives BUY 1 and SELL 2; members of 2 and 3
// give the ratio 1.5 and throw.
std::string PositionGroup::generateOrderDesc(const std::string& openclose) const {
    BookArithmetic ctx;
    const Qty selfsize = qty();
    if (selfsize.isZero())
        throw OrderMgrValueError(
            "Cannot generate order description for position group with zero quantity");
    std::string out;
    for (const auto& p : positions) {
        const Qty pqty = p->qty();
        const bool isLong = pqty > Qty(0);
        const char* side =
            openclose == "OPEN" ? (isLong ? "BUY" : "SELL") : (isLong ? "SELL" : "BUY");
        const Decimal ratio = pqty / selfsize;
        const Decimal iratio = ratio.toIntegralValue(util::Rounding::Down);
        if (!(iratio == ratio))
            throw OrderMgrAssertion(
                "How did you end up with a fractional position ratio? ratio=" + floatText(ratio) +
                " = p.qty=" + qtyText(pqty) + " / selfsize=" + qtyText(selfsize));
        if (!out.empty()) out += ' ';
        out +=
            std::string(side) + " " + std::to_string(iratio.abs().toInt64()) + " " + p->key.text();
    }
    return out;
}

std::string PositionGroup::start(const Percent& stopPct, const std::string& algo) const {
    // The negated percentage puts the price beyond the average: at 0.1, an average of 100 gives
    // 110 and one of -100 gives 90.
    const PositionSummary s = summary(-stopPct);
    const char* word = is_long() ? "1" : "-1";
    return "buy '" + open() + "' " + word + " " + algo + " @ " + floatText(s.stop);
}

std::string PositionGroup::stop(const Percent& stopPct, const std::string& algo) const {
    const PositionSummary s = summary(stopPct);
    const Qty q = qty();
    const std::string word = wholeOrShortest(is_long() ? -q : q);
    return "buy '" + open() + "' " + word + " " + algo + " @ " + floatText(s.stop);
}

// One flat member makes this 0, and then the order texts and average_price() throw.
Qty PositionGroup::qty() const {
    if (positions.empty()) throw OrderMgrValueError("Position group has no positions");
    Qty smallest = positions.front()->qty().abs();
    for (const auto& p : positions) smallest = std::min(smallest, p->qty().abs());
    return smallest;
}

PositionSummary PositionGroup::summary(const Percent& stopPct,
                                       const PriceFetcher& priceFetcher) const {
    BookArithmetic ctx;
    const Price avgprice = average_price();
    std::optional<Price> marketPrice;
    if (priceFetcher) {
        Price sum(0);
        for (const auto& p : positions) {
            const Price fetched = priceFetcher(p->key);
            // Long members add and short ones subtract: a long at 5 and a short at 3 give 2.
            sum = p->is_long() ? sum + fetched : sum - fetched;
        }
        if (!sum.isNaN()) marketPrice = sum.abs();
    }
    // A market price of 0 still reaches the summary but must not set the stop, since std::min
    // would pull it to 0 for a credit group.
    const bool usable = marketPrice && !marketPrice->isZero();
    Price stop;
    // The stop follows the market only in the group's favour. At 0.1, an average of 100 gives 108
    // with the market at 120 and 90 with it at 95; an average of -100 gives 88 with the market at
    // 80 and 110 with it at 105.
    if (avgprice > Price(0)) {
        const Price useprice = usable ? std::max(avgprice, *marketPrice) : avgprice;
        stop = useprice * (Decimal(1) - stopPct);
    } else {
        const Price useprice = usable ? std::min(avgprice.abs(), *marketPrice) : avgprice.abs();
        stop = useprice * (Decimal(1) + stopPct);
    }
    return PositionSummary(qty(), avgprice, stop, total_commission(), started(), marketPrice);
}

Timestamp PositionGroup::started() const {
    if (positions.empty()) throw OrderMgrValueError("Position group has no positions");
    Timestamp first = positions.front()->started();
    for (const auto& p : positions) first = std::min(first, p->started());
    return first;
}

Price PositionGroup::average_price() const {
    BookArithmetic ctx;
    // One unit of the group holds |qty| / group qty of each member (the ratios of
    // its order texts), so its price is the members' whole cost over the group
    // quantity; a member's cost counts all its trades, closing ones included.
    const Qty totalQty = qty();
    // Long 10 at 5 and short 20 at 2 without commissions cost 50 - 40 = 10, over the unit 10 a
    // price of 1.
    Price total_value(0);
    for (const auto& p : positions)
        for (const auto& [_, t] : p->trades) total_value += signedCost(t);
    return total_value / totalQty;
}

Price PositionGroup::total_commission() const {
    BookArithmetic ctx;
    Price sum(0);
    for (const auto& p : positions) sum += p->total_commission();
    return sum;
}

// The sign of the cost decides, since qty() is absolute; a net cost of 0 counts as not long.
bool PositionGroup::is_long() const {
    return average_price() > Price(0);
}

}  // namespace kx::trading
