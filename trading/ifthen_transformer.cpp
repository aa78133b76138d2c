#include "trading/ifthen_transformer.hpp"

#include <charconv>
#include <cstdlib>
#include <typeinfo>

#include "trading/ifthen_errors.hpp"
#include "trading/orderlang_errors.hpp"
#include "trading/orderlang_lex.hpp"

namespace kx::trading {

namespace {

using R = IfThenRule;

// The tokens are plain decimal numbers with an optional sign and exponent.
double number(std::string_view text) {
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first == '+') ++first;  // from_chars takes no plus sign
    // Most are small whole numbers, exact as a double: read them here.
    if (first != last && last - first <= 15) {
        int64_t whole = 0;
        const char* p = first;
        while (p != last && *p >= '0' && *p <= '9') whole = whole * 10 + (*p++ - '0');
        if (p == last) return static_cast<double>(whole);
    }
    double v = 0.0;
    auto [end, ec] = std::from_chars(first, last, v);
    if (ec == std::errc() && end == last) return v;
    // out of range gives an infinity or zero
    return std::strtod(std::string(text).c_str(), nullptr);
}

int64_t timeframe(std::string_view text) {
    int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size())
        throw util::Error("Timeframe out of range: " + std::string(text));
    return v;
}

// A lookup of a field (of the block's symbol when none is given), as the
// lookup rules under "valspec" make it.
ResolvableP lookup(std::optional<Symbol> symbol, std::string_view datafield,
                   std::optional<int64_t> timeframe) {
    auto e = std::make_shared<DataExtractor>();
    e->symbol = std::move(symbol);
    e->datafield.emplace(datafield);
    e->timeframe = timeframe;
    return e;
}

// A constant, a lookup with nothing but its value.
ResolvableP constant(Value value) {
    auto e = std::make_shared<DataExtractor>();
    e->value = std::move(value);
    return e;
}

std::string pyRepr(std::string_view s) {
    char q = s.find('\'') != std::string_view::npos && s.find('"') == std::string_view::npos ? '"'
                                                                                             : '\'';
    std::string out(1, q);
    for (char c : s) {
        if (c == '\\' || c == q) out += '\\';
        out += c;
    }
    return out + q;
}

std::vector<ResolvableP> bothOf(ResolvableP a, ResolvableP b) {
    std::vector<ResolvableP> out;
    out.reserve(2);
    out.push_back(std::move(a));
    out.push_back(std::move(b));
    return out;
}

bool isPercent(const ResolvableP& r) {
    // nothing derives from DataExtractor: its exact type is enough
    if (!r || typeid(*r) != typeid(DataExtractor)) return false;
    return std::holds_alternative<PercentLiteral>(static_cast<const DataExtractor&>(*r).value);
}

// The letter case functions of the "C" locale, without the locale.
char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsLowerAscii(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (lowerAscii(text[i]) != lower[i]) return false;
    return true;
}

std::string upperAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Runs what `node` builds; a failure other than a node's own is rethrown
// naming `node`.
template <class F>
auto named(const IfThenNode& node, F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const RuleError&) {
        throw;
    } catch (const std::exception& e) {
        throw RuleError(std::string(node.name), e.what());
    }
}

const IfThenNode& child(const IfThenNode& node, size_t i) {
    return *node.children.at(i);
}

std::string_view text(const IfThenNode& node, size_t i) {
    return child(node, i).text;
}

// A string node's text without its quotes.
std::string_view unquoted(const IfThenNode& string) {
    std::string_view t = text(string, 0);
    return t.substr(1, t.size() - 2);
}

}  // namespace

Condition opToOp(std::string_view op) {
    static constexpr std::pair<std::string_view, Operator> table[] = {
        {">", Operator::GT},         {"over", Operator::GT},   {">=", Operator::GTE},
        {"<=", Operator::LTE},       {"<", Operator::LT},      {"under", Operator::LT},
        {"is", Operator::EQ},        {"==", Operator::EQ},     {"=", Operator::EQ},
        {"not", Operator::NE},       {"is not", Operator::NE}, {"!=", Operator::NE},
        {"exists", Operator::EXISTS}};
    for (auto [text, member] : table)
        if (equalsLowerAscii(op, text)) return Condition(member);
    throw IfThenAssertion("Unexpected operation? Got: op=" + pyRepr(op));
}

TreeToIfThen::TreeToIfThen(std::string request)
    : dst(std::make_shared<IfThenIntent>(std::move(request))) {}

IfThenIntentP TreeToIfThen::transform(const IfThenNode& root) {
    named(root, [&] {
        const IfThenNode& trigger = child(root, 0);  // iif or wwhile
        named(trigger, [&] {
            const IfThenNode& overspec = child(trigger, 0);
            ResolvableP conditions =
                named(overspec, [&] { return resolvable(child(overspec, 0)); });
            dst->conditions = std::move(conditions);
            const IfThenNode& runcmd = child(trigger, 1);
            std::string cmd = runcmd.children.empty() ? std::string() : strip(text(runcmd, 0));
            dst->trigger = trigger.rule == R::iif ? Trigger::IF : Trigger::WHILE;
            dst->cmd = std::move(cmd);
        });
        dst->symbols = std::move(symbols_);
    });
    return dst;
}

ResolvableP TreeToIfThen::resolvable(const IfThenNode& node) {
    return named(node, [&] { return build(node); });
}

ResolvableP TreeToIfThen::build(const IfThenNode& node) {
    switch (node.rule) {
        case R::junction_or: {
            ResolvableP l = resolvable(child(node, 0));
            ResolvableP r = resolvable(child(node, 1));
            return std::make_shared<LogicBindingOR>(bothOf(std::move(l), std::move(r)));
        }
        case R::junction_and: {
            ResolvableP l = resolvable(child(node, 0));
            ResolvableP r = resolvable(child(node, 1));
            return std::make_shared<LogicBindingAND>(bothOf(std::move(l), std::move(r)));
        }
        case R::add:
        case R::sub:
        case R::mul:
        case R::div: {
            ResolvableP l = resolvable(child(node, 0));
            ResolvableP r = resolvable(child(node, 1));
            return arithmetic(node, std::move(l), std::move(r));
        }
        case R::opspec_lvalrval: {
            ResolvableP l = resolvable(child(node, 0));
            ResolvableP r = resolvable(child(node, 2));
            return std::make_shared<DataCondition>(opToOp(text(node, 1)), std::move(l),
                                                   std::move(r));
        }
        case R::opspec_exists:
            return std::make_shared<DataCondition>(Condition(Operator::EXISTS),
                                                   resolvable(child(node, 0)));
        case R::opspec_duration: {
            ResolvableP l = resolvable(child(node, 0));
            const IfThenNode& d = child(node, 1);
            double duration = named(d, [&] { return seconds(d); });
            return std::make_shared<DurationTrigger>(std::move(l), nullptr, duration);
        }
        // The lookup rules below make the lookup; "valspec" hands it on.
        case R::valspec:
        case R::valspec_nosymbol:
            return resolvable(child(node, 0));
        case R::valspec_full: {
            std::string sym = symbol(child(node, 0));
            int64_t tf = timeframe(text(node, 2));
            return lookup(std::move(sym), text(node, 1), tf);
        }
        case R::valspec_full_nosymbol: {
            int64_t tf = timeframe(text(node, 1));
            return unsymbolled(lookup(std::nullopt, text(node, 0), tf));
        }
        case R::valspec_single: {
            std::string sym = symbol(child(node, 0));
            return lookup(std::move(sym), text(node, 1), std::nullopt);
        }
        case R::valspec_single_nosymbol:
            return unsymbolled(lookup(std::nullopt, text(node, 0), std::nullopt));
        case R::valspec_direct:
            return direct(child(node, 0));
        case R::function: {
            std::vector<ResolvableP> args;
            args.reserve(node.children.size() - 1);
            for (size_t i = 1; i < node.children.size(); ++i)
                args.push_back(resolvable(child(node, i)));
            return std::make_shared<DataFunction>(std::string(text(node, 0)), std::move(args));
        }
        case R::resolvable_alias: {
            ResolvableP r = resolvable(child(node, 0));
            r->alias = std::string(text(node, 1));
            return r;
        }
        case R::resolvable_string:
            return std::make_shared<DataString>(std::string(unquoted(child(node, 0))));
        case R::resolvable_distribute_symbol: {
            std::string sym = symbol(child(node, 0));
            // every lookup made for the block lies under it, none outside does
            size_t first = unsymbolled_.size();
            ResolvableP inner = resolvable(child(node, 1));
            for (size_t i = first; i < unsymbolled_.size(); ++i) {
                DataExtractor& e = *unsymbolled_[i];
                if (isNone(e.value) && !e.symbol) e.symbol = sym;
            }
            return inner;
        }
        default:
            break;
    }
    throw IfThenAssertion("Unexpected rule: " + std::string(node.name));
}

ResolvableP TreeToIfThen::arithmetic(const IfThenNode& node, ResolvableP l, ResolvableP r) {
    bool add = node.rule == R::add, sub = node.rule == R::sub;
    if (!isPercent(r)) {
        if (add) return std::make_shared<OperationAdd>(std::move(l), std::move(r));
        if (sub) return std::make_shared<OperationSub>(std::move(l), std::move(r));
        if (node.rule == R::mul) return std::make_shared<OperationMul>(std::move(l), std::move(r));
        return std::make_shared<OperationDiv>(std::move(l), std::move(r));
    }
    if (!add && !sub)
        throw IfThenAssertion(node.rule == R::mul
                                  ? "We can't multiply percents, only add and subtract"
                                  : "We can't divide percents, only add and subtract");
    auto* e = static_cast<DataExtractor*>(r.get());
    e->value = std::get<PercentLiteral>(e->value).percent / 100.0;
    if (add) return std::make_shared<OperationAddPercent>(std::move(l), std::move(r));
    return std::make_shared<OperationSubtractPercent>(std::move(l), std::move(r));
}

// A number, a constant or a percent under valspec_direct.
ResolvableP TreeToIfThen::direct(const IfThenNode& node) {
    if (node.rule == R::valspec_direct_percent)
        return constant(PercentLiteral{number(text(node, 0))});
    if (node.rule != R::BOOLS) return constant(number(node.text));
    std::string_view w = node.text;
    if (equalsLowerAscii(w, "true")) return constant(Value(true));
    if (equalsLowerAscii(w, "false")) return constant(Value(false));
    return unsymbolled(constant(Value()));
}

ResolvableP TreeToIfThen::unsymbolled(ResolvableP e) {
    unsymbolled_.push_back(static_cast<DataExtractor*>(e.get()));
    return e;
}

std::string TreeToIfThen::symbol(const IfThenNode& node) {
    const IfThenNode& c = child(node, 0);
    std::string upper = upperAscii(c.token ? c.text : unquoted(c));
    symbols_.insert(upper);
    return upper;
}

double TreeToIfThen::seconds(const IfThenNode& node) {
    double count = number(text(node, 0));
    std::string_view unit = text(node, 1);
    switch (unit.empty() ? '\0' : lowerAscii(unit[0])) {
        case 's':
            return count;
        case 'm':
            return count * 60;
        case 'h':
            return count * 3600;
    }
    throw util::Error("Unsupported duration requested? Got: " + toLower(unit));
}

}  // namespace kx::trading
