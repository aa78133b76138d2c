// The 25 order-type builders of IOrder and their dispatch table.

#include "app/orders/builders.hpp"

namespace kx::app {

namespace {

// Zero and no value count as not set.
bool isSet(const Price& p) {
    // The presence test comes first because the other two dereference the optional.
    return p && !p->isNaN() && !p->isZero();
}
// The same rule for fields that are plain decimals, where NaN takes the place of "no value".
bool isSet(const Decimal& d) {
    return !d.isNaN() && !d.isZero();
}

// The broker order's value of a price the request may leave without one.
Decimal orderPrice(const Price& p) {
    // Looser than `isSet`: a price of 0 goes through as 0, and a missing one becomes NaN, the
    // unset value of a decimal field.
    return p ? *p : Decimal::nan();
}

// For broker fields that are doubles: NaN is swapped for the broker's own marker, since a double
// field is tested against that marker.
double orderDouble(const Decimal& d) {
    return d.isNaN() ? broker::UNSET_DOUBLE : d.toDouble();
}

// Builders pass the address to `create`; the function-local static keeps one shared map alive for
// it. The explicit std::string makes the value hold text, the kind `setOrderArg` requires for
// "tif".
const OrderArgs& dayOnly() {
    static const OrderArgs args{{"tif", std::string("DAY")}};
    return args;
}

std::vector<broker::TagValue> adaptive(const char* priority) {
    return {broker::TagValue{"adaptivePriority", priority}};
}

}  // namespace

// The pattern of most builders: `create` fills the common fields, the builder adds its prices, and
// `adjustForCashQuantity` finishes the quantity. The true tells `create` to let a cash quantity
// pass, which obliges the builder to make that last call. With the quantity "$500" the order
// leaves with totalQuantity 0 and cashQty 500.
broker::Order IOrder::limit() const {
    broker::Order o = create("LMT", true);
    o.lmtPrice = orderPrice(lmt);
    adjustForCashQuantity(o);
    return o;
}

broker::Order IOrder::market() const {
    broker::Order o = create("MKT", true);
    adjustForCashQuantity(o);
    return o;
}

// With false, `create` throws CashQuantityRefused for a quantity like "$500", so there is no cash
// adjustment to make here.
broker::Order IOrder::stop() const {
    broker::Order o = create("STP", false);
    o.auxPrice = orderPrice(aux);
    return o;
}

broker::Order IOrder::stopLimit() const {
    broker::Order o = create("STP LMT", true);
    // Without a limit of its own the order uses the trigger as its limit: aux 95 and no lmt, or
    // lmt 0, gives 95 for both prices. With lmt 94 and aux 95 the two stay apart.
    o.lmtPrice = isSet(lmt) ? *lmt : orderPrice(aux);
    o.auxPrice = orderPrice(aux);
    adjustForCashQuantity(o);
    return o;
}

// Both prices come from `lmt`; the request's `aux` is not read.
broker::Order IOrder::limitIfTouched() const {
    broker::Order o = create("LIT", false);
    o.lmtPrice = orderPrice(lmt);
    o.auxPrice = orderPrice(lmt);  // the trigger price equals the limit
    return o;
}

// The request gives the trigger in `lmt`, but the broker order takes it in auxPrice. No limit
// price is set.
broker::Order IOrder::marketIfTouched() const {
    broker::Order o = create("MIT", false);
    o.auxPrice = orderPrice(lmt);  // the trigger price
    return o;
}

broker::Order IOrder::pegPrimary() const {
    broker::Order o = create("REL", true);
    o.lmtPrice = orderPrice(lmt);
    o.auxPrice = orderPrice(aux);
    adjustForCashQuantity(o);
    return o;
}

broker::Order IOrder::trailingStopLimit() const {
    // The two ways of trailing exclude each other, and the check runs before anything is built.
    // Zero counts as not set, so aux 0 with trailingPercent 2 passes and trails by 2 percent.
    if (isSet(aux) && isSet(trailingPercent))
        throw InvalidOrderValue(
            "Can't specify both Aux (for trailing points) and Trailing Percent!");
    broker::Order o = create("TRAIL LIMIT", true);
    o.lmtPriceOffset = lmtPriceOffset;
    o.trailStopPrice = trailStopPrice;
    if (isSet(aux))
        o.auxPrice = *aux;  // trail in price points
    else
        o.trailingPercent = orderDouble(trailingPercent);
    adjustForCashQuantity(o);
    return o;
}

// The override replaces the request's time in force, so a request with tif "GTC" still goes out as
// "DAY".
broker::Order IOrder::midprice() const {
    broker::Order o = create("MIDPRICE", true, &dayOnly());
    o.lmtPrice = orderPrice(lmt);
    adjustForCashQuantity(o);
    return o;
}

broker::Order IOrder::snapMid() const {
    broker::Order o = create("SNAP MID", true);
    o.lmtPrice = orderPrice(lmt);
    o.auxPrice = orderPrice(aux);
    adjustForCashQuantity(o);
    return o;
}

broker::Order IOrder::snapMkt() const {
    broker::Order o = create("SNAP MKT", true);
    o.lmtPrice = orderPrice(lmt);
    o.auxPrice = orderPrice(aux);
    adjustForCashQuantity(o);
    return o;
}

broker::Order IOrder::snapPrim() const {
    broker::Order o = create("SNAP PRIM", true);
    o.lmtPrice = orderPrice(lmt);
    o.auxPrice = orderPrice(aux);
    adjustForCashQuantity(o);
    return o;
}

// The adaptive builders send the plain type "LMT" or "MKT" and put the algorithm into algoStrategy
// and algoParams. The composite table name stays inside the system. Slow and fast differ in the
// priority text alone.
broker::Order IOrder::adaptiveSlowLmt() const {
    broker::Order o = create("LMT", true, &dayOnly());
    o.lmtPrice = orderPrice(lmt);
    o.algoStrategy = "Adaptive";
    o.algoParams = adaptive("Patient");
    adjustForCashQuantity(o);
    return o;
}

broker::Order IOrder::adaptiveFastLmt() const {
    broker::Order o = create("LMT", true, &dayOnly());
    o.lmtPrice = orderPrice(lmt);
    o.algoStrategy = "Adaptive";
    o.algoParams = adaptive("Urgent");
    adjustForCashQuantity(o);
    return o;
}

broker::Order IOrder::adaptiveSlowMkt() const {
    broker::Order o = create("MKT", true, &dayOnly());
    o.algoStrategy = "Adaptive";
    o.algoParams = adaptive("Patient");
    adjustForCashQuantity(o);
    return o;
}

broker::Order IOrder::adaptiveFastMkt() const {
    broker::Order o = create("MKT", true, &dayOnly());
    o.algoStrategy = "Adaptive";
    o.algoParams = adaptive("Urgent");
    adjustForCashQuantity(o);
    return o;
}

broker::Order IOrder::marketWithProtection() const {
    broker::Order o = create("MKT PRT", true);
    adjustForCashQuantity(o);
    return o;
}

broker::Order IOrder::marketToLimit() const {
    broker::Order o = create("MTL", true);
    adjustForCashQuantity(o);
    return o;
}

broker::Order IOrder::stopWithProtection() const {
    broker::Order o = create("STP PRT", true);
    // The mirror image of `stopLimit`: the trigger is taken from `aux`, and from `lmt` when `aux`
    // is missing, NaN or zero.
    o.auxPrice = isSet(aux) ? *aux : orderPrice(lmt);
    adjustForCashQuantity(o);
    return o;
}

broker::Order IOrder::pegToMidpoint() const {
    broker::Order o = create("PEG MID", true);
    o.auxPrice = Decimal(0);  // no offset from the midpoint
    o.lmtPrice = orderPrice(lmt);
    o.notHeld = true;
    adjustForCashQuantity(o);
    return o;
}

broker::Order IOrder::comboPrimaryPegMkt() const {
    broker::Order o = create("REL + MKT", true);
    o.triggerPrice = triggerPrice;
    adjustForCashQuantity(o);
    return o;
}

broker::Order IOrder::comboPrimaryPegLmt() const {
    broker::Order o = create("REL + LMT", true);
    o.triggerPrice = triggerPrice;
    adjustForCashQuantity(o);
    return o;
}

broker::Order IOrder::comboLmtMkt() const {
    broker::Order o = create("LMT + MKT", true);
    o.triggerPrice = triggerPrice;
    adjustForCashQuantity(o);
    return o;
}

// Sent as type "MKT", not "MOO". The fields below are set after `create`, which has already copied
// the request's own `tif` and `outsiderth`, so those two have no effect here.
broker::Order IOrder::moo() const {
    broker::Order o = create("MKT", false);
    o.tif = "OPG";  // the opening auction sets the price
    o.outsideRth = false;
    return o;
}

broker::Order IOrder::moc() const {
    broker::Order o = create("MOC", false);
    // Clears the time in force that `create` copied from the request; the order type itself names
    // the close.
    o.tif = "";
    o.outsideRth = false;
    return o;
}

// The table is built on the first call, so it can be used during start-up of other static objects.
// A row beyond ORDER_TYPE_COUNT does not compile, but a missing row does: it leaves an entry with
// an empty name and a null builder. Change the count together with the rows.
const std::array<std::pair<std::string_view, OrderBuilder>, ORDER_TYPE_COUNT>& ORDER_TYPES() {
    static const std::array<std::pair<std::string_view, OrderBuilder>, ORDER_TYPE_COUNT> table{{
        {"LMT", &IOrder::limit},
        {"MKT", &IOrder::market},
        {"STP", &IOrder::stop},
        {"STP LMT", &IOrder::stopLimit},
        {"LIT", &IOrder::limitIfTouched},
        {"MIT", &IOrder::marketIfTouched},
        {"REL", &IOrder::pegPrimary},
        {"TRAIL LIMIT", &IOrder::trailingStopLimit},
        {"MIDPRICE", &IOrder::midprice},
        {"SNAP MID", &IOrder::snapMid},
        {"SNAP MKT", &IOrder::snapMkt},
        {"SNAP PRIM", &IOrder::snapPrim},
        {"LMT + ADAPTIVE + SLOW", &IOrder::adaptiveSlowLmt},
        {"LMT + ADAPTIVE + FAST", &IOrder::adaptiveFastLmt},
        {"MKT + ADAPTIVE + SLOW", &IOrder::adaptiveSlowMkt},
        {"MKT + ADAPTIVE + FAST", &IOrder::adaptiveFastMkt},
        {"MKT PRT", &IOrder::marketWithProtection},
        {"MTL", &IOrder::marketToLimit},
        {"STP PRT", &IOrder::stopWithProtection},
        {"PEG MID", &IOrder::pegToMidpoint},
        {"REL + MKT", &IOrder::comboPrimaryPegMkt},
        {"REL + LMT", &IOrder::comboPrimaryPegLmt},
        {"LMT + MKT", &IOrder::comboLmtMkt},
        {"MOO", &IOrder::moo},
        {"MOC", &IOrder::moc},
    }};
    return table;
}

// A scan in table order that compares whole names: "LMT" finds `limit`, while "lmt" or "LMT "
// finds nothing. `IOrder::order` relies on the null result to report the unknown name.
OrderBuilder findOrderBuilder(std::string_view orderType) {
    for (const auto& [name, builder] : ORDER_TYPES())
        if (name == orderType) return builder;
    return nullptr;
}

}  // namespace kx::app
