#include "trading/orderlang_transformer.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "trading/orderlang_errors.hpp"
#include "trading/orderlang_lex.hpp"

namespace kx::trading {

namespace {

using Value = TreeToBuy::Value;

std::string debugText(const Value& v) {
    struct {
        std::string operator()(TreeToBuy::Absent) const { return "None"; }
        std::string operator()(bool b) const { return b ? "True" : "False"; }
        std::string operator()(const std::string& s) const { return "'" + s + "'"; }
        std::string operator()(const TypedDecimal& d) const { return d.repr(); }
        std::string operator()(const Calculation& c) const {
            return "Calculation('" + c.text + "')";
        }
        std::string operator()(const ConfigMap&) const { return "{...}"; }
        std::string operator()(const ScaleDesc&) const { return "{...}"; }
    } show;
    return std::visit(show, v);
}

// The number a price rule produced, or a type error for a calculation.
const TypedDecimal& numberOf(const Value& v, const char* what) {
    if (const auto* d = std::get_if<TypedDecimal>(&v)) return *d;
    if (const auto* c = std::get_if<Calculation>(&v))
        throw OrderTypeError(std::string(what) + " needs a number, not the calculation " + c->text);
    throw OrderLangAssertion(std::string(what) + " got " + debugText(v));
}

// A quantity class built from the price value: a calculation's text fails to
// convert, as it would for any text that is no number.
template <class Q>
Value quantityOf(const Value& v) {
    if (const auto* c = std::get_if<Calculation>(&v)) return Q(std::string_view(c->text));
    return Q(numberOf(v, "quantity"));
}

PriceValue priceValue(const Value& v) {
    if (const auto* c = std::get_if<Calculation>(&v)) return *c;
    return numberOf(v, "price");
}

ConfigValue settingValue(const Value& v) {
    std::string text;
    if (const auto* s = std::get_if<std::string>(&v))
        text = *s;
    else if (const auto* c = std::get_if<Calculation>(&v))
        text = c->text;
    else
        return std::get<TypedDecimal>(v);
    std::string lower = toLower(text);
    if (lower == "yes" || lower == "true" || lower == "t" || lower == "on") return true;
    if (lower == "false" || lower == "f" || lower == "off" || lower == "no") return false;
    if (lower == "none") return std::monostate{};
    if (const auto* c = std::get_if<Calculation>(&v)) return *c;
    return text;
}

}  // namespace

std::string normalizeAlgoName(std::string_view name) {
    return toUpper(name);
}

OrderIntent& TreeToBuy::b() {
    if (!b_) throw OrderLangAssertion("no record under construction before the symbol");
    return *b_;
}

OrderIntent TreeToBuy::transform(const ParseNode& root) {
    Value v = visit(root);
    (void)v;
    OrderIntent done = std::move(b());
    b_.reset();
    return done;
}

Value TreeToBuy::visit(const ParseNode& node) {
    using Handler = Value (TreeToBuy::*)(Args);
    // Rule names differ in length or in their first, middle or last letter.
    struct NameHash {
        size_t operator()(std::string_view n) const {
            return n.empty() ? 0
                             : n.size() ^ (size_t(uint8_t(n[0])) << 8) ^
                                   (size_t(uint8_t(n[n.size() / 2])) << 16) ^
                                   (size_t(uint8_t(n.back())) << 24);
        }
    };
    static const std::unordered_map<std::string_view, Handler, NameHash> handlers = {
        {"cmd", &TreeToBuy::cmd},
        {"scale_growth", &TreeToBuy::scale_growth},
        {"scale_same", &TreeToBuy::scale_same},
        {"scale_grow", &TreeToBuy::scale_grow},
        {"scale_steps", &TreeToBuy::scale_steps},
        {"scale_pts", &TreeToBuy::scale_pts},
        {"scale_pct", &TreeToBuy::scale_pct},
        {"symbol", &TreeToBuy::symbol},
        {"quantity", &TreeToBuy::quantity},
        {"shares_short", &TreeToBuy::shares_short},
        {"shares_long", &TreeToBuy::shares_long},
        {"cash_amount_long", &TreeToBuy::cash_amount_long},
        {"cash_amount_short", &TreeToBuy::cash_amount_short},
        {"qty_all", &TreeToBuy::qty_all},
        {"orderalgo", &TreeToBuy::orderalgo},
        {"algo", &TreeToBuy::algo},
        {"limit", &TreeToBuy::limit},
        {"credit", &TreeToBuy::credit},
        {"exchange", &TreeToBuy::exchange},
        {"price", &TreeToBuy::price},
        {"calculation", &TreeToBuy::calculation},
        {"is_percentage", &TreeToBuy::is_percentage},
        {"profit", &TreeToBuy::profit},
        {"loss", &TreeToBuy::loss},
        {"bracket", &TreeToBuy::bracket},
        {"preview", &TreeToBuy::preview},
        {"config", &TreeToBuy::config},
        {"config_item", &TreeToBuy::config_item},
        {"kvpair", &TreeToBuy::kvpair},
        {"config_truth", &TreeToBuy::config_truth},
        {"string", &TreeToBuy::string},
    };
    Args args;
    args.reserve(node.children.size());
    for (const auto& child : node.children) {
        if (const auto* text = std::get_if<std::string>(&child))
            args.push_back(*text);
        else
            args.push_back(visit(*std::get<std::shared_ptr<const ParseNode>>(child)));
    }
    auto it = handlers.find(node.rule);
    if (it == handlers.end()) return Absent{};  // "tail": carries nothing of its own
    try {
        return (this->*(it->second))(std::move(args));
    } catch (const RuleError&) {
        throw;
    } catch (const std::exception& e) {
        throw RuleError(node.rule, e.what());
    }
}

Value TreeToBuy::cmd(Args) {
    return Absent{};
}

Value TreeToBuy::scale_growth(Args a) {
    ScaleDesc desc;
    for (auto& v : a) desc.merge(std::get<ScaleDesc>(v));
    b().scaleDesc = std::move(desc);
    return Absent{};
}

Value TreeToBuy::scale_same(Args a) {
    return scale_growth(std::move(a));
}

Value TreeToBuy::scale_grow(Args a) {
    return ScaleDesc{{"growth", priceValue(a.at(0))}};
}
Value TreeToBuy::scale_steps(Args a) {
    return ScaleDesc{{"steps", priceValue(a.at(0))}};
}
Value TreeToBuy::scale_pts(Args a) {
    return ScaleDesc{{"points", priceValue(a.at(0))}};
}

Value TreeToBuy::scale_pct(Args a) {
    const TypedDecimal& pct = numberOf(a.at(0), "a scale percentage");
    return ScaleDesc{{"percent", TypedDecimal(pct.value() / D100())}};
}

Value TreeToBuy::symbol(Args a) {
    b_ = OrderIntent{};
    std::string s = std::get<std::string>(a.at(0));
    std::replace(s.begin(), s.end(), '_', ' ');
    std::string collapsed;
    for (size_t i = 0; i < s.size(); ++i) {
        collapsed += s[i];
        if (s[i] == ' ' && i + 1 < s.size() && s[i + 1] == ' ') ++i;  // one pass: "   " -> "  "
    }
    std::string sym = strip(toUpper(collapsed));
    b_->symbol = sym;
    if (std::count(sym.begin(), sym.end(), ' ') >= 2 && looksLikeOrderCommand(sym))
        b_->spread = buylang_.parse(sym);
    return Absent{};
}

Value TreeToBuy::quantity(Args a) {
    if (const auto* q = std::get_if<TypedDecimal>(&a.at(0)))
        b().qty = *q;
    else
        b().qty.reset();
    return Absent{};
}

Value TreeToBuy::shares_short(Args a) {
    return quantityOf<DecimalShortShares>(a.at(0));
}
Value TreeToBuy::shares_long(Args a) {
    return quantityOf<DecimalLongShares>(a.at(0));
}
Value TreeToBuy::cash_amount_long(Args a) {
    return quantityOf<DecimalLongCash>(a.at(0));
}
Value TreeToBuy::cash_amount_short(Args a) {
    return quantityOf<DecimalShortCash>(a.at(0));
}
Value TreeToBuy::qty_all(Args) {
    return Absent{};
}

Value TreeToBuy::orderalgo(Args a) {
    b().algo = normalizeAlgoName(std::get<std::string>(a.at(0)));
    return Absent{};
}

Value TreeToBuy::algo(Args a) {
    return normalizeAlgoName(std::get<std::string>(a.at(0)));
}

Value TreeToBuy::limit(Args a) {
    if (!a.empty() && !std::holds_alternative<Absent>(a[0])) b().limit = priceValue(a[0]);
    return Absent{};
}

Value TreeToBuy::credit(Args a) {
    const TypedDecimal& v = numberOf(a.at(0), "a credit");
    b().limit = TypedDecimal(-v.value());
    return Absent{};
}

Value TreeToBuy::exchange(Args a) {
    b().exchange = toUpper(std::get<std::string>(a.at(0)));
    return Absent{};
}

Value TreeToBuy::price(Args a) {
    const Value& v = a.at(0);
    if (const auto* c = std::get_if<Calculation>(&v)) return *c;
    if (const auto* s = std::get_if<std::string>(&v)) {
        std::string digits;
        for (char ch : *s)
            if (ch != '_' && ch != ',') digits += ch;
        return DecimalPrice(std::string_view(digits));
    }
    throw OrderLangAssertion("How did you get here with an unexpected data type? got=" +
                             debugText(v));
}

Value TreeToBuy::calculation(Args a) {
    std::string text = "(" + std::get<std::string>(a.at(0)) + " ";
    for (size_t i = 1; i < a.size(); ++i) {
        if (i > 1) text += " ";
        if (const auto* c = std::get_if<Calculation>(&a[i]))
            text += c->text;
        else
            text += std::get<std::string>(a[i]);
    }
    return Calculation{text + ")"};
}

Value TreeToBuy::is_percentage(Args) {
    return true;
}

namespace {

// Shared by the take-profit and stop-loss handlers: price, optional percent
// mark, optional algorithm name.
void oneBracket(const TreeToBuy::Args& a, std::optional<PriceValue>& amount, std::string& algo) {
    amount = priceValue(a.at(0));
    size_t i = 1;
    if (i < a.size() && std::holds_alternative<bool>(a[i])) {
        const Value& v = a[0];
        if (const auto* c = std::get_if<Calculation>(&v))
            amount = DecimalPercent(std::string_view(c->text));
        else
            amount = DecimalPercent(numberOf(v, "a percent bracket"));
        ++i;
    }
    if (i < a.size()) algo = std::get<std::string>(a[i]);
}

}  // namespace

Value TreeToBuy::profit(Args a) {
    oneBracket(a, b().bracketProfit, b().bracketProfitAlgo);
    return Absent{};
}

Value TreeToBuy::loss(Args a) {
    oneBracket(a, b().bracketLoss, b().bracketLossAlgo);
    return Absent{};
}

Value TreeToBuy::bracket(Args a) {
    PriceValue amount = priceValue(a.at(0));
    b().bracketProfit = amount;
    b().bracketLoss = amount;
    if (a.size() >= 3) {
        b().bracketProfitAlgo = std::get<std::string>(a[1]);
        b().bracketLossAlgo = std::get<std::string>(a[2]);
    }
    return Absent{};
}

Value TreeToBuy::preview(Args) {
    b().preview = true;
    return Absent{};
}

Value TreeToBuy::config(Args a) {
    for (auto& v : a)
        for (auto& [key, value] : std::get<ConfigMap>(v)) b().config[key] = value;
    return Absent{};
}

Value TreeToBuy::config_item(Args a) {
    return std::move(a.at(0));
}

Value TreeToBuy::kvpair(Args a) {
    return ConfigMap{{toLower(std::get<std::string>(a.at(0))), settingValue(a.at(1))}};
}

Value TreeToBuy::config_truth(Args a) {
    return ConfigMap{{toLower(std::get<std::string>(a.at(0))), true}};
}

Value TreeToBuy::string(Args a) {
    const std::string& quoted = std::get<std::string>(a.at(0));
    return quoted.substr(1, quoted.size() - 2);
}

}  // namespace kx::trading
