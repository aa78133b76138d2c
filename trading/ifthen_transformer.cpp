#include "trading/ifthen_transformer.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

#include "trading/ascii_case.hpp"
#include "trading/ifthen_arena.hpp"
#include "trading/ifthen_direct.hpp"
#include "trading/ifthen_errors.hpp"
#include "trading/ifthen_grouping.hpp"
#include "trading/orderlang_errors.hpp"
#include "trading/orderlang_lex.hpp"
#include "util/usernumber.hpp"

namespace kx::trading {

namespace {

using R = IfThenRule;

// The arena the records of the transform running on this thread are cut
// from (see ArenaScope).
thread_local RecordArena* tArena = nullptr;

// Makes the arena of one transform for its life: about `bytes` of records
// are expected. The records keep it as long as they live.
class ArenaScope {
  public:
    explicit ArenaScope(size_t bytes) : outer_(tArena) { tArena = RecordArena::make(bytes); }
    ~ArenaScope() {
        tArena->release();
        tArena = outer_;
    }
    ArenaScope(const ArenaScope&) = delete;
    ArenaScope& operator=(const ArenaScope&) = delete;

  private:
    RecordArena* outer_;
};

// Bytes of records per character of text, about: at 32 the records of the usual
// texts (a lookup is about 280 bytes) overflowed the first block.
constexpr size_t kRecordBytesPerChar = 40;

// A new record of kind T, from the arena of the running transform.
template <class T, class... A>
std::shared_ptr<T> make(A&&... args) {
    return std::allocate_shared<T>(RecordAllocator<T>(tArena), std::forward<A>(args)...);
}

// An allocator of a kind aligned past what the heap gives (the predicate
// starts a cache line), from the heap's plain path: an over-aligned new
// takes its aligned path, several times the cost. The block's start is kept
// right before the piece handed out.
template <class T>
class OverAligned {
  public:
    using value_type = T;
    OverAligned() = default;
    template <class U>
    OverAligned(const OverAligned<U>&) {}

    T* allocate(size_t n) {
        // The heap's blocks are aligned to 16: the piece starts at most `align` in.
        static_assert(alignof(std::max_align_t) >= sizeof(void*));
        constexpr size_t align = std::max(alignof(T), alignof(std::max_align_t));
        char* raw = static_cast<char*>(::operator new(n * sizeof(T) + align));
        auto start = reinterpret_cast<uintptr_t>(raw);
        uintptr_t at = (start + sizeof(void*) + align - 1) & ~uintptr_t{align - 1};
        char* piece = raw + (at - start);
        std::memcpy(piece - sizeof(void*), &raw, sizeof(void*));
        return reinterpret_cast<T*>(piece);
    }
    void deallocate(T* p, size_t) noexcept {
        void* raw;
        std::memcpy(&raw, reinterpret_cast<char*>(p) - sizeof(void*), sizeof(void*));
        ::operator delete(raw);
    }
    template <class U>
    bool operator==(const OverAligned<U>&) const {
        return true;
    }
};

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
    // "1e400" is no number to compare a live value with.
    if (auto v = util::finiteNumber(text)) return *v;
    throw ParseError("Not a finite number: " + std::string(text));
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
    auto e = make<DataExtractor>();
    if (symbol) e->symbol.emplace(std::move(*symbol));
    e->datafield.emplace(datafield);
    e->timeframe = timeframe;
    return e;
}

// A constant, a lookup with nothing but its value (one of Value's kinds,
// put in place).
template <class T>
ResolvableP constant(T value) {
    auto e = make<DataExtractor>();
    e->value.emplace<T>(std::move(value));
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

// Runs what the node `name` builds; a failure other than a node's own is
// rethrown naming that node. A mistake in the user's text stays the user's.
template <class F>
auto named(std::string_view name, F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const RuleError&) {
        throw;
    } catch (const util::InputFault&) {
        throw;
    } catch (const std::exception& e) {
        throwRuleError(std::string(name), e);
    }
}

template <class F>
auto named(const IfThenNode& node, F&& f) -> decltype(f()) {
    return named(node.name, std::forward<F>(f));
}

// The same for a node of `rule`, named only when it fails.
template <class F>
auto named(R rule, F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const RuleError&) {
        throw;
    } catch (const util::InputFault&) {
        throw;
    } catch (const std::exception& e) {
        throwRuleError(std::string(ruleName(rule)), e);
    }
}

const IfThenNode& child(const IfThenNode& node, size_t i) {
    return *node.children.at(i);
}

std::string_view text(const IfThenNode& node, size_t i) {
    return child(node, i).text;
}

// A quoted token's text without its quotes.
std::string_view unquoted(std::string_view quoted) {
    return quoted.substr(1, quoted.size() - 2);
}

// A string node's text without its quotes.
std::string_view unquoted(const IfThenNode& string) {
    return unquoted(text(string, 0));
}

ResolvableP junction(R rule, ResolvableP l, ResolvableP r) {
    if (rule == R::junction_or)
        return make<LogicBindingOR>(bothOf(std::move(l), std::move(r)));
    return make<LogicBindingAND>(bothOf(std::move(l), std::move(r)));
}

ResolvableP comparison(std::string_view op, ResolvableP l, ResolvableP r) {
    return make<DataCondition>(opToOp(op), std::move(l), std::move(r));
}

// The children of a node cell, appended to the walk's scratch list for the
// life of the object as its cells run, from the last child to the first, and
// read in text order: what a deeper call adds is gone again when it returns
// or throws.
class ChildList {
  public:
    ChildList(const ParseMemo::Cell* cells, const ParseMemo::Cell& c, std::vector<uint32_t>& order)
        : cells_(cells), order_(order), from_(order.size()) {
        for (uint32_t i = c.a; i != c.b; i = cells[i].prev) order.push_back(i);
        last_ = order.size() - 1;
    }
    ~ChildList() { order_.resize(from_); }
    ChildList(const ChildList&) = delete;
    ChildList& operator=(const ChildList&) = delete;

    size_t size() const { return last_ + 1 - from_; }
    // The i'th child in text order.
    const ParseMemo::Cell& operator[](size_t i) const { return cells_[order_[last_ - i]]; }

  private:
    const ParseMemo::Cell* cells_;
    std::vector<uint32_t>& order_;
    size_t from_;
    size_t last_;  // where the first child lies
};

// The child of a node cell that has just one, else null: a run of one
// operand is that operand, a chain of one operation that operation.
const ParseMemo::Cell* onlyChild(const ParseMemo::Cell* cells, const ParseMemo::Cell& c) {
    return c.a != c.b && cells[c.a].prev == c.b ? &cells[c.a] : nullptr;
}

// How many children a node of `rule` has, for the rules with a fixed number
// (0 for the others).
size_t childCount(R rule) {
    switch (rule) {
        case R::opspec_exists:
        case R::valspec:
        case R::valspec_nosymbol:
        case R::valspec_single_nosymbol:
        case R::valspec_direct:
        case R::resolvable_string:
            return 1;
        case R::opspec_duration:
        case R::valspec_full_nosymbol:
        case R::valspec_single:
        case R::resolvable_alias:
        case R::resolvable_distribute_symbol:
            return 2;
        case R::valspec_full:
            return 3;
        default:
            return 0;
    }
}

// The scratch list of a cell walk, kept per thread for its capacity.
std::vector<uint32_t>& orderScratch() {
    thread_local std::vector<uint32_t> order;
    order.clear();
    return order;
}

}  // namespace

Condition opToOp(std::string_view op) {
    // The signs, most comparisons, without the walk over the table.
    if (op.size() == 1) {
        if (op[0] == '>') return Condition(Operator::GT);
        if (op[0] == '<') return Condition(Operator::LT);
        if (op[0] == '=') return Condition(Operator::EQ);
    } else if (op.size() == 2 && op[1] == '=') {
        if (op[0] == '>') return Condition(Operator::GTE);
        if (op[0] == '<') return Condition(Operator::LTE);
        if (op[0] == '=') return Condition(Operator::EQ);
        if (op[0] == '!') return Condition(Operator::NE);
    }
    static constexpr std::pair<std::string_view, Operator> table[] = {
        {">", Operator::GT},         {"over", Operator::GT},   {">=", Operator::GTE},
        {"<=", Operator::LTE},       {"<", Operator::LT},      {"under", Operator::LT},
        {"is", Operator::EQ},        {"==", Operator::EQ},     {"=", Operator::EQ},
        {"not", Operator::NE},       {"is not", Operator::NE}, {"!=", Operator::NE},
        {"exists", Operator::EXISTS}};
    for (auto [text, member] : table)
        if (equalsFolded(op, text)) return Condition(member);
    throw IfThenAssertion("Unexpected operation? Got: op=" + pyRepr(op));
}

TreeToIfThen::TreeToIfThen(std::string request)
    : dst(std::allocate_shared<IfThenIntent>(OverAligned<IfThenIntent>(), std::move(request))) {}

// ---- from the tree --------------------------------------------------------------

IfThenIntentP TreeToIfThen::transform(const IfThenNode& root) {
    ArenaScope arena(dst->request.size() * kRecordBytesPerChar);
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
        case R::junction_or:
        case R::junction_and: {
            ResolvableP l = resolvable(child(node, 0));
            ResolvableP r = resolvable(child(node, 1));
            return junction(node.rule, std::move(l), std::move(r));
        }
        case R::add:
        case R::sub:
        case R::mul:
        case R::div: {
            ResolvableP l = resolvable(child(node, 0));
            ResolvableP r = resolvable(child(node, 1));
            return arithmetic(node.rule, std::move(l), std::move(r));
        }
        case R::opspec_lvalrval: {
            ResolvableP l = resolvable(child(node, 0));
            ResolvableP r = resolvable(child(node, 2));
            return comparison(text(node, 1), std::move(l), std::move(r));
        }
        case R::opspec_exists:
            return make<DataCondition>(Condition(Operator::EXISTS),
                                                   resolvable(child(node, 0)));
        case R::opspec_duration: {
            ResolvableP l = resolvable(child(node, 0));
            const IfThenNode& d = child(node, 1);
            double duration = named(d, [&] { return seconds(text(d, 0), text(d, 1)); });
            return make<DurationTrigger>(std::move(l), nullptr, duration);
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
            return make<DataFunction>(std::string(text(node, 0)), std::move(args));
        }
        case R::resolvable_alias: {
            ResolvableP r = resolvable(child(node, 0));
            r->alias = std::string(text(node, 1));
            return r;
        }
        case R::resolvable_string:
            return make<DataString>(std::string(unquoted(child(node, 0))));
        case R::resolvable_distribute_symbol: {
            std::string sym = symbol(child(node, 0));
            // every lookup made for the block lies under it, none outside does
            size_t first = unsymbolled_.size();
            ResolvableP inner = resolvable(child(node, 1));
            distribute(first, sym);
            return inner;
        }
        default:
            break;
    }
    throw IfThenAssertion("Unexpected rule: " + std::string(node.name));
}

// A number, a constant or a percent under valspec_direct.
ResolvableP TreeToIfThen::direct(const IfThenNode& node) {
    bool percent = node.rule == R::valspec_direct_percent;
    return constantOf(node.rule, percent ? text(node, 0) : node.text);
}

std::string TreeToIfThen::symbol(const IfThenNode& node) {
    const IfThenNode& c = child(node, 0);
    return symbol(c.token ? c.text : unquoted(c));
}

// ---- from the cells -------------------------------------------------------------
// The cells of a reading stand for its tree (trading/ifthen_grammar.cpp builds
// the one from the other): a node cell's children run from its last back to
// its first, a run of operands and signs (kArith) groups by precedence, and
// a chain (kLogical) joins its operations from the left. Neither of those
// two is a node of its own.

IfThenIntentP TreeToIfThen::transform(const ParseMemo& memo, uint32_t root) {
    return transform(memo.cells.data(), root);
}

IfThenIntentP TreeToIfThen::transform(const Cell* cells, uint32_t root) {
    ArenaScope arena(dst->request.size() * kRecordBytesPerChar);
    cells_ = cells;
    order_ = &orderScratch();
    request_ = dst->request;
    named(R::cmd, [&] {
        const Cell& trigger = cells_[cells_[root].a];  // iif or wwhile, the only child
        named(R(trigger.rule), [&] {
            uint32_t k[2];
            kids(trigger, k, 2);
            const Cell& overspec = cells_[k[0]];
            ResolvableP conditions =
                named(R::overspec, [&] { return resolvable(cells_[overspec.a]); });
            dst->conditions = std::move(conditions);
            const Cell& runcmd = cells_[k[1]];
            std::string cmd =
                runcmd.a == runcmd.b ? std::string() : strip(tokenText(cells_[runcmd.a]));
            dst->trigger = trigger.rule == uint32_t(R::iif) ? Trigger::IF : Trigger::WHILE;
            dst->cmd = std::move(cmd);
        });
        dst->symbols = std::move(symbols_);
    });
    return dst;
}

size_t TreeToIfThen::kids(const Cell& c, uint32_t* out, size_t max) const {
    // The cells run from the last child back to the first: kept from the
    // back, then moved to the front.
    uint32_t last[4];
    size_t n = 0;
    for (uint32_t i = c.a; i != c.b; i = cells_[i].prev) last[n++ & 3] = i;
    if (n > 4) throw IfThenAssertion("Unexpected children");
    for (size_t j = 0; j < n && j < max; ++j) out[j] = last[n - 1 - j];
    return n;
}

ResolvableP TreeToIfThen::resolvable(const Cell& c) {
    if (c.rule == ifthen_cells::kArith) return sum(c);
    if (c.rule == ifthen_cells::kLogical) return chain(c);
    if (c.rule >= kIfThenRuleCount) throw IfThenAssertion("Unexpected rule");
    // A value node hands on what its one child, a node of the tree, builds:
    // that child is built here, with its own name for what fails in it.
    const Cell* node = &c;
    if ((c.rule == uint32_t(R::valspec) || c.rule == uint32_t(R::valspec_nosymbol)) &&
        c.a != c.b && cells_[c.a].prev == c.b && cells_[c.a].rule < kIfThenRuleCount)
        node = &cells_[c.a];
    return named(R(node->rule), [&] { return build(*node); });
}

ResolvableP TreeToIfThen::build(const Cell& c) {
    if (c.rule == uint32_t(R::function)) return function(c);
    // The children, walked from the last back: each rule here has a fixed
    // number of them.
    uint32_t k[3] = {0, 0, 0};
    uint32_t at = c.a;
    for (size_t j = childCount(R(c.rule)); j-- > 0; at = cells_[at].prev) k[j] = at;
    if (at != c.b)
        throw IfThenAssertion("Unexpected children of " + std::string(ruleName(R(c.rule))));
    auto kid = [&](size_t i) -> const Cell& { return cells_[k[i]]; };
    switch (R(c.rule)) {
        case R::opspec_exists:
            return make<DataCondition>(Condition(Operator::EXISTS), resolvable(kid(0)));
        case R::opspec_duration: {
            ResolvableP l = resolvable(kid(0));
            uint32_t d[2];
            kids(kid(1), d, 2);
            double duration = named(R::time_duration, [&] {
                return seconds(tokenText(cells_[d[0]]), tokenText(cells_[d[1]]));
            });
            return make<DurationTrigger>(std::move(l), nullptr, duration);
        }
        case R::valspec:
        case R::valspec_nosymbol:
            return resolvable(kid(0));
        case R::valspec_full: {
            std::string sym = symbol(kid(0));
            int64_t tf = timeframe(tokenText(kid(2)));
            return lookup(std::move(sym), tokenText(kid(1)), tf);
        }
        case R::valspec_full_nosymbol: {
            int64_t tf = timeframe(tokenText(kid(1)));
            return unsymbolled(lookup(std::nullopt, tokenText(kid(0)), tf));
        }
        case R::valspec_single: {
            std::string sym = symbol(kid(0));
            return lookup(std::move(sym), tokenText(kid(1)), std::nullopt);
        }
        case R::valspec_single_nosymbol:
            return unsymbolled(lookup(std::nullopt, tokenText(kid(0)), std::nullopt));
        case R::valspec_direct:
            return direct(kid(0));
        case R::resolvable_alias: {
            ResolvableP r = resolvable(kid(0));
            r->alias = std::string(tokenText(kid(1)));
            return r;
        }
        case R::resolvable_string:  // of a string node, of its quoted token
            return make<DataString>(std::string(unquoted(tokenText(cells_[kid(0).a]))));
        case R::resolvable_distribute_symbol: {
            std::string sym = symbol(kid(0));
            size_t first = unsymbolled_.size();
            ResolvableP inner = resolvable(kid(1));
            distribute(first, sym);
            return inner;
        }
        default:
            break;
    }
    throw IfThenAssertion("Unexpected rule: " + std::string(ruleName(R(c.rule))));
}

ResolvableP TreeToIfThen::sum(const Cell& run) {
    if (const Cell* only = onlyChild(cells_, run)) return resolvable(*only);
    ChildList children(cells_, run, *order_);
    return ifthen_cells::groupRun<ResolvableP>(
        request_, children.size(), [&](size_t i) -> const Cell& { return children[i]; },
        [&](const Cell& c) { return resolvable(c); },
        [&](R rule, ResolvableP l, ResolvableP r) {
            return named(rule, [&] { return arithmetic(rule, std::move(l), std::move(r)); });
        },
        [&](ResolvableP l, const Cell& op, ResolvableP r) {
            return named(R::opspec_lvalrval,
                         [&] { return comparison(tokenText(op), std::move(l), std::move(r)); });
        });
}

ResolvableP TreeToIfThen::chain(const Cell& chain) {
    if (const Cell* only = onlyChild(cells_, chain)) return resolvable(*only);
    ChildList children(cells_, chain, *order_);
    ResolvableP v = resolvable(children[0]);
    for (size_t i = 1; i + 1 < children.size(); i += 2) {
        R rule = children[i].rule == ifthen_cells::kOr ? R::junction_or : R::junction_and;
        ResolvableP r = resolvable(children[i + 1]);
        v = named(rule, [&] { return junction(rule, std::move(v), std::move(r)); });
    }
    return v;
}

ResolvableP TreeToIfThen::function(const Cell& call) {
    ChildList children(cells_, call, *order_);
    std::vector<ResolvableP> args;
    args.reserve(children.size() - 1);
    for (size_t i = 1; i < children.size(); ++i) args.push_back(resolvable(children[i]));
    return make<DataFunction>(std::string(tokenText(children[0])), std::move(args));
}

ResolvableP TreeToIfThen::direct(const Cell& c) {
    bool percent = c.rule == uint32_t(R::valspec_direct_percent);
    return constantOf(R(c.rule), tokenText(percent ? cells_[c.a] : c));
}

std::string TreeToIfThen::symbol(const Cell& c) {
    const Cell& kid = cells_[c.a];  // a SYMBOL, or a string node over its quoted token
    return symbol(kid.rule == uint32_t(R::SYMBOL) ? tokenText(kid)
                                                  : unquoted(tokenText(cells_[kid.a])));
}

// ---- shared ---------------------------------------------------------------------

ResolvableP TreeToIfThen::arithmetic(R rule, ResolvableP l, ResolvableP r) {
    bool add = rule == R::add, sub = rule == R::sub;
    if (!isPercent(r)) {
        if (add) return make<OperationAdd>(std::move(l), std::move(r));
        if (sub) return make<OperationSub>(std::move(l), std::move(r));
        if (rule == R::mul) return make<OperationMul>(std::move(l), std::move(r));
        return make<OperationDiv>(std::move(l), std::move(r));
    }
    if (!add && !sub)
        throw IfThenAssertion(rule == R::mul ? "We can't multiply percents, only add and subtract"
                                             : "We can't divide percents, only add and subtract");
    auto* e = static_cast<DataExtractor*>(r.get());
    e->value = std::get<PercentLiteral>(e->value).percent / 100.0;
    if (add) return make<OperationAddPercent>(std::move(l), std::move(r));
    return make<OperationSubtractPercent>(std::move(l), std::move(r));
}

// The token under valspec_direct (for a percent, the number under it): its
// kind and text.
ResolvableP TreeToIfThen::constantOf(R kind, std::string_view text) {
    if (kind == R::valspec_direct_percent) return constant(PercentLiteral{number(text)});
    if (kind != R::BOOLS) return constant(number(text));
    if (equalsFolded(text, "true")) return constant(true);
    if (equalsFolded(text, "false")) return constant(false);
    return unsymbolled(make<DataExtractor>());
}

ResolvableP TreeToIfThen::unsymbolled(ResolvableP e) {
    unsymbolled_.push_back(static_cast<DataExtractor*>(e.get()));
    return e;
}

void TreeToIfThen::distribute(size_t first, const std::string& sym) {
    for (size_t i = first; i < unsymbolled_.size(); ++i) {
        DataExtractor& e = *unsymbolled_[i];
        if (isNone(e.value) && !e.symbol) e.symbol = sym;
    }
}

std::string TreeToIfThen::symbol(std::string_view text) {
    std::string upper = upperText(text);
    if (!lastSymbol_ || *lastSymbol_ != upper) lastSymbol_ = &*symbols_.insert(upper).first;
    return upper;
}

double TreeToIfThen::seconds(std::string_view count, std::string_view unit) {
    double n = number(count);
    switch (unit.empty() ? '\0' : lowerAscii(unit[0])) {
        case 's':
            return n;
        case 'm':
            return n * 60;
        case 'h':
            return n * 3600;
    }
    throw util::Error("Unsupported duration requested? Got: " + lowerText(unit));
}

}  // namespace kx::trading
