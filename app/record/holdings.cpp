// Holdings and sizing lookups of the application record, and the prices of the
// open orders that would close a position; all from live state, no requests.

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <string>

#include "app/instruments/descriptors.hpp"
#include "app/instruments/instruments.hpp"
#include "app/placement/errors.hpp"
#include "app/placement/qualify.hpp"
#include "app/record/connection.hpp"
#include "app/record/record.hpp"
#include "util/log.hpp"
#include "util/numfmt.hpp"

namespace kx::app {

namespace log = util::log;
using broker::Contract;
using placement::PlacementAssertionError;

namespace {

template <class Entry, class Price>
void sortByAbsolutePrice(std::vector<Entry>& entries, Price absOf) {
    std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
        return absOf(a.second) < absOf(b.second);
    });
}

bool priceSet(const util::Decimal& d) {
    static const util::Decimal unset = util::Decimal::fromDouble(broker::UNSET_DOUBLE);
    return !d.isNaN() && !(d == unset);
}

// The price a working order closes at: its limit, else the trigger of a stop;
// none for a market order.
std::optional<double> closingPrice(const broker::Order& o) {
    const util::Decimal* price = &o.lmtPrice;
    if (o.orderType == "STP" || o.orderType == "MIT") price = &o.auxPrice;
    if (o.orderType == "TRAIL") price = &o.trailStopPrice;
    if (!priceSet(*price)) return std::nullopt;
    return price->toDouble();
}

}  // namespace

double AppRecord::quantityForAmount(const broker::Contract& contract, util::DecimalView amount,
                                         util::DecimalView limitPrice) {
    using util::Decimal;
    const double mul = multiplier(contract);
    if (!(mul > 0)) throw PlacementAssertionError();
    // A zero price must never size an order: the quantity would be unbounded.
    if (limitPrice.value.isZero()) throw util::Error("float division by zero");
    // In decimal, exact for amounts and prices as typed: in binary floating point
    // $700 of an option at 0.14 is 49.99... contracts, one short of 50.
    util::DecimalContextGuard wide({.precision = 34});
    const Decimal unitCost = limitPrice.value * Decimal::fromShortest(mul);
    const Decimal qty = amount.value / unitCost;
    if (!(qty > Decimal(0))) {
        log::error("Sorry, your calculated quantity is {} so we can't order anything!",
                   util::formatNumber(qty, ",.2f"));
        return 0;
    }
    if (broker::kindOf(contract) == broker::ContractKind::Crypto)
        return qty.quantize(Decimal("1E-8"), util::Rounding::HalfEven).toDouble();
    // Truncated from the exact quotient, not from a rounded one: a partial unit is
    // never bought.
    return amount.value.divideInteger(unitCost).toDouble();
}

double AppRecord::multiplier(const broker::Contract& contract) const {
    if (!contract.isBag()) return contractMultiplier(contract);
    if (contract.comboLegs.empty())
        throw PlacementAssertionError("Spread without legs has no multiplier");
    auto first = cachedContract(contract.comboLegs.front().conId);
    if (!first)
        throw util::Error(fmt::format("Spread leg {} is not in the contract cache",
                                      contract.comboLegs.front().conId));
    return contractMultiplier(*first);
}

std::map<int64_t, broker::Position> AppRecord::positionsDB() const {
    std::map<int64_t, broker::Position> out;
    for (const auto& p : ib.positions(accountId)) out[p.contract.conId] = p;
    return out;
}

double AppRecord::averagePriceForContract(const broker::Contract& contract) const {
    // A spread's cost is its legs' sum; any leg not held makes it 0.
    double sum = 0;
    auto add = [&](int64_t id) {
        const broker::Position* held = ib.position(accountId, id);
        if (held) sum += held->avgCost;
        return held != nullptr;
    };
    if (contract.comboLegs.empty()) return add(contract.conId) ? sum : 0;
    for (const auto& leg : contract.comboLegs)
        if (!add(leg.conId)) return 0;
    return sum;
}

double AppRecord::quantityForContract(const broker::Contract& contract) const {
    const auto table = positionsDB();
    auto it = table.find(contract.conId);
    return it == table.end() ? 0 : it->second.position;
}

std::string AppRecord::nameForContract(const broker::Contract& contract) const {
    return app::nameForContract(contract, &conIdLookup);
}

std::vector<std::shared_ptr<broker::Trade>> AppRecord::closingTrades(
    const broker::Contract& contract, double positionSize) const {
    const std::string side = positionSize > 0 ? "SELL" : "BUY";
    std::vector<std::shared_ptr<broker::Trade>> out;
    for (const auto& t : ib.openTrades()) {
        if (t->orderStatus.status == "Inactive") continue;  // not working: closes nothing
        if (t->order.action != side || t->contract.localSymbol != contract.localSymbol) continue;
        if (!closingPrice(t->order)) continue;  // a market order: no price to close at
        out.push_back(t);
    }
    return out;
}

placement::ClosingPrices AppRecord::orderPriceForContract(const broker::Contract& contract,
                                                          double positionSize) const {
    const double sign = positionSize >= 0 ? 1.0 : -1.0;
    std::vector<std::pair<int64_t, double>> entries;
    for (const auto& t : closingTrades(contract, positionSize))
        entries.emplace_back(static_cast<int64_t>(std::trunc(t->orderStatus.remaining.toDouble())),
                             sign * -1 * *closingPrice(t->order));
    if (entries.size() == 1 && std::llabs(static_cast<int64_t>(std::trunc(positionSize))) ==
                                   std::llabs(entries.front().first))
        return entries.front().second;
    sortByAbsolutePrice(entries, [](double p) { return std::fabs(p); });
    return entries;
}

placement::SpreadClosingPrices AppRecord::orderPriceForSpread(
    const std::vector<broker::Contract>& contracts, double positionSize) const {
    std::set<int64_t> wanted;
    for (const auto& c : contracts) wanted.insert(c.conId);
    std::vector<std::pair<util::Decimal, util::Decimal>> entries;
    for (const auto& t : ib.openTrades()) {
        if (!t->contract.isBag() || t->orderStatus.status == "Inactive") continue;
        std::set<int64_t> legs;
        for (const auto& leg : t->contract.comboLegs) legs.insert(leg.conId);
        if (legs != wanted) continue;
        entries.emplace_back(t->orderStatus.remaining, t->order.lmtPrice);
    }
    if (entries.size() == 1 &&
        std::fabs(std::trunc(positionSize)) == std::fabs(entries.front().first.toDouble()))
        return entries.front().second;
    // An order without a limit sorts last.
    sortByAbsolutePrice(entries, [](const util::Decimal& p) {
        return p.isNaN() ? HUGE_VAL : std::fabs(p.toDouble());
    });
    return entries;
}

}  // namespace kx::app
