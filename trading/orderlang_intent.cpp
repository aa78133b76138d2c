/*
 * Answers questions about one parsed order from its present fields: which way and in what unit it
 * trades, where its exits lie, what a fraction of its quantity is and how it reads as text. The
 * helpers that test a kind answer false for a missing value, while arithmetic on prices goes
 * through number(), which throws. Exit prices depend on the limit's sign first, and on the
 * quantity's direction only when the limit is not a credit.
 */
#include "trading/orderlang_intent.hpp"

#include <fmt/format.h>

#include "trading/orderlang_errors.hpp"

namespace kx::trading {

namespace {

bool qtyIs(const std::optional<OrderQty>& q, DecimalKind k) {
    return q && TypedDecimal::isA(q->kind(), k);
}

bool valueIs(const std::optional<PriceValue>& v, DecimalKind k) {
    if (!v) return false;
    const auto* d = std::get_if<TypedDecimal>(&*v);
    return d && TypedDecimal::isA(d->kind(), k);
}

// The number of a field that must be one; a calculation or an absent value is
// a type error.
const Decimal& number(const std::optional<PriceValue>& v, const char* what) {
    if (!v) throw OrderTypeError(std::string(what) + " is absent");
    if (const auto* c = std::get_if<Calculation>(&*v))
        throw OrderTypeError(std::string(what) + " is a calculation, not a number: " + c->text);
    return std::get<TypedDecimal>(*v).value();
}

// A calculation is neither absent nor zero here, so the exit-price methods go on and number()
// rejects it with an OrderTypeError instead of treating it as no bracket.
bool absentOrZero(const std::optional<PriceValue>& v) {
    if (!v) return true;
    const auto* d = std::get_if<TypedDecimal>(&*v);
    return d && d->value().isZero();
}

}  // namespace

bool OrderIntent::isLong() const {
    // A quantity that is present but of neither kind throws as well; isShort() is the plain
    // negation of this method and would otherwise call it short.
    if (!qtyIs(qty, DecimalKind::DecimalLong) && !qtyIs(qty, DecimalKind::DecimalShort))
        throw PreconditionError();
    return qtyIs(qty, DecimalKind::DecimalLong);
}

bool OrderIntent::isCredit() const {
    return number(limit, "limit") < Decimal(0);
}

bool OrderIntent::isShares() const {
    return qtyIs(qty, DecimalKind::DecimalShares);
}
bool OrderIntent::isMoney() const {
    return qtyIs(qty, DecimalKind::DecimalCash);
}

bool OrderIntent::isBracketProfitPercent() const {
    return valueIs(bracketProfit, DecimalKind::DecimalPercent);
}
bool OrderIntent::isBracketLossPercent() const {
    return valueIs(bracketLoss, DecimalKind::DecimalPercent);
}

// A long at limit 100 with a 10 percent bracket gets 100 + 10 = 110 and a short gets 90; a credit
// at -2 with 50 percent gets 2 - 1 = 1. An order without a bracket returns before the limit is
// read, so it may be live; with one, an absent or calculated limit throws.
std::optional<Decimal> OrderIntent::bracketProfitReal() const {
    if (absentOrZero(bracketProfit)) return std::nullopt;
    Decimal amount;
    if (isBracketProfitPercent()) {
        const Decimal& lim = number(limit, "limit");
        // The distance is taken from the limit's size; from -2 itself, 50 percent would be -1 and
        // the credit's take-profit would land at 3, on the loss side.
        Decimal base = lim < Decimal(0) ? -lim : lim;
        amount = base * number(bracketProfit, "bracketProfit") / D100();
    } else {
        amount = number(bracketProfit, "bracketProfit");
    }
    if (isCredit()) return -number(limit, "limit") - amount;
    return number(limit, "limit") + amount * Decimal(shortFix());
}

// Mirror of bracketProfitReal() with the signs turned: with a 5 point bracket a long at 100 exits
// at 95 and a short at 105, and a credit at -2 with 50 percent exits at 2 + 1 = 3.
std::optional<Decimal> OrderIntent::bracketLossReal() const {
    if (absentOrZero(bracketLoss)) return std::nullopt;
    Decimal amount;
    if (isBracketLossPercent()) {
        const Decimal& lim = number(limit, "limit");
        Decimal base = lim < Decimal(0) ? -lim : lim;
        amount = base * number(bracketLoss, "bracketLoss") / D100();
    } else {
        amount = number(bracketLoss, "bracketLoss");
    }
    if (isCredit()) return -number(limit, "limit") + amount;
    return number(limit, "limit") - amount * Decimal(shortFix());
}

OrderQty OrderIntent::qtyPercent(double pct) const {
    if (!qty) throw OrderTypeError("qtyPercent of an absent quantity");
    return withKind(qty->value() * becomeDecimal(pct).value(), qty->kind());
}

namespace {

using Text = fmt::memory_buffer;

void put(Text& out, std::string_view s) {
    out.append(s.data(), s.data() + s.size());
}

void putQuoted(Text& out, std::string_view s) {
    out.push_back('\'');
    put(out, s);
    out.push_back('\'');
}

void putOpt(Text& out, const std::optional<std::string>& s) {
    if (s)
        putQuoted(out, *s);
    else
        put(out, "None");
}

void putDecimal(Text& out, const TypedDecimal& d) {
    put(out, kindName(d.kind()));
    put(out, "('");
    put(out, engineeringString(d.value()));
    put(out, "')");
}

void putCalculation(Text& out, const Calculation& c) {
    put(out, "Calculation('");
    put(out, c.text);
    put(out, "')");
}

void putValue(Text& out, const PriceValue& v) {
    if (const auto* c = std::get_if<Calculation>(&v))
        putCalculation(out, *c);
    else
        putDecimal(out, std::get<TypedDecimal>(v));
}

void putOptValue(Text& out, const std::optional<PriceValue>& v) {
    if (v)
        putValue(out, *v);
    else
        put(out, "None");
}

void putConfigValue(Text& out, const ConfigValue& v) {
    struct {
        Text& out;
        void operator()(std::monostate) const { put(out, "None"); }
        void operator()(bool b) const { put(out, b ? "True" : "False"); }
        void operator()(const std::string& s) const { putQuoted(out, s); }
        void operator()(const TypedDecimal& d) const { putDecimal(out, d); }
        void operator()(const Calculation& c) const { putCalculation(out, c); }
    } show{out};
    std::visit(show, v);
}

}  // namespace

std::string repr(const ConfigValue& v) {
    Text out;
    putConfigValue(out, v);
    return fmt::to_string(out);
}

// Fields appear in declaration order. A new field must be added here by hand, while the defaulted
// operator== picks it up by itself.
std::string OrderIntent::repr() const {
    Text out;
    put(out, "OrderIntent(symbol=");
    putOpt(out, symbol);
    put(out, ", algo=");
    putOpt(out, algo);
    put(out, ", exchange=");
    putOpt(out, exchange);
    put(out, ", spread=");
    put(out, spread ? spread->repr() : "None");
    put(out, ", qty=");
    if (qty)
        putDecimal(out, *qty);
    else
        put(out, "None");
    put(out, ", bracketProfitAlgo=");
    putQuoted(out, bracketProfitAlgo);
    put(out, ", bracketLossAlgo=");
    putQuoted(out, bracketLossAlgo);
    put(out, ", limit=");
    putOptValue(out, limit);
    put(out, ", bracketProfit=");
    putOptValue(out, bracketProfit);
    put(out, ", bracketLoss=");
    putOptValue(out, bracketLoss);
    put(out, ", preview=");
    put(out, preview ? "True" : "False");
    put(out, ", config={");
    bool first = true;
    for (const auto& [k, v] : config) {
        if (!first) put(out, ", ");
        first = false;
        putQuoted(out, k);
        put(out, ": ");
        putConfigValue(out, v);
    }
    put(out, "}, scaleDesc=");
    // An absent description prints None and an empty one a bare pair of braces. Keys come out
    // sorted, as std::map holds them, while the settings above keep their written order.
    if (scaleDesc) {
        out.push_back('{');
        // After a non-empty config the flag is false, and without this reset the scale would open
        // with a comma.
        first = true;
        for (const auto& [k, v] : *scaleDesc) {
            if (!first) put(out, ", ");
            first = false;
            putQuoted(out, k);
            put(out, ": ");
            putValue(out, v);
        }
        out.push_back('}');
    } else {
        put(out, "None");
    }
    out.push_back(')');
    return fmt::to_string(out);
}

}  // namespace kx::trading
