#include "trading/ifthen_transformer.hpp"

#include <charconv>
#include <cstdlib>
#include <stdexcept>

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
    for (const IfThenNode* c : node.children) {
        Result r = visit(*c);
        results_.push_back(std::move(r));
    }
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
    auto lookup = [&](Result& r) -> LookupArgs& { return std::get<LookupArgs>(r.v); };

    switch (node.rule) {
        case R::cmd:
            dst->symbols = presymbols;
            return {};
        case R::iif:
        case R::wwhile:
            dst->trigger = node.rule == R::iif ? Trigger::IF : Trigger::WHILE;
            dst->cmd = arg(1).str();
            return {};
        case R::runcmd:
            return {kids.empty() ? std::string() : strip(arg(0).str())};
        case R::overspec:
            dst->conditions = arg(0).node();
            return {};
        case R::junction_or:
            return {ResolvableP(std::make_shared<LogicBindingOR>(
                std::vector<ResolvableP>{arg(0).node(), arg(1).node()}))};
        case R::junction_and:
            return {ResolvableP(std::make_shared<LogicBindingAND>(
                std::vector<ResolvableP>{arg(0).node(), arg(1).node()}))};
        case R::add:
        case R::sub:
        case R::mul:
        case R::div: {
            const ResolvableP& l = arg(0).node();
            const ResolvableP& r = arg(1).node();
            bool add = node.rule == R::add, sub = node.rule == R::sub;
            if (!isPercent(r)) {
                if (add) return {ResolvableP(std::make_shared<OperationAdd>(l, r))};
                if (sub) return {ResolvableP(std::make_shared<OperationSub>(l, r))};
                if (node.rule == R::mul) return {ResolvableP(std::make_shared<OperationMul>(l, r))};
                return {ResolvableP(std::make_shared<OperationDiv>(l, r))};
            }
            if (!add && !sub)
                throw IfThenAssertion(node.rule == R::mul
                                          ? "We can't multiply percents, only add and subtract"
                                          : "We can't divide percents, only add and subtract");
            auto e = std::static_pointer_cast<DataExtractor>(r);
            e->value = std::get<PercentLiteral>(e->value).percent / 100.0;
            if (add) return {ResolvableP(std::make_shared<OperationAddPercent>(l, r))};
            return {ResolvableP(std::make_shared<OperationSubtractPercent>(l, r))};
        }
        case R::opspec_lvalrval:
            return {ResolvableP(std::make_shared<DataCondition>(opToOp(arg(1).str()), arg(0).node(),
                                                                arg(2).node()))};
        case R::opspec_exists:
            return {ResolvableP(std::make_shared<DataCondition>(opToOp("exists"), arg(0).node()))};
        case R::opspec_duration:
            return {ResolvableP(std::make_shared<DurationTrigger>(arg(0).node(), nullptr,
                                                                  std::get<double>(arg(1).v)))};
        case R::valspec:
        case R::valspec_nosymbol: {
            LookupArgs& a = lookup(arg(0));
            return {ResolvableP(std::make_shared<DataExtractor>(
                std::move(a.symbol), std::nullopt, std::nullopt, std::move(a.datafield),
                a.timeframe, std::move(a.value)))};
        }
        case R::valspec_full:
            return {LookupArgs{arg(0).str(), arg(1).str(), timeframe(arg(2).str()), {}}};
        case R::valspec_full_nosymbol:
            return {LookupArgs{std::nullopt, arg(0).str(), timeframe(arg(1).str()), {}}};
        case R::valspec_single:
            return {LookupArgs{arg(0).str(), arg(1).str(), std::nullopt, {}}};
        case R::valspec_single_nosymbol:
            return {LookupArgs{std::nullopt, arg(0).str(), std::nullopt, {}}};
        case R::valspec_direct: {
            Result& c = arg(0);
            if (auto* text = std::get_if<std::string>(&c.v))
                return {LookupArgs{{}, {}, {}, number(*text)}};
            return {LookupArgs{{}, {}, {}, std::get<Value>(c.v)}};
        }
        case R::valspec_direct_percent:
            return {Value(PercentLiteral{number(arg(0).str())})};
        case R::function: {
            std::vector<ResolvableP> args;
            args.reserve(kids.size() - 1);
            for (size_t i = 1; i < kids.size(); ++i) args.push_back(arg(i).node());
            return {ResolvableP(std::make_shared<DataFunction>(arg(0).str(), std::move(args)))};
        }
        case R::resolvable_alias: {
            ResolvableP r = arg(0).node();
            r->alias = arg(1).str();
            return {r};
        }
        case R::resolvable_string:
            return {ResolvableP(std::make_shared<DataString>(arg(0).str()))};
        case R::resolvable_distribute_symbol: {
            const std::string& sym = arg(0).str();
            ResolvableP inner = arg(1).node();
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
            const std::string& t = arg(0).str();
            return {t.substr(1, t.size() - 2)};
        }
        default:
            break;
    }
    throw IfThenAssertion("Unexpected rule: " + std::string(node.name));
}

}  // namespace kx::trading
