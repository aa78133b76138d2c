// The runtime wrappers: checks, symbols, walks and printed forms.
#include "trading/ifthen_runtime_wrappers.hpp"

#include <algorithm>
#include <atomic>
#include <exception>

#include <fmt/format.h>

#include "trading/ifthen_errors.hpp"
#include "util/clock.hpp"

namespace kx::trading {

namespace {

PredicateId nextPredicateId() {
    static std::atomic<PredicateId> next{1};
    return next.fetch_add(1);
}

std::string quoted(const std::string& s) {
    return "'" + s + "'";
}

std::string idsText(const std::set<PredicateId>& ids) {
    return ids.empty() ? "frozenset()" : fmt::format("frozenset({{{}}})", fmt::join(ids, ", "));
}

std::string membersText(const IfThenPeers::Members& members) {
    std::string out;
    for (const auto& m : members) out += (out.empty() ? "" : ", ") + m->text();
    return "(" + out + (members.size() == 1 ? ",)" : ")");
}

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

std::unordered_map<std::string, IfThenPeers::Members> buildCheckmap(
    const IfThenPeers::Members& members,
    std::unordered_map<std::string, IfThenPeers::Members> map) {
    std::unordered_map<std::string, IfThenPeers::Members> computed;
    for (const auto& m : members)
        for (const auto& s : m->symbols()) computed[s].push_back(m);
    for (auto& [key, list] : computed) map[key] = std::move(list);
    return map;
}

}  // namespace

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

std::string IfThenRuntimeError::text() const {
    return fmt::format("IfThenRuntimeError(pid={}, err={})", pid, message);
}

// ---- the base ---------------------------------------------------------------------

CheckableRuntime::CheckableRuntime(int depth) : id_(nextPredicateId()), depth_(depth) {}

void CheckableRuntime::rebind() {
    std::unordered_set<const CheckableRuntime*> seen;
    rebind(seen);
}

void CheckableRuntime::rebind(std::unordered_set<const CheckableRuntime*>&) {}

std::optional<IfThenRuntimeResultInternal> CheckableRuntime::check(const Symbol& symbol) {
    return check(symbol, util::defaultClock().nowSeconds());
}

std::optional<IfThenRuntimeResultInternal> CheckableRuntime::check(const Symbol&, double) {
    throw IfThenNotImplemented();
}

std::set<Symbol> CheckableRuntime::symbols() const {
    throw IfThenNotImplemented();
}

std::set<Symbol> CheckableRuntime::actuals() const {
    throw IfThenNotImplemented();
}

void CheckableRuntime::collectActives(std::vector<IfThenIntentP>&) const {
    throw IfThenAssertion("Got: root=" + text() + "?");
}

std::vector<IfThenIntentP> CheckableRuntime::actives() const {
    std::vector<IfThenIntentP> out;
    collectActives(out);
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
    if (!active) throw IfThenAssertion("Got: root=None?");
}

std::optional<IfThenRuntimeResultInternal> IfThenSingle::check(const Symbol&, double now) {
    return checkIntent(*active, now);
}

std::set<Symbol> IfThenSingle::symbols() const {
    return active->symbols;
}

std::set<Symbol> IfThenSingle::actuals() const {
    return active->actuals();
}

std::string IfThenSingle::text() const {
    return "IfThenSingle(active=" + active->text() + ")";
}

void IfThenSingle::collectActives(std::vector<IfThenIntentP>& out) const {
    out.push_back(active);
}

// ---- tree -------------------------------------------------------------------------

IfThenTree::IfThenTree(CheckableRuntimeP a, std::set<PredicateId> w)
    : CheckableRuntime(nestedDepth({a})), active(std::move(a)), waiting(std::move(w)) {}

std::optional<IfThenRuntimeResultInternal> IfThenTree::check(const Symbol& symbol, double now) {
    auto got = active->check(symbol, now);
    if (!got) return std::nullopt;
    std::set<PredicateId> next = waiting;
    next.insert(got->activate.begin(), got->activate.end());
    return IfThenRuntimeResultInternal{std::move(got->cmd), std::move(next), true};
}

std::set<Symbol> IfThenTree::symbols() const {
    return active->symbols();
}

std::set<Symbol> IfThenTree::actuals() const {
    return active->actuals();
}

std::string IfThenTree::text() const {
    return "IfThenTree(active=" + active->text() + ", waiting=" + idsText(waiting) + ")";
}

void IfThenTree::collectActives(std::vector<IfThenIntentP>& out) const {
    active->collectActives(out);
}

void IfThenTree::rebind(std::unordered_set<const CheckableRuntime*>& seen) {
    if (seen.insert(this).second) active->rebind(seen);
}

// ---- peers ------------------------------------------------------------------------

IfThenPeers::IfThenPeers(Members a, std::unordered_map<std::string, Members> map)
    : CheckableRuntime(nestedDepth(a)),
      active(std::move(a)),
      checkmap(buildCheckmap(active, map)),
      given_(std::move(map)) {}

void IfThenPeers::rebind(std::unordered_set<const CheckableRuntime*>& seen) {
    if (!seen.insert(this).second) return;
    for (const auto& m : active) m->rebind(seen);
    checkmap = buildCheckmap(active, given_);
}

std::optional<IfThenRuntimeResultInternal> IfThenPeers::check(const Symbol& symbol, double now) {
    auto found = checkmap.find(symbol);
    if (found == checkmap.end()) return std::nullopt;
    // A member that cannot be checked yet (its data missing) must not keep the
    // others from theirs: a stop-loss beside it still fires. Its failure is
    // reported when no member fires.
    std::exception_ptr failed;
    for (const auto& member : found->second) {
        std::optional<IfThenRuntimeResultInternal> got;
        try {
            got = member->check(symbol, now);
        } catch (...) {
            if (!failed) failed = std::current_exception();
            continue;
        }
        if (got)
            return IfThenRuntimeResultInternal{std::move(got->cmd), std::move(got->activate), true};
    }
    if (failed) std::rethrow_exception(failed);
    return std::nullopt;
}

std::set<Symbol> IfThenPeers::symbols() const {
    std::set<Symbol> out;
    for (const auto& m : active) {
        auto part = m->symbols();
        out.insert(part.begin(), part.end());
    }
    return out;
}

std::set<Symbol> IfThenPeers::actuals() const {
    std::set<Symbol> out;
    for (const auto& m : active) {
        auto part = m->actuals();
        out.insert(part.begin(), part.end());
    }
    return out;
}

std::string IfThenPeers::text() const {
    // Keys sorted, so the same group always prints the same.
    std::vector<const std::string*> keys;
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
    return "IfThenPeers(active=" + membersText(active) + ", checkmap={" + map + "})";
}

void IfThenPeers::collectActives(std::vector<IfThenIntentP>& out) const {
    for (const auto& m : active) m->collectActives(out);
}

}  // namespace kx::trading
