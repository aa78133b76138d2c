#include "trading/ifthen_transformer.hpp"

#include <charconv>
#include <cstdlib>
#include <stdexcept>

#include "trading/ifthen_errors.hpp"
#include "trading/orderlang_errors.hpp"
#include "trading/orderlang_lex.hpp"

namespace kx::trading {

namespace {

// The tokens are plain decimal numbers with an optional sign and exponent.
double number(std::string_view text) {
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first == '+') ++first;  // from_chars takes no plus sign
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

// A lookup of a field or a constant, as the lookup rules under "valspec" make it.
ResolvableP lookup(std::optional<Symbol> symbol, std::optional<std::string> datafield,
                   std::optional<int64_t> timeframe, Value value) {
    return std::make_shared<DataExtractor>(std::move(symbol), std::nullopt, std::nullopt,
                                           std::move(datafield), timeframe, std::move(value));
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
    auto* e = dynamic_cast<const DataExtractor*>(r.get());
    return e && std::holds_alternative<PercentLiteral>(e->value);
}

}  // namespace

// A token's text stays a view into the tree, which outlives the transform.
struct TreeToIfThen::Result {
    std::variant<std::monostate, ResolvableP, std::string, std::string_view, double, Value> v;
    std::string_view str() const {
        if (auto* token = std::get_if<std::string_view>(&v)) return *token;
        return std::get<std::string>(v);
    }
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
    : src(std::move(s)), dst(std::make_shared<IfThenIntent>(src)) {
    results_.reserve(12);  // deeper trees grow it
}

TreeToIfThen::~TreeToIfThen() = default;

IfThenIntentP TreeToIfThen::transform(const IfThenNode& root) {
    visit(root);
    return dst;
}

TreeToIfThen::Result TreeToIfThen::visit(const IfThenNode& node) {
    if (node.token) {
        if (node.rule == IfThenRule::BOOLS) {
            std::string w = toLower(node.text);
            return {w == "true" ? Value(true) : w == "false" ? Value(false) : Value()};
        }
        return {node.text};
    }
    // The children's results stand at the top of results_ while the node's
    // callback runs.
    size_t base = results_.size();
    for (const IfThenNode* c : node.children) results_.push_back(visit(*c));
    try {
        Result r = apply(node, std::span<Result>(results_).subspan(base));
        results_.resize(base);
        return r;
    } catch (const RuleError&) {
        throw;
    } catch (const std::exception& e) {
        throw RuleError(std::string(node.name), e.what());
    }
}

TreeToIfThen::Result TreeToIfThen::apply(const IfThenNode& node, std::span<Result> kids) {
    using R = IfThenRule;
    auto arg = [&](size_t i) -> Result& {
        if (i >= kids.size()) throw std::out_of_range("missing child of " + std::string(node.name));
        return kids[i];
    };
    // The children's results are dropped after the callback: their nodes move.
    auto take = [&](size_t i) -> ResolvableP { return std::move(std::get<ResolvableP>(arg(i).v)); };

    switch (node.rule) {
        case R::cmd:
            dst->symbols = presymbols;
            return {};
        case R::iif:
        case R::wwhile:
            dst->trigger = node.rule == R::iif ? Trigger::IF : Trigger::WHILE;
            dst->cmd = std::move(std::get<std::string>(arg(1).v));
            return {};
        case R::runcmd:
            return {kids.empty() ? std::string() : strip(arg(0).str())};
        case R::overspec:
            dst->conditions = take(0);
            return {};
        case R::junction_or:
            return {ResolvableP(std::make_shared<LogicBindingOR>(bothOf(take(0), take(1))))};
        case R::junction_and:
            return {ResolvableP(std::make_shared<LogicBindingAND>(bothOf(take(0), take(1))))};
        case R::add:
        case R::sub:
        case R::mul:
        case R::div: {
            ResolvableP l = take(0);
            ResolvableP r = take(1);
            bool add = node.rule == R::add, sub = node.rule == R::sub;
            if (!isPercent(r)) {
                if (add)
                    return {
                        ResolvableP(std::make_shared<OperationAdd>(std::move(l), std::move(r)))};
                if (sub)
                    return {
                        ResolvableP(std::make_shared<OperationSub>(std::move(l), std::move(r)))};
                if (node.rule == R::mul)
                    return {
                        ResolvableP(std::make_shared<OperationMul>(std::move(l), std::move(r)))};
                return {ResolvableP(std::make_shared<OperationDiv>(std::move(l), std::move(r)))};
            }
            if (!add && !sub)
                throw IfThenAssertion(node.rule == R::mul
                                          ? "We can't multiply percents, only add and subtract"
                                          : "We can't divide percents, only add and subtract");
            auto* e = static_cast<DataExtractor*>(r.get());
            e->value = std::get<PercentLiteral>(e->value).percent / 100.0;
            if (add)
                return {
                    ResolvableP(std::make_shared<OperationAddPercent>(std::move(l), std::move(r)))};
            return {ResolvableP(
                std::make_shared<OperationSubtractPercent>(std::move(l), std::move(r)))};
        }
        case R::opspec_lvalrval:
            return {ResolvableP(
                std::make_shared<DataCondition>(opToOp(arg(1).str()), take(0), take(2)))};
        case R::opspec_exists:
            return {ResolvableP(std::make_shared<DataCondition>(opToOp("exists"), take(0)))};
        case R::opspec_duration:
            return {ResolvableP(
                std::make_shared<DurationTrigger>(take(0), nullptr, std::get<double>(arg(1).v)))};
        // The lookup rules below make the lookup; "valspec" hands it on.
        case R::valspec:
        case R::valspec_nosymbol:
            return {take(0)};
        case R::valspec_full: {
            int64_t tf = timeframe(arg(2).str());
            return {lookup(std::string(arg(0).str()), std::string(arg(1).str()), tf, {})};
        }
        case R::valspec_full_nosymbol: {
            int64_t tf = timeframe(arg(1).str());
            return {lookup(std::nullopt, std::string(arg(0).str()), tf, {})};
        }
        case R::valspec_single:
            return {lookup(std::string(arg(0).str()), std::string(arg(1).str()), std::nullopt, {})};
        case R::valspec_single_nosymbol:
            return {lookup(std::nullopt, std::string(arg(0).str()), std::nullopt, {})};
        case R::valspec_direct: {
            Result& c = arg(0);
            if (auto* text = std::get_if<std::string_view>(&c.v))
                return {lookup(std::nullopt, std::nullopt, std::nullopt, number(*text))};
            return {lookup(std::nullopt, std::nullopt, std::nullopt, std::get<Value>(c.v))};
        }
        case R::valspec_direct_percent:
            return {Value(PercentLiteral{number(arg(0).str())})};
        case R::function: {
            std::vector<ResolvableP> args;
            args.reserve(kids.size() - 1);
            for (size_t i = 1; i < kids.size(); ++i) args.push_back(take(i));
            return {ResolvableP(
                std::make_shared<DataFunction>(std::string(arg(0).str()), std::move(args)))};
        }
        case R::resolvable_alias: {
            ResolvableP r = take(0);
            r->alias = std::string(arg(1).str());
            return {r};
        }
        case R::resolvable_string:
            return {ResolvableP(std::make_shared<DataString>(std::string(arg(0).str())))};
        case R::resolvable_distribute_symbol: {
            const std::string& sym = std::get<std::string>(arg(0).v);
            ResolvableP inner = take(1);
            for (const auto& e : extract_dataextractor(inner))
                if (isNone(e->value) && !e->symbol) e->symbol = sym;
            return {inner};
        }
        case R::time_duration: {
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
        case R::symbol: {
            std::string upper = toUpper(arg(0).str());
            presymbols.insert(upper);
            return {upper};
        }
        case R::string: {
            std::string_view t = arg(0).str();
            return {std::string(t.substr(1, t.size() - 2))};
        }
        default:
            break;
    }
    throw IfThenAssertion("Unexpected rule: " + std::string(node.name));
}

}  // namespace kx::trading
