#include "trading/orderlang_intent.hpp"

#include <fmt/compile.h>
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

bool absentOrZero(const std::optional<PriceValue>& v) {
    if (!v) return true;
    const auto* d = std::get_if<TypedDecimal>(&*v);
    return d && d->value().isZero();
}

std::string optText(const std::optional<std::string>& s) {
    return s ? "'" + *s + "'" : "None";
}

}  // namespace

bool OrderIntent::isLong() const {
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

std::optional<Decimal> OrderIntent::bracketProfitReal() const {
    if (absentOrZero(bracketProfit)) return std::nullopt;
    Decimal amount;
    if (isBracketProfitPercent()) {
        const Decimal& lim = number(limit, "limit");
        Decimal base = lim < Decimal(0) ? -lim : lim;
        amount = base * number(bracketProfit, "bracketProfit") / D100();
    } else {
        amount = number(bracketProfit, "bracketProfit");
    }
    if (isCredit()) return -number(limit, "limit") - amount;
    return number(limit, "limit") + amount * Decimal(shortFix());
}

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

std::string repr(const ConfigValue& v) {
    struct {
        std::string operator()(std::monostate) const { return "None"; }
        std::string operator()(bool b) const { return b ? "True" : "False"; }
        std::string operator()(const std::string& s) const { return "'" + s + "'"; }
        std::string operator()(const TypedDecimal& d) const { return d.repr(); }
        std::string operator()(const Calculation& c) const {
            return "Calculation('" + c.text + "')";
        }
    } show;
    return std::visit(show, v);
}

std::string OrderIntent::repr() const {
    auto opt = [](const std::optional<PriceValue>& v) {
        return v ? kx::trading::repr(*v) : std::string("None");
    };
    std::string cfg;
    for (const auto& [k, v] : config) {
        if (!cfg.empty()) cfg += ", ";
        cfg += "'" + k + "': " + kx::trading::repr(v);
    }
    std::string scaleText = "None";
    if (scaleDesc) {
        scaleText.clear();
        for (const auto& [k, v] : *scaleDesc) {
            if (!scaleText.empty()) scaleText += ", ";
            scaleText += "'" + k + "': " + kx::trading::repr(v);
        }
        scaleText = "{" + scaleText + "}";
    }
    return fmt::format(
        FMT_COMPILE("OrderIntent(symbol={}, algo={}, exchange={}, spread={}, qty={}, "
                    "bracketProfitAlgo='{}', bracketLossAlgo='{}', limit={}, bracketProfit={}, "
                    "bracketLoss={}, preview={}, config={{{}}}, scaleDesc={})"),
        optText(symbol), optText(algo), optText(exchange), spread ? spread->repr() : "None",
        qty ? qty->repr() : "None", bracketProfitAlgo, bracketLossAlgo, opt(limit),
        opt(bracketProfit), opt(bracketLoss), preview ? "True" : "False", cfg, scaleText);
}

}  // namespace kx::trading
