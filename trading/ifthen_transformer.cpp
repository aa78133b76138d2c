#include "trading/ifthen_transformer.hpp"

#include <charconv>
#include <cstdlib>

#include "trading/ifthen_errors.hpp"
#include "trading/orderlang_errors.hpp"
#include "trading/orderlang_lex.hpp"

namespace kx::trading {

namespace {

// The mapping of a lookup's fields that a lookup rule hands to "valspec".
struct LookupArgs {
    std::optional<Symbol> symbol;
    std::optional<std::string> datafield;
    std::optional<int64_t> timeframe;
    Value value;
};

double number(const std::string& text) {
    return std::strtod(text.c_str(), nullptr);  // out of range gives an infinity
}

int64_t timeframe(const std::string& text) {
    int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size())
        throw util::Error("Timeframe out of range: " + text);
    return v;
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

bool isPercent(const ResolvableP& r) {
    auto e = std::dynamic_pointer_cast<DataExtractor>(r);
    return e && std::holds_alternative<PercentLiteral>(e->value);
}

}  // namespace

struct TreeToIfThen::Result {
    std::variant<std::monostate, ResolvableP, std::string, double, LookupArgs, Value> v;
    const std::string& str() const { return std::get<std::string>(v); }
    const ResolvableP& node() const { return std::get<ResolvableP>(v); }
};

Condition opToOp(std::string_view op) {
    static constexpr std::pair<std::string_view, Operator> table[] = {
        {">", Operator::GT},         {"over", Operator::GT},   {">=", Operator::GTE},
        {"<=", Operator::LTE},       {"<", Operator::LT},      {"under", Operator::LT},
        {"is", Operator::EQ},        {"==", Operator::EQ},     {"=", Operator::EQ},
        {"not", Operator::NE},       {"is not", Operator::NE}, {"!=", Operator::NE},
        {"exists", Operator::EXISTS}};
    std::string lower = toLower(op);
    for (auto [text, member] : table)
        if (lower == text) return Condition(member);
    throw IfThenAssertion("Unexpected operation? Got: op=" + pyRepr(op));
}

TreeToIfThen::TreeToIfThen(std::string s)
    : src(std::move(s)), dst(std::make_shared<IfThenIntent>(src)) {}

IfThenIntentP TreeToIfThen::transform(const IfThenNode& root) {
    visit(root);
    return dst;
}

TreeToIfThen::Result TreeToIfThen::visit(const IfThenNode& node) {
    if (node.token) {
        if (node.name == "BOOLS") {
            std::string w = toLower(node.text);
            return {w == "true" ? Value(true) : w == "false" ? Value(false) : Value()};
        }
        return {node.text};
    }
    std::vector<Result> kids;
    kids.reserve(node.children.size());
    for (const auto& c : node.children) kids.push_back(visit(*c));
    try {
        return apply(node, kids);
    } catch (const RuleError&) {
        throw;
    } catch (const std::exception& e) {
        throw RuleError(node.name, e.what());
    }
}

TreeToIfThen::Result TreeToIfThen::apply(const IfThenNode& node, std::vector<Result>& kids) {
    const std::string& n = node.name;
    auto arg = [&](size_t i) -> Result& { return kids.at(i); };
    auto lookup = [&](const Result& r) { return std::get<LookupArgs>(r.v); };

    if (n == "cmd") {
        dst->symbols = presymbols;
        return {};
    }
    if (n == "iif" || n == "wwhile") {
        dst->trigger = n == "iif" ? Trigger::IF : Trigger::WHILE;
        dst->cmd = arg(1).str();
        return {};
    }
    if (n == "runcmd") return {kids.empty() ? std::string() : strip(arg(0).str())};
    if (n == "overspec") {
        dst->conditions = arg(0).node();
        return {};
    }
    if (n == "junction_or")
        return {ResolvableP(std::make_shared<LogicBindingOR>(
            std::vector<ResolvableP>{arg(0).node(), arg(1).node()}))};
    if (n == "junction_and")
        return {ResolvableP(std::make_shared<LogicBindingAND>(
            std::vector<ResolvableP>{arg(0).node(), arg(1).node()}))};
    if (n == "add" || n == "sub" || n == "mul" || n == "div") {
        ResolvableP l = arg(0).node(), r = arg(1).node();
        bool pct = isPercent(r);
        if (pct && n == "mul")
            throw IfThenAssertion("We can't multiply percents, only add and subtract");
        if (pct && n == "div")
            throw IfThenAssertion("We can't divide percents, only add and subtract");
        if (pct) {
            auto e = std::static_pointer_cast<DataExtractor>(r);
            e->value = std::get<PercentLiteral>(e->value).percent / 100.0;
            if (n == "add") return {ResolvableP(std::make_shared<OperationAddPercent>(l, r))};
            return {ResolvableP(std::make_shared<OperationSubtractPercent>(l, r))};
        }
        if (n == "add") return {ResolvableP(std::make_shared<OperationAdd>(l, r))};
        if (n == "sub") return {ResolvableP(std::make_shared<OperationSub>(l, r))};
        if (n == "mul") return {ResolvableP(std::make_shared<OperationMul>(l, r))};
        return {ResolvableP(std::make_shared<OperationDiv>(l, r))};
    }
    if (n == "opspec_lvalrval")
        return {ResolvableP(
            std::make_shared<DataCondition>(opToOp(arg(1).str()), arg(0).node(), arg(2).node()))};
    if (n == "opspec_exists")
        return {ResolvableP(std::make_shared<DataCondition>(opToOp("exists"), arg(0).node()))};
    if (n == "opspec_duration")
        return {ResolvableP(
            std::make_shared<DurationTrigger>(arg(0).node(), nullptr, std::get<double>(arg(1).v)))};
    if (n == "valspec" || n == "valspec_nosymbol") {
        LookupArgs a = lookup(arg(0));
        return {ResolvableP(std::make_shared<DataExtractor>(a.symbol, std::nullopt, std::nullopt,
                                                            a.datafield, a.timeframe, a.value))};
    }
    if (n == "valspec_full")
        return {LookupArgs{arg(0).str(), arg(1).str(), timeframe(arg(2).str()), {}}};
    if (n == "valspec_full_nosymbol")
        return {LookupArgs{std::nullopt, arg(0).str(), timeframe(arg(1).str()), {}}};
    if (n == "valspec_single") return {LookupArgs{arg(0).str(), arg(1).str(), std::nullopt, {}}};
    if (n == "valspec_single_nosymbol")
        return {LookupArgs{std::nullopt, arg(0).str(), std::nullopt, {}}};
    if (n == "valspec_direct") {
        Result& c = arg(0);
        if (auto* text = std::get_if<std::string>(&c.v))
            return {LookupArgs{{}, {}, {}, number(*text)}};
        return {LookupArgs{{}, {}, {}, std::get<Value>(c.v)}};
    }
    if (n == "valspec_direct_percent") return {Value(PercentLiteral{number(arg(0).str())})};
    if (n == "function") {
        std::vector<ResolvableP> args;
        for (size_t i = 1; i < kids.size(); ++i) args.push_back(arg(i).node());
        return {ResolvableP(std::make_shared<DataFunction>(arg(0).str(), std::move(args)))};
    }
    if (n == "resolvable_alias") {
        ResolvableP r = arg(0).node();
        r->alias = arg(1).str();
        return {r};
    }
    if (n == "resolvable_string") return {ResolvableP(std::make_shared<DataString>(arg(0).str()))};
    if (n == "resolvable_distribute_symbol") {
        const std::string& sym = arg(0).str();
        ResolvableP inner = arg(1).node();
        for (const auto& e : extract_dataextractor(inner))
            if (isNone(e->value) && !e->symbol) e->symbol = sym;
        return {inner};
    }
    if (n == "time_duration") {
        double count = number(arg(0).str());
        std::string unit = toLower(arg(1).str());
        switch (unit[0]) {
            case 's':
                return {count};
            case 'm':
                return {count * 60};
            case 'h':
                return {count * 3600};
        }
        throw util::Error("Unsupported duration requested? Got: " + unit);
    }
    if (n == "symbol") {
        std::string upper = toUpper(arg(0).str());
        presymbols.insert(upper);
        return {upper};
    }
    if (n == "string") {
        const std::string& t = arg(0).str();
        return {t.substr(1, t.size() - 2)};
    }
    throw IfThenAssertion("Unexpected rule: " + n);
}

}  // namespace kx::trading
