/*
 * Builds a ladder from an order request and prices its common exits. fromOrderIntent copies the
 * scale steps and turns the percentage brackets into signed fractions. The readers qty, avgPrice,
 * stop and profit go through derived(), which computes all four values together on first use and
 * keeps them.
 */
#include "app/orders/ladder.hpp"

#include "app/helpers/settings.hpp"
#include "trading/orderlang_errors.hpp"

namespace kx::app {

namespace {

using trading::PriceValue;
using trading::TypedDecimal;
using util::Decimal;

// A step value as a decimal; a missing value or a calculation is none.
Decimal stepValue(const std::optional<PriceValue>& v) {
    if (v)
        if (const auto* d = std::get_if<TypedDecimal>(&*v)) return d->value();
    return Decimal::nan();
}

// A percentage bracket as a fraction, negated for a short request.
std::optional<Decimal> fraction(const std::optional<PriceValue>& bracket,
                                const trading::OrderIntent& oi) {
    if (!bracket) return std::nullopt;
    const auto* d = std::get_if<TypedDecimal>(&*bracket);
    if (!d || !d->is<trading::DecimalPercent>()) return std::nullopt;
    // A 10 percent bracket becomes 0.1, or -0.1 for a short, so derived() can use one formula for
    // both directions.
    Decimal pct = d->value() / D100();
    if (oi.isShort()) pct = -pct;
    return pct;
}

std::optional<std::string> algoFor(const std::string& abbreviation) {
    auto it = ALGOMAP().find(abbreviation);
    if (it == ALGOMAP().end()) return std::nullopt;
    return it->second;
}

bool isSet(const std::optional<Decimal>& d) {
    return d && !d->isNaN() && !d->isZero();
}

}  // namespace

Ladder::Ladder() : Ladder(Fields{}) {}

LadderStep::LadderStep(Decimal q, Decimal l) : qty(std::move(q)), limit(std::move(l)) {
    // fromOrderIntent passes NaN for a missing quantity and for a limit that is absent or a
    // calculation, so such a step ends the whole conversion here.
    if (qty.isNaN()) throw trading::PreconditionError();
    if (limit.isNaN()) throw trading::PreconditionError();
}

Ladder Ladder::fromOrderIntent(const trading::OrderIntent& oi) {
    Fields f;
    for (const trading::OrderIntent& step : oi.scale()) {
        Decimal qty = step.qty ? step.qty->value() : Decimal::nan();
        f.steps.emplace_back(qty, stepValue(step.limit));
    }
    f.profitPct = fraction(oi.bracketProfit, oi);
    f.stopPct = fraction(oi.bracketLoss, oi);
    f.profitAlgo = algoFor(oi.bracketProfitAlgo);
    f.stopAlgo = algoFor(oi.bracketLossAlgo);
    return Ladder(std::move(f));
}

const Ladder::Derived& Ladder::derived() const {
    if (derived_) return *derived_;
    Derived d;
    Decimal total(0), weighted(0);
    for (const LadderStep& s : f_.steps) {
        total += s.qty;
        weighted += s.qty * s.limit;
    }
    d.qty = total;
    // Steps of 100 at 10 and 200 at 13 give 3600 / 300 = 12; a stop fraction of 0.1 then gives
    // 10.8, and -0.1 for a short gives 13.2. The divisor 1 keeps an empty ladder at 0 instead of
    // dividing by zero.
    d.avgPrice = weighted / (total.isZero() ? Decimal(1) : total);
    if (isSet(f_.stopPct)) d.stop = d.avgPrice - d.avgPrice * *f_.stopPct;
    if (isSet(f_.profitPct)) d.profit = d.avgPrice + d.avgPrice * *f_.profitPct;
    derived_ = std::move(d);
    return *derived_;
}

const Decimal& Ladder::qty() const {
    return derived().qty;
}
const Decimal& Ladder::avgPrice() const {
    return derived().avgPrice;
}
const std::optional<Decimal>& Ladder::stop() const {
    return derived().stop;
}
const std::optional<Decimal>& Ladder::profit() const {
    return derived().profit;
}

}  // namespace kx::app
