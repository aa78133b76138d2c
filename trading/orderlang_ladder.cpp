// Scale ladders of a purchase intent: OrderIntent::scale, ::ladder and ::scaleAvgRecord.

#include <fmt/format.h>

#include "trading/orderlang_errors.hpp"
#include "trading/orderlang_intent.hpp"

namespace kx::trading {

namespace {

// Set: present and not zero (a calculation counts as set).
bool isSet(const std::optional<PriceValue>& v) {
    if (!v) return false;
    const auto* d = std::get_if<TypedDecimal>(&*v);
    return !d || !d->value().isZero();
}

const Decimal& stepCount(const PriceValue& v) {
    if (const auto* c = std::get_if<Calculation>(&v))
        throw OrderTypeError("the step count is a calculation, not a number: " + c->text);
    return std::get<TypedDecimal>(v).value();
}

// Wide enough that an average with 8 decimal places keeps all its digits.
constexpr int kAveragePrecision = 50;

}  // namespace

std::vector<OrderIntent> OrderIntent::ladder(const LadderArgs& args) const {
    if (!args.steps) return {};
    const Decimal& steps = stepCount(*args.steps);
    if (!(steps > Decimal(0))) return {};

    bool pointsSet = isSet(args.points), percentSet = isSet(args.percent);
    // Equal flags mean both or neither; a zero counts as not given, so points 0 beside a real
    // percent passes.
    if (pointsSet == percentSet)
        throw LadderError("You must specfiy *one* of *either* 'points' or 'percent' but not both!");
    if (limit && std::holds_alternative<Calculation>(*limit))
        throw LadderError(
            "To generate a ladder you must have a concrete limit price instead of a Calculation!");

    std::optional<TypedDecimal> points = becomeDecimal(args.points);
    std::optional<TypedDecimal> percent = becomeDecimal(args.percent);
    TypedDecimal growth = args.growth ? becomeDecimal(*args.growth) : TypedDecimal();
    if (!limit) throw OrderTypeError("a ladder needs a limit price; the request is live");
    TypedDecimal startPrice = becomeDecimal(*limit);
    DecimalKind limitKind = startPrice.kind();

    auto nextVal = [&](int64_t i) {
        Decimal step(i);
        if (pointsSet) return startPrice.value() + points->value() * step;
        return startPrice.value() * (Decimal(1) + percent->value() * step);
    };

    std::vector<OrderIntent> results;
    Decimal growBy(0);
    int64_t count = steps.toInt64();
    for (int64_t i = 0; i < count; ++i) {
        TypedDecimal newLimit = withKind(nextVal(i), limitKind);
        if (!qty) throw OrderTypeError("a ladder needs a quantity; the request is for all");
        TypedDecimal newQty = withKind(qty->value() + growBy, qty->kind());
        // The ladder ends early, without an error, at the first price or quantity that is not
        // positive: from limit 1 with points -0.5, five steps give only 1 and 0.5.
        if (!(newLimit.value() > Decimal(0)) || !(newQty.value() > Decimal(0))) break;
        OrderIntent entry = *this;
        entry.limit = newLimit;
        entry.qty = newQty;
        // Without a description of its own, an entry yields an empty ladder when scale() is called
        // on it.
        entry.scaleDesc.reset();
        results.push_back(std::move(entry));
        growBy += growth.value();
    }
    return results;
}

std::vector<OrderIntent> OrderIntent::scale() const {
    if (!scaleDesc || scaleDesc->empty()) return {};
    LadderArgs args;
    for (const auto& [key, value] : *scaleDesc) {
        if (key == "steps")
            args.steps = value;
        else if (key == "growth")
            args.growth = value;
        else if (key == "points")
            args.points = value;
        else if (key == "percent")
            args.percent = value;
        else
            throw LadderError("ladder() got an unexpected keyword argument '" + key + "'");
    }
    return ladder(args);
}

// With entries 10 for 100, 10.5 for 150 and 11 for 200 the result is 450 at 4775 / 450 =
// 10.61111111. Without entries the record comes back unchanged, its scale description included;
// with them every quantity is positive, so the division never meets a zero total.
OrderIntent OrderIntent::scaleAvgRecord() const {
    std::vector<OrderIntent> entries = scale();
    if (entries.empty()) return *this;

    Decimal priceTotal(0), qtyTotal(0);
    for (const auto& e : entries) {
        // q is the entry's price and its quantity is the weight; ladder() stores a number in every
        // limit, so the get cannot fail.
        const Decimal& q = std::get<TypedDecimal>(*e.limit).value();
        priceTotal += q * e.qty->value();
        qtyTotal += e.qty->value();
    }
    Decimal average;
    {
        // The guard lives only for the division and the rounding; the totals above are summed
        // under the decimal context already in force.
        util::DecimalContextGuard wide({kAveragePrecision, util::Rounding::HalfEven});
        average = (priceTotal / qtyTotal).quantize(Decimal("1E-8"), util::Rounding::HalfEven);
    }
    OrderIntent avg = *this;
    avg.limit = withKind(average, std::get<TypedDecimal>(*entries.front().limit).kind());
    avg.qty = withKind(qtyTotal, qty->kind());
    avg.scaleDesc.reset();
    return avg;
}

}  // namespace kx::trading
