// IOrder: construction, configuration, the common broker fields, the cash
// adjustment and the dispatch from order-type name to builder.

#include "app/orders/iorder.hpp"

#include <algorithm>
#include <functional>
#include <unordered_map>

#include <fmt/format.h>

#include "app/orders/builders.hpp"
#include "util/log.hpp"

namespace kx::app {

namespace {

using trading::Calculation;
using trading::ConfigValue;
using trading::TypedDecimal;

// How a configuration value reads in log lines: texts as they are, numbers
// in their decimal text, truth values and none as the order language writes them.
std::string valueText(const ConfigValue& v) {
    // std::visit needs a matching overload for each kind the value can hold, so a new kind needs
    // its text here.
    struct Visitor {
        std::string operator()(std::monostate) const { return "None"; }
        std::string operator()(bool b) const { return b ? "True" : "False"; }
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(const TypedDecimal& d) const { return d.value().toString(); }
        std::string operator()(const Calculation& c) const { return c.text; }
    };
    return std::visit(Visitor{}, v);
}

// Each reader answers false when the value is of a kind the field cannot hold.

bool readText(const ConfigValue& v, std::string& out) {
    // Texts are taken as they are; truth values, none and calculations are refused.
    if (const auto* s = std::get_if<std::string>(&v)) {
        out = *s;
        return true;
    }
    if (const auto* d = std::get_if<TypedDecimal>(&v)) {  // "goodtildate=20250101"
        out = d->value().toString();
        return true;
    }
    return false;
}

bool readDecimal(const ConfigValue& v, Decimal& out) {
    // A text is accepted when it parses as a number, so "95.5" and 95.5 set the same value. A
    // calculation is refused, as nothing here evaluates it.
    if (const auto* d = std::get_if<TypedDecimal>(&v)) {
        out = d->value();
        return true;
    }
    if (const auto* s = std::get_if<std::string>(&v)) return Decimal::tryParse(*s, out);
    return false;
}

bool readPrice(const ConfigValue& v, Price& out) {
    // None is a valid price setting and clears the field, unlike in `readDecimal`, where it is
    // refused.
    if (std::holds_alternative<std::monostate>(v)) {
        out.reset();
        return true;
    }
    // Parsed into a local first, so a refused value leaves the old price in place.
    Decimal d;
    if (!readDecimal(v, d)) return false;
    out = d;
    return true;
}

bool readInteger(const ConfigValue& v, int64_t& out) {
    Decimal d;
    // A number with a fraction, such as 2.5, is refused and not rounded.
    if (!readDecimal(v, d) || !d.isInteger()) return false;
    // A whole number too large for 64 bits makes the conversion throw. That becomes a plain
    // refusal, which `dictPopulate` logs before it goes on with the next key.
    try {
        out = d.toInt64();
    } catch (const util::DecimalError&) {
        return false;
    }
    return true;
}

bool readInt(const ConfigValue& v, int& out) {
    int64_t i = 0;
    // The range is checked before narrowing: 3000000000 fits into 64 bits but exceeds INT32_MAX,
    // 2147483647, and would change its value in the cast.
    if (!readInteger(v, i) || i < INT32_MIN || i > INT32_MAX) return false;
    out = static_cast<int>(i);
    return true;
}

// A number reads as its truth: 0 is false.
bool readBool(const ConfigValue& v, bool& out) {
    if (const auto* b = std::get_if<bool>(&v)) {
        out = *b;
        return true;
    }
    if (const auto* d = std::get_if<TypedDecimal>(&v)) {
        // NaN is neither zero nor a usable number, so it is refused; without this test it would
        // read as true.
        if (d->value().isNaN()) return false;
        out = !d->value().isZero();
        return true;
    }
    // Texts are not interpreted: the text "true" is refused and the field keeps its value.
    return false;
}

using FieldSetter = std::function<bool(IOrder&, const ConfigValue&)>;

// Every field of the request by name; the two price views and the methods
// are not fields and so are not here.
const std::unordered_map<std::string, FieldSetter>& fieldSetters() {
    // Filled once, on first use, by a lambda that is called on the spot; later calls return the
    // same map.
    static const std::unordered_map<std::string, FieldSetter> setters = [] {
        std::unordered_map<std::string, FieldSetter> m;
        // These helpers register a setter for a member given by pointer. They refer to `m` by
        // reference and live only while the map is filled, whereas the stored setters copy the
        // member pointer and so stay valid afterwards.
        auto decimal = [&](const char* name, Decimal IOrderFields::*f) {
            m[name] = [f](IOrder& r, const ConfigValue& v) { return readDecimal(v, r.*f); };
        };
        auto price = [&](const char* name, Price IOrderFields::*f) {
            m[name] = [f](IOrder& r, const ConfigValue& v) { return readPrice(v, r.*f); };
        };
        auto integer = [&](const char* name, int IOrderFields::*f) {
            m[name] = [f](IOrder& r, const ConfigValue& v) { return readInt(v, r.*f); };
        };
        auto truth = [&](const char* name, bool IOrderFields::*f) {
            m[name] = [f](IOrder& r, const ConfigValue& v) { return readBool(v, r.*f); };
        };
        auto text = [&](const char* name, std::string IOrderFields::*f) {
            m[name] = [f](IOrder& r, const ConfigValue& v) { return readText(v, r.*f); };
        };
        // Written out because `action` is a member of IOrder itself, and the helpers take members
        // of IOrderFields.
        m["action"] = [](IOrder& r, const ConfigValue& v) { return readText(v, r.action); };
        m["qty"] = [](IOrder& r, const ConfigValue& v) {
            // A text is stored unparsed so that "$500" keeps its dollar sign. `create` and
            // `adjustForCashQuantity` decide later what it means, so a text that is no number is
            // accepted here and fails when an order is built.
            if (const auto* s = std::get_if<std::string>(&v)) {
                r.qty = *s;
                return true;
            }
            Decimal d;
            if (!readDecimal(v, d)) return false;
            r.qty = d;
            return true;
        };
        price("lmt", &IOrderFields::lmt);
        decimal("lmtPriceOffset", &IOrderFields::lmtPriceOffset);
        decimal("qtycash", &IOrderFields::qtycash);
        price("aux", &IOrderFields::aux);
        text("tif", &IOrderFields::tif);
        text("goodtildate", &IOrderFields::goodtildate);
        text("goodaftertime", &IOrderFields::goodaftertime);
        decimal("trailStopPrice", &IOrderFields::trailStopPrice);
        decimal("trailingPercent", &IOrderFields::trailingPercent);
        decimal("percentoffset", &IOrderFields::percentoffset);
        m["ocagroup"] = [](IOrder& r, const ConfigValue& v) {
            // None removes the group, which differs from setting it to an empty text.
            if (std::holds_alternative<std::monostate>(v)) {
                r.ocagroup.reset();
                return true;
            }
            std::string s;
            if (!readText(v, s)) return false;
            r.ocagroup = s;
            return true;
        };
        integer("ocatype", &IOrderFields::ocatype);
        truth("transmit", &IOrderFields::transmit);
        m["parentId"] = [](IOrder& r, const ConfigValue& v) {
            if (std::holds_alternative<std::monostate>(v)) {
                r.parentId.reset();
                return true;
            }
            int64_t id = 0;
            // Reads the full 64 bits, so the id is not held to the int range that `readInt`
            // enforces.
            if (!readInteger(v, id)) return false;
            r.parentId = id;
            return true;
        };
        integer("postToAts", &IOrderFields::postToAts);
        truth("sweeptofill", &IOrderFields::sweeptofill);
        integer("trigger", &IOrderFields::trigger);
        decimal("triggerPrice", &IOrderFields::triggerPrice);
        truth("outsiderth", &IOrderFields::outsiderth);
        truth("override", &IOrderFields::override);
        decimal("stockrefprice", &IOrderFields::stockrefprice);
        decimal("volatility", &IOrderFields::volatility);
        integer("voltype", &IOrderFields::voltype);
        truth("continuousupdate", &IOrderFields::continuousupdate);
        integer("refpricetype", &IOrderFields::refpricetype);
        text("algostrategy", &IOrderFields::algostrategy);
        // Lists and mappings have no form in a configuration value; none clears them.
        m["algoparams"] = [](IOrder& r, const ConfigValue& v) {
            if (!std::holds_alternative<std::monostate>(v)) return false;
            r.algoparams.reset();
            return true;
        };
        truth("whatif", &IOrderFields::whatif);
        m["conditions"] = [](IOrder& r, const ConfigValue& v) {
            if (!std::holds_alternative<std::monostate>(v)) return false;
            r.conditions.reset();
            return true;
        };
        m["config"] = [](IOrder& r, const ConfigValue& v) {
            if (!std::holds_alternative<std::monostate>(v)) return false;
            // A constructor that is working through `config` can reach this setter, which is why
            // it iterates over a copy.
            r.config.reset();
            return true;
        };
        return m;
    }();
    return setters;
}

std::string namesList() {
    std::vector<std::string_view> names;
    for (const auto& entry : ORDER_TYPES()) names.push_back(entry.first);
    // The table is in its own order; sorting makes the log line easier to search. The result
    // starts with ['LIT', 'LMT', and so on.
    std::sort(names.begin(), names.end());
    std::string out = "[";
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += "'" + std::string(names[i]) + "'";
    }
    return out + "]";
}

}  // namespace

// The emptiness test has to precede front(), which is undefined on an empty string. The sign alone
// decides: "$" and "$abc" count as cash here and fail later, when the amount is parsed.
bool Quantity::isCash() const {
    const auto* s = std::get_if<std::string>(&value);
    return s && !s->empty() && s->front() == '$';
}

std::string Quantity::text() const {
    if (const auto* d = std::get_if<Decimal>(&value)) return d->toString();
    return std::get<std::string>(value);
}

// The configuration is applied last, so its entries win over `fields` and over the action and
// quantity given here. Inside the body `action` and `qty` name the parameters, which have been
// moved from, not the members.
IOrder::IOrder(std::string action, Quantity qty, IOrderFields fields)
    : IOrderFields(std::move(fields)), action(std::move(action)), qty(std::move(qty)) {
    if (config && !config->empty()) {
        trading::ConfigMap cfg = *config;  // populating may replace `config` itself
        dictPopulate(cfg);
    }
}

// Sets the fields named in `args` and carries on past a bad entry: an unknown name or an unfit
// value gives a warning, and the other entries still take effect. A caller that must know about a
// refusal cannot learn it from the return.
void IOrder::dictPopulate(const trading::ConfigMap& args,
                          const std::optional<std::set<std::string>>& keylock) {
    const auto& setters = fieldSetters();
    for (const auto& [key, value] : args) {
        // A missing or empty `keylock` lets all keys through. With the lock {"tif"}, a map holding
        // "tif" and "lmt" changes `tif` alone, and the skipped key causes no warning.
        if (keylock && !keylock->empty() && !keylock->count(key)) continue;
        auto it = setters.find(key);
        if (it == setters.end()) {
            util::log::warning(
                "Property '{}' is not an Order() instance variable. Unable to set {}={}", key, key,
                valueText(value));
            continue;
        }
        if (!it->second(*this, value))
            util::log::warning("Property '{}' of Order() cannot hold the value {}; {} is unchanged",
                               key, valueText(value), key);
    }
}

// An unknown name is logged and gives no order, whereas a bad quantity or contradictory prices
// surface as exceptions from the builder. The request is not changed, so one request can produce
// orders of several types.
std::optional<broker::Order> IOrder::order(std::string_view orderType) const {
    OrderBuilder builder = findOrderBuilder(orderType);
    if (!builder) {
        util::log::error(
            "[{}] Order type not found! You must pass in an implemented IBKR ALGO NAME as one of: "
            "{}",
            orderType, namesList());
        return std::nullopt;
    }
    return (this->*builder)();
}

// The keys are the broker order's field names, not the request's: "goodTillDate" here,
// `goodtildate` there. Overrides replace values by key, so tif "GTC" merged with {"tif": "DAY"}
// gives "DAY". A key added here also needs a branch in `setOrderArg`, which throws for names it
// does not know.
OrderArgs IOrder::commonArgs(const OrderArgs* overrideArgs) const {
    OrderArgs args{
        {"tif", tif},
        {"goodTillDate", goodtildate},
        {"goodAfterTime", goodaftertime},
        {"outsideRth", outsiderth},
        {"whatIf", whatif},
    };
    if (overrideArgs)
        for (const auto& [key, value] : *overrideArgs) args[key] = value;
    // After the merge: a request's own postToAts wins over an override.
    if (postToAts != 0) args["postToAts"] = postToAts;
    return args;
}

// Completes the quantity that `create` left open. It does nothing for a number of shares, so
// builders that accept cash can call it without testing first.
void IOrder::adjustForCashQuantity(broker::Order& o) const {
    if (!qty.isCash()) return;
    // A view into the request's own text, so cutting off the dollar sign below leaves `qty`
    // intact.
    std::string_view amount = std::get<std::string>(qty.value);
    amount.remove_prefix(1);
    Decimal cash(amount);  // throws util::DecimalError for "$" alone or "$abc"
    // NaN would read as "no cash quantity" on the broker order.
    if (cash.isNaN()) throw util::DecimalError(fmt::format("not a cash amount: {}", qty.text()));
    // The cash amount replaces the share count: "$2500" gives totalQuantity 0 and cashQty 2500.
    o.totalQuantity = Decimal(0);
    o.cashQty = cash;
}

// Builds the part that the order types share. `cash` says whether the type accepts a cash amount;
// a builder passing true has to call `adjustForCashQuantity` afterwards, or a cash order leaves
// without its amount. `overrideArgs` may be null.
broker::Order IOrder::create(std::string_view orderType, bool cash,
                             const OrderArgs* overrideArgs) const {
    broker::Order o;
    o.action = action;
    if (const auto* d = std::get_if<Decimal>(&qty.value)) {
        o.totalQuantity = *d;
    } else if (qty.isCash()) {
        // Refused here because builders that pass false make no cash adjustment, and the order
        // would go out without a quantity.
        if (!cash)
            throw CashQuantityRefused(fmt::format(
                "Order type {} takes a number of shares or contracts, not the cash quantity {}",
                orderType, qty.text()));
        // adjustForCashQuantity sets the quantity fields.
    } else {
        // A text without the dollar sign has to be a number: "100" gives 100 shares.
        o.totalQuantity = Decimal(std::get<std::string>(qty.value));
    }
    o.orderType = std::string(orderType);
    // With overrides the common fields take the way through the merged map; without them they are
    // copied directly below. Both ways must cover the same fields, so a change to `commonArgs` has
    // to be repeated in the direct copies.
    if (overrideArgs) {
        for (const auto& [name, value] : commonArgs(overrideArgs)) setOrderArg(o, name, value);
        return o;
    }
    // commonArgs without an override, set directly.
    o.tif = tif;
    o.goodTillDate = goodtildate;
    o.goodAfterTime = goodaftertime;
    o.outsideRth = outsiderth;
    o.whatIf = whatif;
    // 0 stands for "not given" and leaves the broker order's own default in place, as in
    // `commonArgs`.
    if (postToAts != 0) o.postToAts = postToAts;
    return o;
}

// Writes one common field chosen by name. The value must already be of the field's kind: a text
// for "outsideRth" or a truth value for "tif" throws, and nothing is converted. Unlike
// `dictPopulate`, which warns about a bad entry, this stops the build, because the names and
// values come from the builders and not from a user's configuration.
void setOrderArg(broker::Order& o, const std::string& name, const OrderArgValue& value) {
    // Creates the error without throwing it, so that the helpers below and the "postToAts" branch
    // share one message.
    auto wrong = [&]() -> util::Error {
        return util::Error(
            fmt::format("broker order field {} cannot take that kind of value", name));
    };
    auto text = [&](std::string& field) {
        if (const auto* s = std::get_if<std::string>(&value))
            field = *s;
        else
            throw wrong();
    };
    auto truth = [&](bool& field) {
        if (const auto* b = std::get_if<bool>(&value))
            field = *b;
        else
            throw wrong();
    };
    if (name == "tif")
        text(o.tif);
    else if (name == "goodTillDate")
        text(o.goodTillDate);
    else if (name == "goodAfterTime")
        text(o.goodAfterTime);
    else if (name == "outsideRth")
        truth(o.outsideRth);
    else if (name == "whatIf")
        truth(o.whatIf);
    else if (name == "postToAts") {
        if (const auto* i = std::get_if<int>(&value))
            o.postToAts = *i;
        else
            throw wrong();
    } else
        throw util::Error(fmt::format("not a common broker order field: {}", name));
}

}  // namespace kx::app
