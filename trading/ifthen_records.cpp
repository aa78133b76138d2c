// Record construction, text forms, tree walks and the predicate check.
#include "trading/ifthen_records.hpp"

#include <iterator>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "util/clock.hpp"

namespace kx::trading {

namespace {

// The parts of a text form: a literal as it is, a field by its kind (a text
// quoted, a missing one None, a flag True or False, a node by its own text).
struct Quoted {
    std::string_view text;
};

// Literals need this overload: without it a const char* would convert to bool, a built-in
// conversion that wins over class ones, and print as True.
void put(std::string& out, const char* literal) {
    out += literal;
}

void put(std::string& out, Quoted q) {
    out.append("'").append(q.text).append("'");
}

void put(std::string& out, bool b) {
    out += b ? "True" : "False";
}

void put(std::string& out, int64_t n) {
    fmt::format_to(std::back_inserter(out), "{}", n);
}

void put(std::string& out, double d) {
    out += doubleText(d);
}

void put(std::string& out, const Value& v) {
    if (auto* s = std::get_if<std::string>(&v)) {
        put(out, Quoted{*s});
    } else if (auto* d = std::get_if<SharedDecimal>(&v)) {
        out.append("Decimal('").append((*d)->toString()).append("')");
    } else {
        out += valueText(v);
    }
}

void put(std::string& out, const ResolvableP& n) {
    if (n) {
        n->appendText(out);
    } else {
        out += "None";
    }
}

// With microsecond precision %T writes six fractional digits, as in 2024-01-02 03:04:05.000000.
void put(std::string& out, const LocalTime& t) {
    out += date::format("%F %T", t);
}

template <class T>
void put(std::string& out, const std::optional<T>& v) {
    if (!v) {
        out += "None";
    } else if constexpr (std::is_same_v<T, std::string>) {
        put(out, Quoted{*v});
    } else {
        put(out, *v);
    }
}

// Goes through get(), so a name prints as an optional text does: quoted when set, None when not.
void put(std::string& out, const NodeName& n) {
    put(out, n.get());
}

// "[a, b]", each element put by its kind.
template <class T, class Put>
void putList(std::string& out, const std::vector<T>& items, Put each) {
    out += '[';
    for (size_t i = 0; i < items.size(); ++i) {
        // The separator goes before each element but the first, so an empty list gives "[]".
        if (i) out += ", ";
        each(items[i]);
    }
    out += ']';
}

void put(std::string& out, const std::vector<ResolvableP>& nodes) {
    putList(out, nodes, [&out](const ResolvableP& n) { put(out, n); });
}

// Parts are written left to right. An overload for a number, a flag or a std type must be declared
// above this template, because the lookup made at instantiation does not search this namespace for
// such types.
template <class... Parts>
void putAll(std::string& out, const Parts&... parts) {
    (put(out, parts), ...);
}

// Appends to `out` in walk order by testing each node's dynamic type. A null link or a kind
// without children ends its branch. A node reachable by two paths is collected twice, and a cycle
// would recurse without end.
void walkExtractors(const ResolvableP& n, std::vector<DataExtractorP>& out) {
    if (!n) return;
    if (auto e = std::dynamic_pointer_cast<DataExtractor>(n)) {
        out.push_back(e);
    } else if (auto f = std::dynamic_pointer_cast<DataFunction>(n)) {
        for (const auto& a : f->args) walkExtractors(a, out);
    } else if (auto c = std::dynamic_pointer_cast<DataCondition>(n)) {
        walkExtractors(c->lval, out);
        // Operation and LogicBinding do not derive from Resolvable, so the casts below go sideways
        // to the node's other base. One test covers every arithmetic kind and DurationTrigger; a
        // raw pointer is enough because nothing is kept.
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
        // Unlike a lookup, a call is not a leaf: it is recorded first and then its arguments are
        // walked, so f(g(x)) gives f, g.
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

}  // namespace

// The table is indexed by the enum value less one: GT = 1 reads entry 0, NONE = 11 reads entry 10.
// There is no range check, so a new operator needs its name at the matching place.
std::string operatorName(Operator op) {
    static constexpr const char* names[] = {"GT", "GTE",  "LT",    "LTE",    "EQ",  "NE",
                                            "BY", "TRUE", "FALSE", "EXISTS", "NONE"};
    return names[static_cast<int>(op) - 1];
}

// Whatever is not IF reads as WHILE.
std::string triggerName(Trigger t) {
    return t == Trigger::IF ? "IF" : "WHILE";
}

std::string Resolvable::text() const {
    std::string out;
    appendText(out);
    return out;
}

void DateAware::appendWindowText(std::string& out) const {
    putAll(out, "before=", before, ", after=", after, ", notbefore=", notbefore,
           ", notafter=", notafter);
}

std::string Condition::text() const {
    std::string out;
    appendText(out);
    return out;
}

void Condition::appendText(std::string& out) const {
    out += "Condition(";
    appendWindowText(out);
    // Written as, for example, "op=<Operator.GT: 1>, checked=0)", the name and the number both
    // coming from `op`.
    fmt::format_to(std::back_inserter(out), ", op=<Operator.{}: {}>, checked={})", operatorName(op),
                   static_cast<int>(op), checked);
}

void DataString::appendText(std::string& out) const {
    putAll(out, "DataString(content=", Quoted{content}, ")");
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
    // `alias` belongs to the base class, so it cannot stand in the initializer list.
    alias = std::move(alias_);
}

// Readers are compared by presence because two std::function objects cannot be compared with each
// other. `current` takes part, so two lookups written alike become unequal once they hold
// different present values.
bool DataExtractor::operator==(const DataExtractor& o) const {
    return symbol == o.symbol && actual == o.actual && alias == o.alias &&
           datafield == o.datafield && timeframe == o.timeframe && sameValue(value, o.value) &&
           static_cast<bool>(datafetcher) == static_cast<bool>(o.datafetcher) &&
           sameValue(current, o.current);
}

// Leaves out actual, alias and current; lookups that differ only there share a hash and are told
// apart by operator==. The hashed fields can be changed, and changing one while the node is a key
// in a hashed container would make it unfindable.
size_t DataExtractor::hash() const {
    size_t h = std::hash<std::string>()(symbol.value_or("\x01"));
    auto mix = [&h](size_t x) { h ^= x + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<std::string>()(datafield.value_or("\x01")));
    // A missing timeframe may collide with a real one here, which costs only an extra comparison,
    // since operator== compares the optionals themselves.
    mix(timeframe ? std::hash<int64_t>()(*timeframe) : 7);
    mix(std::hash<std::string>()(valueText(value)));
    return h;
}

void DataExtractor::appendText(std::string& out) const {
    putAll(out, "DataExtractor(symbol=", symbol, ", actual=", actual, ", alias=", alias,
           ", datafield=", datafield, ", timeframe=", timeframe, ", value=", value,
           ", current=", current, ")");
}

void DataFunction::appendText(std::string& out) const {
    putAll(out, "DataFunction(datafield=", Quoted{datafield}, ", args=", args, ", alias=", alias,
           ", mailbox={");
    // The mailbox pointer is dereferenced unchecked, so it must not be null; the entries appear in
    // insertion order.
    for (size_t i = 0; i < mailbox->size(); ++i)
        putAll(out, i ? ", " : "", Quoted{(*mailbox)[i].first}, ": ", (*mailbox)[i].second);
    // A std::any cannot be printed without knowing its type, so only its presence is shown.
    putAll(out, "}, scheduled=", scheduled.has_value() ? "<task>" : "None", ", current=", current,
           ")");
}

void DataCondition::appendText(std::string& out) const {
    out += "DataCondition(condition=";
    condition.appendText(out);
    putAll(out, ", lval=", lval, ", rval=", rval, ", passing=", passing, ")");
}

void DurationTrigger::appendText(std::string& out) const {
    putAll(out, "DurationTrigger(lval=", lval, ", rval=", rval, ", duration=", duration,
           ", activated=", activated, ", continuing=", continuing, ", remaining=", remaining, ")");
}

// #Name turns the class name into a literal that joins the one after it, so OperationAdd begins
// with "OperationAdd(lval=".
#define KX_IFTHEN_TEXT(Name)                                                            \
    void Name::appendText(std::string& out) const {                                     \
        putAll(out, #Name "(lval=", lval, ", rval=", rval, ", current=", current, ")"); \
    }
KX_IFTHEN_TEXT(OperationAddPercent)
KX_IFTHEN_TEXT(OperationSubtractPercent)
KX_IFTHEN_TEXT(OperationAdd)
KX_IFTHEN_TEXT(OperationSub)
KX_IFTHEN_TEXT(OperationMul)
KX_IFTHEN_TEXT(OperationDiv)
#undef KX_IFTHEN_TEXT

void LogicBindingAND::appendText(std::string& out) const {
    putAll(out, "LogicBindingAND(conds=", conds, ")");
}

void LogicBindingOR::appendText(std::string& out) const {
    putAll(out, "LogicBindingOR(conds=", conds, ")");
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
    // A completed predicate returns before the counter, so skipped checks leave `checked` and
    // `lastCheckedAt` unchanged.
    if (complete) return {CheckResult::Kind::Skipped, {}};
    ++checked;
    // A check without a tree is counted but does not set `lastCheckedAt`.
    if (!conditions) return {CheckResult::Kind::NotMet, {}};
    lastCheckedAt = now;
    if (!conditions->resolveHolds()) return {CheckResult::Kind::NotMet, {}};
    completedAt.push_back(now);
    // Only IF closes the predicate. With WHILE, or with no trigger set, it fires again at each
    // check whose conditions hold, adding one time to `completedAt` per firing.
    if (trigger == Trigger::IF) complete = true;
    // A command without a dot is returned as it is, sparing the tree walk and the table.
    if (cmd.find('.') == std::string::npos) return {CheckResult::Kind::Fired, cmd};
    std::string out = cmd;
    // Keys are replaced one after another in table order, each pass working on the text the
    // previous one left, so the order of the table affects the result.
    for (const auto& [key, value] : buildResultsDict()) {
        // An empty key would match at every position without moving `from` forward, and the loop
        // below would never end.
        if (key.empty()) continue;
        std::string next;
        size_t from = 0;
        // Copies the text before each match, then the value, and resumes after the key, so
        // inserted text is not searched again in the same pass. With "buy SPOT.last 1", key
        // "SPOT.last" and value "190", the match is at 4, `from` becomes 13, and the tail makes
        // "buy 190 1".
        for (size_t at; (at = out.find(key, from)) != std::string::npos; from = at + key.size())
            next.append(out, from, at - from).append(value);
        next.append(out, from, std::string::npos);
        out = std::move(next);
    }
    return {CheckResult::Kind::Fired, out};
}

// Reads each lookup's `current` as it stands and resolves nothing, so the texts are those left by
// the latest resolve of each node.
std::vector<std::pair<std::string, std::string>> IfThenIntent::buildResultsDict() const {
    std::vector<std::pair<std::string, std::string>> table;
    for (const auto& e : extractors()) {
        std::string key;
        // Skips empty parts and puts a dot only between parts: symbol SPOT, field last and
        // timeframe 60 give "SPOT.last.60".
        auto part = [&key](const std::string& p) {
            if (p.empty()) return;
            key += (key.empty() ? "" : ".") + p;
        };
        // An empty alias counts as none and falls back to the symbol.
        if (e->alias && !e->alias->empty()) {
            part(*e->alias);
        } else if (e->symbol) {
            part(*e->symbol);
        }
        if (e->datafield) part(*e->datafield);
        // A timeframe of 0 adds no part, just like a missing one.
        if (e->timeframe && *e->timeframe != 0) part(std::to_string(*e->timeframe));
        std::string value = valueText(e->current);
        bool found = false;
        for (auto& [k, v] : table) {
            if (k == key) {
                // Copied rather than moved, as `value` is still named in the insertion after the
                // loop.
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

// An empty actual symbol falls back to the written one, and a lookup with neither adds nothing.
// The set drops repeats and sorts.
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
    std::string out;
    out.reserve(512);
    putAll(out, "IfThenIntent(request=", Quoted{request}, ", symbols=frozenset({");
    bool first = true;
    for (const auto& sym : symbols) {
        putAll(out, first ? "" : ", ", Quoted{sym});
        first = false;
    }
    out += "}), trigger=";
    if (trigger) {
        // c_str() selects the literal overload, which writes the name without quotes.
        putAll(out, "<Trigger.", triggerName(*trigger).c_str(), ">");
    } else {
        out += "None";
    }
    putAll(out, ", conditions=", conditions, ", cmd=", Quoted{cmd}, ", createdAt=", createdAt,
           ", checked=", checked, ", lastCheckedAt=", lastCheckedAt, ", complete=", complete,
           ", completedAt=");
    putList(out, completedAt, [&out](double t) { put(out, t); });
    out += ')';
    return out;
}

}  // namespace kx::trading
