// Record construction, text forms, tree walks and the predicate check.
#include "trading/ifthen_records.hpp"

#include <fmt/format.h>

#include "util/clock.hpp"

namespace kx::trading {

namespace {

std::string quoted(const std::string& s) {
    return "'" + s + "'";
}

template <class T>
std::string optText(const std::optional<T>& v) {
    if (!v) return "None";
    if constexpr (std::is_same_v<T, std::string>) {
        return quoted(*v);
    } else {
        return fmt::format("{}", *v);
    }
}

std::string optText(const NodeName& n) {
    return optText(n.get());
}

std::string valueRepr(const Value& v) {
    if (auto* s = std::get_if<std::string>(&v)) return quoted(*s);
    if (auto* d = std::get_if<SharedDecimal>(&v)) return "Decimal('" + (*d)->toString() + "')";
    return valueText(v);
}

std::string nodeText(const ResolvableP& n) {
    return n ? n->text() : "None";
}

std::string localText(const std::optional<LocalTime>& t) {
    return t ? date::format("%F %T", *t) : "None";
}

void walkExtractors(const ResolvableP& n, std::vector<DataExtractorP>& out) {
    if (!n) return;
    if (auto e = std::dynamic_pointer_cast<DataExtractor>(n)) {
        out.push_back(e);
    } else if (auto f = std::dynamic_pointer_cast<DataFunction>(n)) {
        for (const auto& a : f->args) walkExtractors(a, out);
    } else if (auto c = std::dynamic_pointer_cast<DataCondition>(n)) {
        walkExtractors(c->lval, out);
        walkExtractors(c->rval, out);
    } else if (auto* o = dynamic_cast<Operation*>(n.get())) {
        walkExtractors(o->lval, out);
        walkExtractors(o->rval, out);
    } else if (auto* j = dynamic_cast<LogicBinding*>(n.get())) {
        for (const auto& c : j->conds) walkExtractors(c, out);
    }
}

void walkFunctions(const ResolvableP& n, std::vector<DataFunctionP>& out) {
    if (!n) return;
    if (auto f = std::dynamic_pointer_cast<DataFunction>(n)) {
        out.push_back(f);
        for (const auto& a : f->args) walkFunctions(a, out);
    } else if (auto c = std::dynamic_pointer_cast<DataCondition>(n)) {
        walkFunctions(c->lval, out);
        walkFunctions(c->rval, out);
    } else if (auto* o = dynamic_cast<Operation*>(n.get())) {
        walkFunctions(o->lval, out);
        walkFunctions(o->rval, out);
    } else if (auto* j = dynamic_cast<LogicBinding*>(n.get())) {
        for (const auto& c : j->conds) walkFunctions(c, out);
    }
}

std::string condsText(const std::vector<ResolvableP>& conds) {
    std::string out;
    for (const auto& c : conds) out += (out.empty() ? "" : ", ") + nodeText(c);
    return "[" + out + "]";
}

}  // namespace

std::string operatorName(Operator op) {
    static constexpr const char* names[] = {"GT", "GTE",  "LT",    "LTE",    "EQ",  "NE",
                                            "BY", "TRUE", "FALSE", "EXISTS", "NONE"};
    return names[static_cast<int>(op) - 1];
}

std::string triggerName(Trigger t) {
    return t == Trigger::IF ? "IF" : "WHILE";
}

std::string DateAware::windowText() const {
    return fmt::format("before={}, after={}, notbefore={}, notafter={}", localText(before),
                       localText(after), localText(notbefore), localText(notafter));
}

std::string Condition::text() const {
    return fmt::format("Condition({}, op=<Operator.{}: {}>, checked={})", windowText(),
                       operatorName(op), static_cast<int>(op), checked);
}

std::string DataString::text() const {
    return "DataString(content=" + quoted(content) + ")";
}

DataExtractor::DataExtractor(std::optional<Symbol> symbol_, std::optional<Symbol> actual_,
                             std::optional<std::string> alias_,
                             std::optional<std::string> datafield_,
                             std::optional<int64_t> timeframe_, Value value_)
    : value(std::move(value_)),
      timeframe(timeframe_),
      symbol(std::move(symbol_)),
      datafield(std::move(datafield_)),
      actual(std::move(actual_)) {
    alias = std::move(alias_);
}

bool DataExtractor::operator==(const DataExtractor& o) const {
    return symbol == o.symbol && actual == o.actual && alias == o.alias &&
           datafield == o.datafield && timeframe == o.timeframe && sameValue(value, o.value) &&
           static_cast<bool>(datafetcher) == static_cast<bool>(o.datafetcher) &&
           sameValue(current, o.current);
}

size_t DataExtractor::hash() const {
    size_t h = std::hash<std::string>()(symbol.value_or("\x01"));
    auto mix = [&h](size_t x) { h ^= x + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<std::string>()(datafield.value_or("\x01")));
    mix(timeframe ? std::hash<int64_t>()(*timeframe) : 7);
    mix(std::hash<std::string>()(valueText(value)));
    return h;
}

std::string DataExtractor::text() const {
    return fmt::format(
        "DataExtractor(symbol={}, actual={}, alias={}, datafield={}, timeframe={}, value={}, "
        "current={})",
        optText(symbol), optText(actual), optText(alias), optText(datafield), optText(timeframe),
        valueRepr(value), valueRepr(current));
}

std::string DataFunction::text() const {
    std::string mail;
    for (const auto& [k, v] : *mailbox)
        mail += (mail.empty() ? "" : ", ") + quoted(k) + ": " + valueRepr(v);
    return fmt::format(
        "DataFunction(datafield={}, args={}, alias={}, mailbox={{{}}}, scheduled={}, current={})",
        quoted(datafield), condsText(args), optText(alias), mail,
        scheduled.has_value() ? "<task>" : "None", valueRepr(current));
}

std::string DataCondition::text() const {
    return fmt::format("DataCondition(condition={}, lval={}, rval={}, passing={})",
                       condition.text(), nodeText(lval), nodeText(rval),
                       passing ? (*passing ? "True" : "False") : "None");
}

std::string DurationTrigger::text() const {
    return fmt::format(
        "DurationTrigger(lval={}, rval={}, duration={}, activated={}, continuing={}, "
        "remaining={})",
        nodeText(lval), nodeText(rval), doubleText(duration), doubleText(activated),
        doubleText(continuing), remaining ? doubleText(*remaining) : "None");
}

#define KX_IFTHEN_TEXT(Name)                                                                       \
    std::string Name::text() const {                                                               \
        return fmt::format(#Name "(lval={}, rval={}, current={})", nodeText(lval), nodeText(rval), \
                           valueRepr(current));                                                    \
    }
KX_IFTHEN_TEXT(OperationAddPercent)
KX_IFTHEN_TEXT(OperationSubtractPercent)
KX_IFTHEN_TEXT(OperationAdd)
KX_IFTHEN_TEXT(OperationSub)
KX_IFTHEN_TEXT(OperationMul)
KX_IFTHEN_TEXT(OperationDiv)
#undef KX_IFTHEN_TEXT

std::string LogicBindingAND::text() const {
    return "LogicBindingAND(conds=" + condsText(conds) + ")";
}
std::string LogicBindingOR::text() const {
    return "LogicBindingOR(conds=" + condsText(conds) + ")";
}

std::vector<DataExtractorP> extract_dataextractor(const ResolvableP& start) {
    std::vector<DataExtractorP> out;
    walkExtractors(start, out);
    return out;
}

std::vector<DataFunctionP> extract_datafunction(const ResolvableP& start) {
    std::vector<DataFunctionP> out;
    walkFunctions(start, out);
    return out;
}

// ---- the predicate --------------------------------------------------------------

IfThenIntent::IfThenIntent(std::string req)
    : request(std::move(req)), createdAt(util::defaultClock().nowSeconds()) {}

CheckResult IfThenIntent::check() {
    return check(util::defaultClock().nowSeconds());
}

CheckResult IfThenIntent::check(double now) {
    if (complete) return {CheckResult::Kind::Skipped, {}};
    ++checked;
    if (!conditions) return {CheckResult::Kind::NotMet, {}};
    lastCheckedAt = now;
    if (!conditions->resolveHolds()) return {CheckResult::Kind::NotMet, {}};
    completedAt.push_back(now);
    if (trigger == Trigger::IF) complete = true;
    if (cmd.find('.') == std::string::npos) return {CheckResult::Kind::Fired, cmd};
    std::string out = cmd;
    for (const auto& [key, value] : buildResultsDict()) {
        if (key.empty()) continue;
        std::string next;
        size_t from = 0;
        for (size_t at; (at = out.find(key, from)) != std::string::npos; from = at + key.size())
            next.append(out, from, at - from).append(value);
        next.append(out, from, std::string::npos);
        out = std::move(next);
    }
    return {CheckResult::Kind::Fired, out};
}

std::vector<std::pair<std::string, std::string>> IfThenIntent::buildResultsDict() const {
    std::vector<std::pair<std::string, std::string>> table;
    for (const auto& e : extractors()) {
        std::string key;
        auto part = [&key](const std::string& p) {
            if (p.empty()) return;
            key += (key.empty() ? "" : ".") + p;
        };
        if (e->alias && !e->alias->empty()) {
            part(*e->alias);
        } else if (e->symbol) {
            part(*e->symbol);
        }
        if (e->datafield) part(*e->datafield);
        if (e->timeframe && *e->timeframe != 0) part(std::to_string(*e->timeframe));
        std::string value = valueText(e->current);
        bool found = false;
        for (auto& [k, v] : table) {
            if (k == key) {
                v = value;
                found = true;
                break;
            }
        }
        if (!found) table.emplace_back(std::move(key), std::move(value));
    }
    return table;
}

std::vector<DataExtractorP> IfThenIntent::extractors() const {
    return extract_dataextractor(conditions);
}

std::vector<DataFunctionP> IfThenIntent::functions() const {
    return extract_datafunction(conditions);
}

std::set<Symbol> IfThenIntent::actuals() const {
    std::set<Symbol> out;
    for (const auto& e : extractors()) {
        if (e->actual && !e->actual->empty()) {
            out.insert(*e->actual);
        } else if (e->symbol && !e->symbol->empty()) {
            out.insert(*e->symbol);
        }
    }
    return out;
}

std::string IfThenIntent::text() const {
    std::string syms;
    for (const auto& s : symbols) syms += (syms.empty() ? "" : ", ") + quoted(s);
    std::string done;
    for (double t : completedAt) done += (done.empty() ? "" : ", ") + doubleText(t);
    return fmt::format(
        "IfThenIntent(request={}, symbols=frozenset({{{}}}), trigger={}, conditions={}, cmd={}, "
        "createdAt={}, checked={}, lastCheckedAt={}, complete={}, completedAt=[{}])",
        quoted(request), syms, trigger ? "<Trigger." + triggerName(*trigger) + ">" : "None",
        nodeText(conditions), quoted(cmd), doubleText(createdAt), checked,
        lastCheckedAt ? doubleText(*lastCheckedAt) : "None", complete ? "True" : "False", done);
}

}  // namespace kx::trading
