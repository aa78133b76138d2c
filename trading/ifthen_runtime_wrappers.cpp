// The runtime wrappers: checks, symbols, walks and printed forms.
#include "trading/ifthen_runtime_wrappers.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>

#include <fmt/format.h>

#include "trading/ifthen_errors.hpp"
#include "util/clock.hpp"

namespace kx::trading {

namespace {

// The counter is atomic because wrappers may be built on several threads. fetch_add answers the
// value before the step, so the first id is 1 and 0 is never handed out.
PredicateId nextPredicateId() {
    static std::atomic<PredicateId> next{1};
    return next.fetch_add(1);
}

std::string quoted(const std::string& s) {
    return "'" + s + "'";
}

// Doubled braces in the format string print as single ones: ids 3 and 5 give frozenset({3, 5}),
// always ascending because the set is ordered.
std::string idsText(const std::set<PredicateId>& ids) {
    return ids.empty() ? "frozenset()" : fmt::format("frozenset({{{}}})", fmt::join(ids, ", "));
}

// A lone member keeps a trailing comma, as in "(x,)". `seen` is shared with the caller, so a
// member already printed higher up appears as its id only.
std::string membersText(const IfThenPeers::Members& members, Visited& seen) {
    std::string out;
    for (const auto& m : members) out += (out.empty() ? "" : ", ") + m->text(seen);
    return "(" + out + (members.size() == 1 ? ",)" : ")");
}

// One more than the deepest part; an empty list gives 1. Constructors call it while initializing
// the base, so null parts and too deep nesting are refused before any member is set. The limit
// also bounds the recursion of checks, walks and printing.
int nestedDepth(const std::vector<CheckableRuntimeP>& parts) {
    int deepest = 0;
    for (const auto& p : parts) {
        if (!p) throw IfThenAssertion("Got: root=None?");
        deepest = std::max(deepest, p->depth());
    }
    if (deepest + 1 > kMaxPredicateNesting)
        throw IfThenAssertion(
            fmt::format("Predicates nest deeper than {} levels", kMaxPredicateNesting));
    return deepest + 1;
}

// `map` is taken by value and serves as the starting point, so the caller's copy stays as given.
// Members keep their order within each symbol's list, which decides who is checked first.
std::unordered_map<std::string, IfThenPeers::Members> buildCheckmap(
    const IfThenPeers::Members& members,
    std::unordered_map<std::string, IfThenPeers::Members> map) {
    std::unordered_map<std::string, IfThenPeers::Members> computed;
    Visited filed;
    for (const auto& m : members) {
        if (!filed.insert(m.get()).second) continue;  // a member named twice is filed once
        for (const auto& s : m->symbols()) computed[s].push_back(m);
    }
    // Computed lists replace given ones instead of extending them. With A given as [x] and one
    // member m on A and B, the result is A: [m], B: [m]; a given key that no member reports stays.
    for (auto& [key, list] : computed) map[key] = std::move(list);
    return map;
}

}  // namespace

// Open addressing with linear probing; the second value tells whether `p` was new, as with
// std::set. Null marks a free place, so `p` must not be null. Nothing is ever taken out, hence the
// first free place proves that `p` is absent.
std::pair<const CheckableRuntime*, bool> Visited::insert(const CheckableRuntime* p) {
    // At least half the places stay free, so the probe below always ends. With 16 places the ninth
    // entry (18 > 16) doubles the table. The sizes are powers of two, which the mask relies on.
    if (2 * (count_ + 1) > slots_.size()) grow();
    const size_t mask = slots_.size() - 1;
    // Fibonacci hashing of the address, whose low bits are the same for every wrapper.
    size_t at = (reinterpret_cast<uintptr_t>(p) * 0x9E3779B97F4A7C15ull) >> 20 & mask;
    for (;; at = (at + 1) & mask) {
        if (slots_[at] == p) return {p, false};
        if (!slots_[at]) break;
    }
    slots_[at] = p;
    ++count_;
    return {p, true};
}

// Places depend on the table size, so every entry is hashed again into the new table. The inserts
// cannot grow it a second time, since it has twice the room.
void Visited::grow() {
    std::vector<const CheckableRuntime*> old(std::max<size_t>(16, 2 * slots_.size()), nullptr);
    old.swap(slots_);
    // Reset because each insert below counts its entry again.
    count_ = 0;
    for (const CheckableRuntime* p : old)
        if (p) insert(p);
}

// Draws from the same counter as the wrappers, so no wrapper built in this process gets the
// reserved id by itself.
PredicateId reservePredicateId() {
    return nextPredicateId();
}

// ---- records ----------------------------------------------------------------------

std::string IfThenRuntimeResultInternal::text() const {
    return fmt::format("IfThenRuntimeResultInternal(cmd={}, activate={}, deactivate={})",
                       quoted(cmd), idsText(activate), deactivate ? "True" : "False");
}

std::string IfThenRuntimeSuccess::text() const {
    return fmt::format("IfThenRuntimeSuccess(pid={}, cmd={}, predicate={})", pid, quoted(cmd),
                       predicate ? predicate->text() : "None");
}

// Prints the stored message, so the exception need not be rethrown to be read.
std::string IfThenRuntimeError::text() const {
    return fmt::format("IfThenRuntimeError(pid={}, err={})", pid, message);
}

// ---- the base ---------------------------------------------------------------------

CheckableRuntime::CheckableRuntime(int depth) : id_(nextPredicateId()), depth_(depth) {}

// A wrapper reached by several paths is rebound once. The runtime calls this on activation, before
// it asks for the symbols to index.
void CheckableRuntime::rebind() {
    std::unordered_set<const CheckableRuntime*> seen;
    rebind(seen);
}

void CheckableRuntime::rebind(std::unordered_set<const CheckableRuntime*>&) {}

// The clock is read once here and the value handed down, so all wrappers of a nested check judge
// by the same time.
std::optional<IfThenRuntimeResultInternal> CheckableRuntime::check(const Symbol& symbol) {
    return check(symbol, util::defaultClock().nowSeconds());
}

// `seen` lasts for one check only: a member passed over as already checked is checked afresh at
// the next update.
std::optional<IfThenRuntimeResultInternal> CheckableRuntime::check(const Symbol& symbol,
                                                                   double now) {
    Visited seen;
    return check(symbol, now, seen);
}

std::optional<IfThenRuntimeResultInternal> CheckableRuntime::check(const Symbol&, double,
                                                                   Visited&) {
    throw IfThenNotImplemented();
}

// In the symbol and actual walks the caller marks a wrapper before entering it, so the root is
// marked here. collectActives(), text(seen) and rebind(seen) mark the wrapper themselves.
std::set<Symbol> CheckableRuntime::symbols() const {
    std::set<Symbol> out;
    Visited seen;
    if (seen.insert(this).second) collectSymbols(out, seen);
    return out;
}

std::set<Symbol> CheckableRuntime::actuals() const {
    std::set<Symbol> out;
    Visited seen;
    if (seen.insert(this).second) collectActuals(out, seen);
    return out;
}

std::string CheckableRuntime::text() const {
    Visited seen;
    return text(seen);
}

// The first meeting prints in full, later ones only the id. A group naming wrapper 7 twice prints
// it once in full and then as 7.
std::string CheckableRuntime::text(Visited& seen) const {
    if (!seen.insert(this).second) return std::to_string(id_);
    return describe(seen);
}

void CheckableRuntime::collectSymbols(std::set<Symbol>&, Visited&) const {
    throw IfThenNotImplemented();
}

void CheckableRuntime::collectActuals(std::set<Symbol>&, Visited&) const {
    throw IfThenNotImplemented();
}

void CheckableRuntime::collectActives(std::vector<IfThenIntentP>& out, Visited& seen) const {
    if (seen.insert(this).second) walkActives(out, seen);
}

void CheckableRuntime::walkActives(std::vector<IfThenIntentP>&, Visited&) const {
    throw IfThenAssertion("Got: root=" + text() + "?");
}

// Duplicates are dropped by wrapper, not by intent: two wrappers sharing one intent list it twice.
std::vector<IfThenIntentP> CheckableRuntime::actives() const {
    std::vector<IfThenIntentP> out;
    Visited seen;
    collectActives(out, seen);
    return out;
}

std::vector<DataExtractorP> CheckableRuntime::extractors() const {
    std::vector<DataExtractorP> out;
    for (const auto& intent : actives()) {
        auto part = intent->extractors();
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

std::vector<DataFunctionP> CheckableRuntime::functions() const {
    std::vector<DataFunctionP> out;
    for (const auto& intent : actives()) {
        auto part = intent->functions();
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// ---- single -----------------------------------------------------------------------

IfThenSingle::IfThenSingle(IfThenIntentP a) : active(std::move(a)) {
    // Checked once here, so the other methods use `active` without a test.
    if (!active) throw IfThenAssertion("Got: root=None?");
}

// The symbol plays no part: the intent is checked whichever symbol the caller passes. `fired`
// names this wrapper so that enclosing trees and groups can pass on which single fired. The
// runtime calls checkIntent() directly for a listed single and uses its own pointer when `fired`
// is null.
std::optional<IfThenRuntimeResultInternal> IfThenSingle::check(const Symbol&, double now,
                                                               Visited&) {
    auto got = checkIntent(*active, now);
    if (got) got->fired = this;
    return got;
}

void IfThenSingle::collectSymbols(std::set<Symbol>& out, Visited&) const {
    out.insert(active->symbols.begin(), active->symbols.end());
}

void IfThenSingle::collectActuals(std::set<Symbol>& out, Visited&) const {
    auto part = active->actuals();
    out.insert(part.begin(), part.end());
}

std::string IfThenSingle::describe(Visited&) const {
    return "IfThenSingle(active=" + active->text() + ")";
}

void IfThenSingle::walkActives(std::vector<IfThenIntentP>& out, Visited&) const {
    out.push_back(active);
}

// ---- tree -------------------------------------------------------------------------

IfThenTree::IfThenTree(CheckableRuntimeP a, std::set<PredicateId> w)
    : CheckableRuntime(nestedDepth({a})), active(std::move(a)), waiting(std::move(w)) {}

// Fires exactly when the wrapped predicate does, and then always asks to be deactivated. A failure
// of the wrapped check passes through unchanged.
std::optional<IfThenRuntimeResultInternal> IfThenTree::check(const Symbol& symbol, double now,
                                                             Visited& seen) {
    auto got = active->check(symbol, now, seen);
    if (!got) return std::nullopt;
    // A copy, because the tree keeps its waiting ids and may be activated again. Waiting {5, 6}
    // over an inner tree that answers {6, 7} gives {5, 6, 7}.
    std::set<PredicateId> next = waiting;
    next.insert(got->activate.begin(), got->activate.end());
    return IfThenRuntimeResultInternal{std::move(got->cmd), std::move(next), true, got->fired};
}

void IfThenTree::collectSymbols(std::set<Symbol>& out, Visited& seen) const {
    if (seen.insert(active.get()).second) active->collectSymbols(out, seen);
}

void IfThenTree::collectActuals(std::set<Symbol>& out, Visited& seen) const {
    if (seen.insert(active.get()).second) active->collectActuals(out, seen);
}

std::string IfThenTree::describe(Visited& seen) const {
    return "IfThenTree(active=" + active->text(seen) + ", waiting=" + idsText(waiting) + ")";
}

void IfThenTree::walkActives(std::vector<IfThenIntentP>& out, Visited& seen) const {
    active->collectActives(out, seen);
}

// The tree itself holds nothing to refresh, but the call must go down to reach peer groups beneath
// it.
void IfThenTree::rebind(std::unordered_set<const CheckableRuntime*>& seen) {
    if (seen.insert(this).second) active->rebind(seen);
}

// ---- peers ------------------------------------------------------------------------

IfThenPeers::IfThenPeers(Members a, std::unordered_map<std::string, Members> map)
    : CheckableRuntime(nestedDepth(a)),
      active(std::move(a)),
      checkmap(buildCheckmap(active, map)),
      given_(std::move(map)) {}

// The check map is a snapshot of the members' symbols, and check() looks nowhere else. Rebuilding
// from given_ instead of the present map drops keys that no member reports any longer.
void IfThenPeers::rebind(std::unordered_set<const CheckableRuntime*>& seen) {
    if (!seen.insert(this).second) return;
    for (const auto& m : active) m->rebind(seen);
    checkmap = buildCheckmap(active, given_);
}

// Members filed under the symbol are tried in order and the first to fire answers for the group,
// so at most one command comes out of a check.
std::optional<IfThenRuntimeResultInternal> IfThenPeers::check(const Symbol& symbol, double now,
                                                              Visited& seen) {
    auto found = checkmap.find(symbol);
    if (found == checkmap.end()) return std::nullopt;
    // A member that cannot be checked yet (its data missing) must not keep the
    // others from theirs: a stop-loss beside it still fires. Its failure is
    // reported when no member fires.
    std::exception_ptr failed;
    for (const auto& member : found->second) {
        // A fire ends the walk, so a member met again has not fired: its check
        // would answer the same.
        if (!seen.insert(member.get()).second) continue;
        std::optional<IfThenRuntimeResultInternal> got;
        try {
            got = member->check(symbol, now, seen);
        } catch (...) {
            // Only the first failure is kept; later ones are dropped.
            if (!failed) failed = std::current_exception();
            continue;
        }
        // Deactivation is set whatever the member answered: one fire stops the whole group. A
        // failure noted from an earlier member is dropped here.
        if (got)
            return IfThenRuntimeResultInternal{std::move(got->cmd), std::move(got->activate), true,
                                               got->fired};
    }
    // Reached only after every member had its turn. The runtime's update turns the exception into
    // an error record under the group's id.
    if (failed) std::rethrow_exception(failed);
    return std::nullopt;
}

// Walks the members, not the check map, so a symbol that stands only in the given map is not
// reported and the runtime does not index the group under it.
void IfThenPeers::collectSymbols(std::set<Symbol>& out, Visited& seen) const {
    for (const auto& m : active)
        if (seen.insert(m.get()).second) m->collectSymbols(out, seen);
}

void IfThenPeers::collectActuals(std::set<Symbol>& out, Visited& seen) const {
    for (const auto& m : active)
        if (seen.insert(m.get()).second) m->collectActuals(out, seen);
}

std::string IfThenPeers::describe(Visited& seen) const {
    // Keys sorted, so the same group always prints the same.
    std::vector<const std::string*> keys;
    // Pointers avoid copying the keys; they hold because the map does not change while printing.
    for (const auto& [k, v] : checkmap) keys.push_back(&k);
    std::sort(keys.begin(), keys.end(), [](auto* a, auto* b) { return *a < *b; });
    // The check map names its members by id: printing them in full again would
    // double the text at every level of nested groups.
    std::string map;
    for (const auto* k : keys) {
        const auto& members = checkmap.at(*k);
        std::string ids;
        for (const auto& m : members) ids += (ids.empty() ? "" : ", ") + std::to_string(m->id());
        map += (map.empty() ? "" : ", ") + quoted(*k) + ": (" + ids +
               (members.size() == 1 ? ",)" : ")");
    }
    return "IfThenPeers(active=" + membersText(active, seen) + ", checkmap={" + map + "})";
}

// collectActives() does the marking, so a member shared with another branch of the walk adds its
// intents once.
void IfThenPeers::walkActives(std::vector<IfThenIntentP>& out, Visited& seen) const {
    for (const auto& m : active) m->collectActives(out, seen);
}

}  // namespace kx::trading
