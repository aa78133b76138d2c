#include "trading/orderlang_builder.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "trading/ascii_case.hpp"
#include "trading/orderlang_errors.hpp"
#include "trading/orderlang_lex.hpp"

namespace kx::trading {

namespace {

using enum OrderRule;

// The number a price rule produced, or a type error for a calculation.
const TypedDecimal& numberOf(const PriceValue& v, const char* what) {
    if (const auto* c = std::get_if<Calculation>(&v))
        throw OrderTypeError(std::string(what) + " needs a number, not the calculation " + c->text);
    return std::get<TypedDecimal>(v);
}

// The number a price terminal spells: an optional "-", digits with "_" and
// "," marks among them, and at most one ".". Read as the text without its
// marks reads: the digits make the coefficient, those after the point set the
// exponent. `wide` says the coefficient passed a machine word.
struct Digits {
    uint64_t coefficient = 0;
    int64_t exponent = 0;
    bool negative = false;
    bool wide = false;
};

// Inlined into each caller: out of line, the parts went back through memory.
[[gnu::always_inline]] inline Digits digitsOfText(std::string_view text) {
    Digits d;
    d.negative = !text.empty() && text[0] == '-';
    bool point = false;
    for (char ch : text.substr(d.negative ? 1 : 0)) {
        if (ch == '.') {
            point = true;
        } else if (ch != '_' && ch != ',') {
            if (d.coefficient >= std::numeric_limits<uint64_t>::max() / 10 - 1) {
                d.wide = true;
                return d;
            }
            d.coefficient = d.coefficient * 10 + uint64_t(ch - '0');
            if (point) --d.exponent;
        }
    }
    return d;
}

// Coefficients past a machine word take the text constructor.
Decimal numberOfText(std::string_view text) {
    Digits d = digitsOfText(text);
    if (d.wide) {
        std::string digits;
        for (char ch : text)
            if (ch != '_' && ch != ',') digits += ch;
        return Decimal(std::string_view(digits));
    }
    if (d.exponent == 0 && !d.negative) return Decimal(static_cast<unsigned long long>(d.coefficient));
    return Decimal(Decimal::Coefficient(d.coefficient), d.exponent, d.negative);
}

int digitCount(uint64_t v) {
    int digits = 0;
    for (; v != 0; v /= 10) ++digits;
    return digits;
}

// x / 100 for x = v * 10^exp, when v is not zero and has at most the
// context's precision of digits: the same digits two places lower, with
// trailing zeros dropped back up to x's own exponent ("0.50" -> "0.005",
// "500" -> "5"), as the context's division gives it.
Decimal exactHundredth(uint64_t v, int64_t exp, bool negative) {
    int64_t to = exp - 2;
    while (to < exp && v % 10 == 0) {
        v /= 10;
        ++to;
    }
    return Decimal(Decimal::Coefficient(v), to, negative);
}

// x / 100 as the context's division gives it: exact when x's coefficient
// fits the precision, the general division otherwise.
Decimal hundredth(const Decimal& x) {
    const auto& c = x.coefficient();
    // Far from both exponent limits the general division neither overflows nor loses digits.
    if (x.isNaN() || x.isZero() || x.exponent() < util::DECIMAL_EMIN + 64 ||
        x.exponent() > util::DECIMAL_EMAX - 64 || c > std::numeric_limits<uint64_t>::max())
        return x / D100();
    auto v = static_cast<uint64_t>(c);
    if (digitCount(v) > util::decimalContext().precision) return x / D100();
    return exactHundredth(v, x.exponent(), x.isNegative());
}

// A price terminal's number / 100, without the number in between when the
// exact form applies.
Decimal hundredthOfText(std::string_view text) {
    Digits d = digitsOfText(text);
    if (d.wide || d.coefficient == 0 || d.exponent < util::DECIMAL_EMIN + 64 ||
        digitCount(d.coefficient) > util::decimalContext().precision)
        return hundredth(numberOfText(text));
    return exactHundredth(d.coefficient, d.exponent, d.negative);
}

// The truth words and "none" of a setting, in any letter case.
std::optional<ConfigValue> settingWord(std::string_view text) {
    using namespace std::string_view_literals;
    static constexpr std::string_view kYes[] = {"yes"sv, "true"sv, "t"sv, "on"sv};
    static constexpr std::string_view kNo[] = {"false"sv, "f"sv, "off"sv, "no"sv};
    if (text.size() > 5) return std::nullopt;  // longer than every word
    for (std::string_view yes : kYes)
        if (equalsFolded(text, yes)) return ConfigValue(true);
    for (std::string_view no : kNo)
        if (equalsFolded(text, no)) return ConfigValue(false);
    if (equalsFolded(text, "none"sv)) return ConfigValue(std::monostate{});
    return std::nullopt;
}

ConfigValue settingOfText(std::string_view text) {
    if (auto word = settingWord(text)) return std::move(*word);
    return std::string(text);
}

ConfigValue settingOfPrice(PriceValue v) {
    if (auto* c = std::get_if<Calculation>(&v)) {
        if (auto word = settingWord(c->text)) return std::move(*word);
        return std::move(*c);
    }
    return std::get<TypedDecimal>(std::move(v));
}

DecimalKind quantityKind(OrderRule rule) {
    switch (rule) {
        case kSharesShort:
            return DecimalKind::DecimalShortShares;
        case kSharesLong:
            return DecimalKind::DecimalLongShares;
        case kCashAmountLong:
            return DecimalKind::DecimalLongCash;
        default:
            return DecimalKind::DecimalShortCash;
    }
}

std::string_view scaleKey(OrderRule rule) {
    switch (rule) {
        case kScaleSteps:
            return "steps";
        case kScaleGrow:
            return "growth";
        case kScalePts:
            return "points";
        default:
            return "percent";
    }
}

}  // namespace

std::string normalizeAlgoName(std::string_view name) {
    return upperText(name);
}

template <class F>
decltype(auto) IntentBuilder::handle(OrderRule rule, F&& body) {
    try {
        return body();
    } catch (const RuleError&) {
        throw;
    } catch (const std::exception& e) {
        throwRuleError(std::string(ruleName(rule)), e);
    }
}

OrderIntent IntentBuilder::transform(const OrderTree& tree) {
    OrderIntent built;
    tree_ = &tree;
    b_ = &built;
    for (const auto& child : tree.children(tree.root())) clause(tree.nodeOf(child));
    b_ = nullptr;
    return built;
}

// ---- handlers that act on the record ----

void IntentBuilder::clause(const Node& n) {
    auto kids = tree_->children(n);
    switch (n.rule) {
        case kSymbol:
            return symbol(n);
        case kQuantity:
            return quantity(n);
        case kOrderAlgo:
            b_->algo = normalizeAlgoName(kids[0].text);
            return;
        case kExchange:
            b_->exchange = upperText(kids[0].text);
            return;
        case kTail:  // carries nothing of its own
            for (const auto& child : kids) clause(tree_->nodeOf(child));
            return;
        case kScaleGrowth:
        case kScaleSame:
            return scale(n);
        case kLimit:
            return limit(n);
        case kCredit:
            return credit(n);
        case kProfit:
            return oneBracket(n, b_->bracketProfit, b_->bracketProfitAlgo);
        case kLoss:
            return oneBracket(n, b_->bracketLoss, b_->bracketLossAlgo);
        case kBracket:
            return bracket(n);
        case kPreview:
            b_->preview = true;
            return;
        case kConfig:
            return config(n);
        default:
            throw OrderLangAssertion("no handler acts on the record for the rule " +
                                     std::string(ruleName(n.rule)));
    }
}

void IntentBuilder::symbol(const Node& n) {
    const auto& child = tree_->children(n)[0];
    std::string_view typed = child.isText() ? child.text : string(tree_->nodeOf(child));
    handle(kSymbol, [&] {
        // "_" is a space; one pass halves runs of spaces: "   " -> "  ".
        // Upper case, without surrounding whitespace.
        std::string sym(typed);
        if (typed.find('_') != std::string_view::npos || typed.find("  ") != std::string_view::npos) {
            auto at = [&](size_t i) { return typed[i] == '_' ? ' ' : typed[i]; };
            size_t len = 0;
            for (size_t i = 0; i < typed.size(); ++i) {
                sym[len++] = at(i);
                if (at(i) == ' ' && i + 1 < typed.size() && at(i + 1) == ' ') ++i;
            }
            sym.resize(len);
        }
        upperInPlace(sym);
        std::string_view kept = stripView(sym);
        size_t begin = static_cast<size_t>(kept.data() - sym.data());
        sym.erase(begin + kept.size());
        sym.erase(0, begin);
        size_t blank = sym.find(' ');
        if (blank != std::string::npos && sym.find(' ', blank + 1) != std::string::npos &&
            looksLikeOrderCommand(sym))
            b_->spread = buylang_.parse(sym);
        b_->symbol = std::move(sym);
    });
}

void IntentBuilder::quantity(const Node& n) {
    const Node& q = tree_->nodeOf(tree_->children(n)[0]);
    if (q.rule == kQtyAll)
        b_->qty.reset();
    else
        b_->qty = shares(q);
}

void IntentBuilder::scale(const Node& n) {
    // The parts come as steps, grow (scale_growth only), then the amount: in
    // key order ("growth" < "percent", "points" < "steps") that is grow, the
    // amount, steps, so each goes in at the end. A key is never repeated.
    auto kids = tree_->children(n);
    ScaleDesc& desc = b_->scaleDesc.emplace();
    auto put = [&](const OrderTree::Item& child) {
        const Node& part = tree_->nodeOf(child);
        desc.emplace_hint(desc.end(), std::piecewise_construct, std::forward_as_tuple(scaleKey(part.rule)),
                          std::forward_as_tuple(scalePart(part)));
    };
    if (kids.size() == 3) put(kids[1]);
    put(kids.back());
    put(kids[0]);
}

void IntentBuilder::limit(const Node& n) {
    // "@" then a price, "live" or a credit, then the brackets.
    // The brackets do not touch the limit, so a price entry goes there first.
    auto kids = tree_->children(n);
    size_t i = 0;
    if (!kids.empty() && tree_->nodeOf(kids[0]).rule == kPrice) b_->limit = price(tree_->nodeOf(kids[i++]));
    for (; i < kids.size(); ++i) clause(tree_->nodeOf(kids[i]));
}

void IntentBuilder::credit(const Node& n) {
    PriceValue v = price(tree_->nodeOf(tree_->children(n)[0]));
    handle(kCredit, [&] { b_->limit = TypedDecimal(-numberOf(v, "a credit").value()); });
}

// Shared by the take-profit and stop-loss handlers: price, optional percent
// mark, optional algorithm name.
void IntentBuilder::oneBracket(const Node& n, std::optional<PriceValue>& amount, std::string& algoName) {
    auto kids = tree_->children(n);
    PriceValue v = price(tree_->nodeOf(kids[0]));
    bool percent = false;
    for (size_t i = 1; i < kids.size(); ++i) {
        const Node& c = tree_->nodeOf(kids[i]);
        if (c.rule == kIsPercentage)
            percent = true;
        else {
            // A single bracket's algorithm reads "_" as a blank ("STP_LMT" is "STP LMT").
            algoName = algo(c);  // a failure below fails the whole text
            std::replace(algoName.begin(), algoName.end(), '_', ' ');
        }
    }
    handle(n.rule, [&] {
        if (!percent)
            amount = std::move(v);
        else if (const auto* c = std::get_if<Calculation>(&v))
            amount = DecimalPercent(std::string_view(c->text));
        else
            amount = DecimalPercent(numberOf(v, "a percent bracket"));
    });
}

void IntentBuilder::bracket(const Node& n) {
    auto kids = tree_->children(n);
    PriceValue amount = price(tree_->nodeOf(kids[0]));
    b_->bracketProfit = amount;
    b_->bracketLoss = std::move(amount);
    if (kids.size() >= 3) {
        b_->bracketProfitAlgo = algo(tree_->nodeOf(kids[1]));
        b_->bracketLossAlgo = algo(tree_->nodeOf(kids[2]));
    }
}

void IntentBuilder::config(const Node& n) {
    for (const auto& item : tree_->children(n)) {
        const Node& one = tree_->nodeOf(tree_->children(tree_->nodeOf(item))[0]);
        auto [key, value] = setting(one);
        b_->config.insert_or_assign(std::move(key), std::move(value));
    }
}

// ---- handlers that give a value to the rule above ----

PriceValue IntentBuilder::price(const Node& n) {
    const auto& child = tree_->children(n)[0];
    if (!child.isText()) return calculation(tree_->nodeOf(child));
    return handle(kPrice, [&]() -> PriceValue {
        return PriceValue(std::in_place_type<TypedDecimal>, numberOfText(child.text),
                          DecimalKind::DecimalPrice);
    });
}

Calculation IntentBuilder::calculation(const Node& n) {
    Calculation c;
    appendCalculation(n, c.text);
    return c;
}

// "(" FUNC " " then the words and inner calculations, one blank apart, then ")".
void IntentBuilder::appendCalculation(const Node& n, std::string& out) {
    auto kids = tree_->children(n);
    out += '(';
    out += kids[0].text;
    out += ' ';
    for (size_t i = 1; i < kids.size(); ++i) {
        if (i > 1) out += ' ';
        if (kids[i].isText())
            out += kids[i].text;
        else
            appendCalculation(tree_->nodeOf(kids[i]), out);
    }
    out += ')';
}

// A quantity class built from the price value: a calculation is refused, as a
// quantity must be a number.
OrderQty IntentBuilder::shares(const Node& n) {
    const Node& amount = tree_->nodeOf(tree_->children(n)[0]);
    DecimalKind kind = quantityKind(n.rule);
    if (const auto& number = tree_->children(amount)[0]; number.isText())  // no price value between
        return handle(kPrice, [&] { return TypedDecimal(numberOfText(number.text), kind); });
    PriceValue v = price(amount);
    return handle(n.rule, [&] { return TypedDecimal(numberOf(v, "a quantity").value(), kind); });
}

PriceValue IntentBuilder::scalePart(const Node& n) {
    const Node& amount = tree_->nodeOf(tree_->children(n)[0]);
    if (n.rule != kScalePct) return price(amount);
    if (const auto& number = tree_->children(amount)[0]; number.isText())  // no price value between
        return handle(n.rule, [&]() -> PriceValue { return TypedDecimal(hundredthOfText(number.text)); });
    PriceValue v = price(amount);
    return handle(n.rule, [&]() -> PriceValue {
        const TypedDecimal& pct = numberOf(v, "a scale percentage");
        return TypedDecimal(hundredth(pct.value()));
    });
}

std::pair<std::string, ConfigValue> IntentBuilder::setting(const Node& n) {
    auto kids = tree_->children(n);
    std::string key = lowerText(kids[0].text);
    if (n.rule == kConfigTruth) return {std::move(key), true};
    const auto& value = kids[1];  // a kvpair's value
    if (value.isText()) return {std::move(key), settingOfText(value.text)};
    const Node& v = tree_->nodeOf(value);
    if (v.rule == kString) return {std::move(key), settingOfText(string(v))};
    return {std::move(key), settingOfPrice(price(v))};
}

std::string IntentBuilder::algo(const Node& n) {
    return normalizeAlgoName(tree_->children(n)[0].text);
}

std::string_view IntentBuilder::string(const Node& n) {
    std::string_view quoted = tree_->children(n)[0].text;
    return quoted.substr(1, quoted.size() - 2);
}

}  // namespace kx::trading
