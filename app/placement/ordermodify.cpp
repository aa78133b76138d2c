/*
 * Builds the complete order that a modification sends, as a new value that leaves the live order
 * untouched. safeModifyOrder() copies the live order, applies the named changes through a table of
 * typed setters, restores the links to parent and group, resets gateway-filled fields the caller
 * did not name, and finally rounds the limit and aux prices. The order of these steps matters,
 * because later ones override or depend on earlier ones. A failing step throws, so no partly
 * changed order is returned.
 */
#include "app/placement/ordermodify.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

#include "broker/unset.hpp"
#include "util/log.hpp"

namespace kx::app::placement {

using broker::Order;
using util::Decimal;

// Each name here needs a branch in clearField(), which passes over unknown names silently, and
// must be spelled as in the setter table to be matched with a requested change.
const std::vector<std::string_view> removeIfNotRequested = {
    "adjustedOrderType",        "clearingIntent", "deltaNeutralOrderType", "displaySize",
    "dontUseAutoPriceForHedge", "trailStopPrice", "volatilityType",
};

namespace {

using Setter = std::function<void(Order&, const OrderFieldValue&)>;

// Being noreturn, it lets the converters below end in this call without a return value.
[[noreturn]] void wrongKind(std::string_view name) {
    throw OrderFieldError(fmt::format("Order field {} cannot hold that kind of value", name));
}

// A double is converted through its shortest text, so 0.1 becomes exactly 0.1. Booleans and texts
// are refused, not parsed.
Decimal asDecimal(std::string_view name, const OrderFieldValue& v) {
    if (const auto* d = std::get_if<Decimal>(&v)) return *d;
    if (const auto* x = std::get_if<double>(&v)) return Decimal::fromShortest(*x);
    if (const auto* i = std::get_if<int64_t>(&v)) return Decimal(static_cast<long long>(*i));
    wrongKind(name);
}

double asDouble(std::string_view name, const OrderFieldValue& v) {
    if (const auto* x = std::get_if<double>(&v)) return *x;
    if (const auto* d = std::get_if<Decimal>(&v)) return d->toDouble();
    if (const auto* i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
    wrongKind(name);
}

// Takes a Decimal when it is whole: 5 passes and 5.5 is refused. A double is refused even when its
// value is whole.
int64_t asInteger(std::string_view name, const OrderFieldValue& v) {
    if (const auto* i = std::get_if<int64_t>(&v)) return *i;
    if (const auto* d = std::get_if<Decimal>(&v); d && d->isInteger()) return d->toInt64();
    wrongKind(name);
}

// Every broker order field a modification may change, by name.
const std::unordered_map<std::string_view, Setter>& setters() {
    // Built once, on the first call. The helpers write to m by reference while it is being filled,
    // but each stored setter captures its name and member pointer by value, since it outlives
    // them. The string_view keys point at string literals, which last as long as the program.
    static const auto table = [] {
        std::unordered_map<std::string_view, Setter> m;
        // A Decimal NaN passes through here as "no value"; safeModifyOrder() is what refuses it
        // for the limit price, aux price and quantity.
        auto dec = [&](std::string_view n, Decimal Order::*f) {
            m[n] = [n, f](Order& o, const OrderFieldValue& v) { o.*f = asDecimal(n, v); };
        };
        auto dbl = [&](std::string_view n, double Order::*f) {
            m[n] = [n, f](Order& o, const OrderFieldValue& v) { o.*f = asDouble(n, v); };
        };
        auto i32 = [&](std::string_view n, int Order::*f) {
            m[n] = [n, f](Order& o, const OrderFieldValue& v) {
                int64_t x = asInteger(n, v);
                // A value such as 3000000000 fits 64 bits but not a 32-bit int; without this test
                // the cast would store a different number.
                if (x < std::numeric_limits<int>::min() || x > std::numeric_limits<int>::max())
                    wrongKind(n);
                o.*f = static_cast<int>(x);
            };
        };
        auto i64 = [&](std::string_view n, int64_t Order::*f) {
            m[n] = [n, f](Order& o, const OrderFieldValue& v) { o.*f = asInteger(n, v); };
        };
        auto flag = [&](std::string_view n, bool Order::*f) {
            m[n] = [n, f](Order& o, const OrderFieldValue& v) {
                // Just a real bool is accepted; an integer 1 does not count as true.
                const auto* b = std::get_if<bool>(&v);
                if (!b) wrongKind(n);
                o.*f = *b;
            };
        };
        // Checks the type alone: the content of a text, such as an action or a time in force, is
        // stored as given.
        auto text = [&](std::string_view n, std::string Order::*f) {
            m[n] = [n, f](Order& o, const OrderFieldValue& v) {
                const auto* s = std::get_if<std::string>(&v);
                if (!s) wrongKind(n);
                o.*f = *s;
            };
        };
        i64("orderId", &Order::orderId);
        i32("clientId", &Order::clientId);
        i64("permId", &Order::permId);
        text("action", &Order::action);
        dec("totalQuantity", &Order::totalQuantity);
        dec("lmtPrice", &Order::lmtPrice);
        dec("auxPrice", &Order::auxPrice);
        text("tif", &Order::tif);
        text("goodTillDate", &Order::goodTillDate);
        text("goodAfterTime", &Order::goodAfterTime);
        flag("outsideRth", &Order::outsideRth);
        // setOrderField() accepts this field, parentId and transmit, but safeModifyOrder()
        // overwrites all three after the changes, so naming them there has no effect.
        text("ocaGroup", &Order::ocaGroup);
        i32("ocaType", &Order::ocaType);
        text("orderRef", &Order::orderRef);
        text("account", &Order::account);
        text("openClose", &Order::openClose);
        flag("transmit", &Order::transmit);
        i64("parentId", &Order::parentId);
        flag("hidden", &Order::hidden);
        i32("displaySize", &Order::displaySize);
        text("rule80A", &Order::rule80A);
        text("clearingIntent", &Order::clearingIntent);
        flag("notHeld", &Order::notHeld);
        flag("whatIf", &Order::whatIf);
        flag("allOrNone", &Order::allOrNone);
        i32("triggerMethod", &Order::triggerMethod);
        // Prices other than lmtPrice and auxPrice, this one included, are stored as given and are
        // not moved onto the tick grid.
        dec("trailStopPrice", &Order::trailStopPrice);
        dbl("trailingPercent", &Order::trailingPercent);
        dec("lmtPriceOffset", &Order::lmtPriceOffset);
        dec("triggerPrice", &Order::triggerPrice);
        dec("cashQty", &Order::cashQty);
        // In safeModifyOrder() this lasts just for order types whose name contains VOL; for others
        // it is unset again.
        dbl("volatility", &Order::volatility);
        i32("volatilityType", &Order::volatilityType);
        text("deltaNeutralOrderType", &Order::deltaNeutralOrderType);
        dbl("deltaNeutralAuxPrice", &Order::deltaNeutralAuxPrice);
        text("adjustedOrderType", &Order::adjustedOrderType);
        flag("dontUseAutoPriceForHedge", &Order::dontUseAutoPriceForHedge);
        text("algoStrategy", &Order::algoStrategy);
        i32("postToAts", &Order::postToAts);
        i32("usePriceMgmtAlgo", &Order::usePriceMgmtAlgo);
        text("modelCode", &Order::modelCode);
        dbl("discretionaryAmt", &Order::discretionaryAmt);
        i32("minQty", &Order::minQty);
        dbl("percentOffset", &Order::percentOffset);
        dbl("startingPrice", &Order::startingPrice);
        dbl("stockRefPrice", &Order::stockRefPrice);
        dbl("delta", &Order::delta);
        dbl("stockRangeLower", &Order::stockRangeLower);
        dbl("stockRangeUpper", &Order::stockRangeUpper);
        flag("blockOrder", &Order::blockOrder);
        flag("sweepToFill", &Order::sweepToFill);
        flag("continuousUpdate", &Order::continuousUpdate);
        i32("referencePriceType", &Order::referencePriceType);
        dbl("adjustedStopPrice", &Order::adjustedStopPrice);
        dbl("adjustedStopLimitPrice", &Order::adjustedStopLimitPrice);
        dbl("adjustedTrailingAmount", &Order::adjustedTrailingAmount);
        i32("duration", &Order::duration);
        flag("autoCancelParent", &Order::autoCancelParent);
        i32("minTradeQty", &Order::minTradeQty);
        i32("minCompeteSize", &Order::minCompeteSize);
        dbl("competeAgainstBestOffset", &Order::competeAgainstBestOffset);
        dbl("midOffsetAtWhole", &Order::midOffsetAtWhole);
        dbl("midOffsetAtHalf", &Order::midOffsetAtHalf);
        return m;
    }();
    return table;
}

// The gateway-filled field `name` back to no value.
void clearField(Order& o, std::string_view name) {
    // "No value" depends on the field's type: empty for texts, the broker's marker for integers,
    // NaN for the decimal price and false for the flag.
    if (name == "adjustedOrderType")
        o.adjustedOrderType.clear();
    else if (name == "clearingIntent")
        o.clearingIntent.clear();
    else if (name == "deltaNeutralOrderType")
        o.deltaNeutralOrderType.clear();
    else if (name == "displaySize")
        o.displaySize = broker::UNSET_INTEGER;
    else if (name == "dontUseAutoPriceForHedge")
        o.dontUseAutoPriceForHedge = false;
    else if (name == "trailStopPrice")
        o.trailStopPrice = Decimal::nan();
    else if (name == "volatilityType")
        o.volatilityType = broker::UNSET_INTEGER;
}

// A price that carries a value: neither NaN nor the broker's unset marker.
bool priceSet(const Decimal& d) {
    // NaN needs its own test, since it equals nothing and would otherwise pass as a price. Zero
    // counts as set.
    static const Decimal unset = Decimal::fromDouble(broker::UNSET_DOUBLE);
    return !d.isNaN() && !(d == unset);
}

}  // namespace

// Names are matched exactly, including case. The value is converted before it is assigned, so a
// refused value leaves the field as it was. The orderType test comes first to give a clearer
// message than the unknown-field error.
void setOrderField(Order& order, std::string_view name, const OrderFieldValue& value) {
    if (name == "orderType") throw OrderFieldError("orderType cannot be changed by a modification");
    const auto& table = setters();
    auto it = table.find(name);
    if (it == table.end())
        throw OrderFieldError(fmt::format("Order has no field {} to change", name));
    it->second(order, value);
}

// The coroutine starts when it is awaited, not when it is called, so live and changes, both
// references, must still exist then. The rounder is held by value because it is used across
// suspensions.
boost::asio::awaitable<Order> safeModifyOrder(const Order& live, const OrderChanges& changes,
                                              GridRounder comply) {
    Order o = live;
    // Done before the volatility step below, which looks at the resulting type.
    o.orderType = live.orderType == "IBALGO" ? "LMT" : live.orderType;
    for (const auto& [name, value] : changes) {
        // A change to no value would send the order without its price or size.
        const auto* d = std::get_if<Decimal>(&value);
        if (d && d->isNaN() &&
            (name == "lmtPrice" || name == "auxPrice" || name == "totalQuantity"))
            throw util::Error(
                fmt::format("Cannot modify order {}: {} must be a number", live.orderId, name));
        // Changes apply in list order, so when a name appears twice the last value stands.
        setOrderField(o, name, value);
    }
    // Drops a volatility copied from the live order, and also one given in the changes, unless the
    // type is a volatility type.
    if (o.orderType.find("VOL") == std::string::npos) o.volatility = broker::UNSET_DOUBLE;
    // A child stays under its parent and in its group: sent without them, the
    // broker detaches it, and it outlives the position it was to close.
    o.parentId = live.parentId;
    o.ocaGroup = live.ocaGroup;
    // Set whatever the live order or the changes say: with transmit off, the broker's platform
    // holds an order instead of sending it on.
    o.transmit = true;
    auto requested = [&](std::string_view name) {
        return std::any_of(changes.begin(), changes.end(),
                           [&](const auto& c) { return c.first == name; });
    };
    // A displaySize of 100 copied from the live order is reset here, while one named in the
    // changes keeps the value set above.
    for (auto name : removeIfNotRequested) {
        if (!requested(name)) clearField(o, name);
    }

    // On a 0.01 grid, 10.013 becomes 10.02 for a buy and 10.01 for any other action. The action is
    // read after the changes, so a changed side sets the direction.
    auto direction = o.action == "BUY" ? util::ROUND::UP : util::ROUND::DOWN;
    struct PriceField {
        Decimal Order::*field;
        const char* what;
    };
    // A named array, not a braced list: it must live in the frame across the awaits.
    const std::array<PriceField, 2> prices{PriceField{&Order::lmtPrice, "limit"},
                                           PriceField{&Order::auxPrice, "aux"}};
    for (auto [field, what] : prices) {
        Decimal price = o.*field;
        // An order without a limit or aux price is normal, so an unset one is skipped; sent to the
        // rounder, it could fail the whole modification.
        if (!priceSet(price)) continue;
        std::optional<Decimal> fixprice = co_await comply(price, direction);
        if (!fixprice || fixprice->isNaN()) {
            // Sending the order without its price would change it in a way nobody asked.
            throw util::Error(fmt::format(
                "Cannot modify order {}: its {} price {} cannot be put on the tick grid", o.orderId,
                what, price));
        }
        // A price already on the grid is left as it is, without a warning.
        if (!(*fixprice == price)) {
            util::log::warning("Updated {} price to comply with order mintick from {} to {}", what,
                               price, *fixprice);
            o.*field = *fixprice;
        }
    }
    co_return o;
}

}  // namespace kx::app::placement
