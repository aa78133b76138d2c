// The predicate store, its symbol index and the check on every quote update.
#include "trading/ifthen_runtime.hpp"

#include <map>

#include "trading/ifthen_errors.hpp"

namespace kx::trading {

namespace {

const char* const kMissing = "Why didn't the predicate exist?";

}  // namespace

PredicateId IfThenRuntime::store(CheckableRuntimeP wrapper) {
    PredicateId pid = wrapper->id();
    predicates.emplace(pid, std::move(wrapper));
    return pid;
}

PredicateId IfThenRuntime::parse(std::string_view text) {
    return store(std::make_shared<IfThenSingle>(ifthen.parse(text)));
}

bool IfThenRuntime::activate(PredicateId pid, bool oneShot) {
    auto found = predicates.find(pid);
    if (found == predicates.end()) throw IfThenAssertion(kMissing);
    for (const auto& symbol : found->second->symbols()) symbolPredicates[symbol].insert(pid);
    active.insert(pid);
    if (oneShot) once.insert(pid);
    return true;
}

bool IfThenRuntime::deactivate(PredicateId pid) {
    auto found = predicates.find(pid);
    if (found == predicates.end()) return false;
    for (const auto& symbol : found->second->symbols()) {
        auto listed = symbolPredicates.find(symbol);
        if (listed != symbolPredicates.end()) listed->second.erase(pid);
    }
    active.erase(pid);
    return true;
}

CheckableRuntimeP IfThenRuntime::remove(PredicateId pid) {
    auto found = predicates.find(pid);
    if (found == predicates.end()) return nullptr;
    CheckableRuntimeP wrapper = std::move(found->second);
    predicates.erase(found);
    active.erase(pid);
    for (auto& [symbol, ids] : symbolPredicates) ids.erase(pid);
    return wrapper;
}

void IfThenRuntime::clearActive() {
    active.clear();
}

void IfThenRuntime::clear() {
    predicates.clear();
    symbolPredicates.clear();
    active.clear();
}

CheckableRuntimeP IfThenRuntime::operator[](PredicateId pid) const {
    auto found = predicates.find(pid);
    return found == predicates.end() ? nullptr : found->second;
}

std::optional<PredicateId> IfThenRuntime::tree(PredicateId parent,
                                               const std::vector<PredicateId>& children) {
    auto found = predicates.find(parent);
    if (found == predicates.end()) return std::nullopt;
    std::set<PredicateId> waiting(children.begin(), children.end());
    return store(std::make_shared<IfThenTree>(found->second, std::move(waiting)));
}

bool IfThenRuntime::treeReplaceChildren(PredicateId treeId,
                                        const std::vector<PredicateId>& children) {
    auto found = predicates.find(treeId);
    if (found == predicates.end()) return false;
    auto* tree = dynamic_cast<IfThenTree*>(found->second.get());
    if (!tree) throw IfThenAssertion();
    for (PredicateId child : children)
        if (!predicates.count(child)) return false;
    tree->waiting = std::set<PredicateId>(children.begin(), children.end());
    return true;
}

std::optional<PredicateId> IfThenRuntime::peers(const std::vector<PredicateId>& ids) {
    IfThenPeers::Members members;
    members.reserve(ids.size());
    for (PredicateId pid : ids) {
        auto found = predicates.find(pid);
        if (found == predicates.end()) return std::nullopt;
        members.push_back(found->second);
    }
    return store(std::make_shared<IfThenPeers>(std::move(members)));
}

std::vector<IfThenRuntimeResult> IfThenRuntime::check(const Symbol& symbol) {
    std::vector<IfThenRuntimeResult> results;
    auto listed = symbolPredicates.find(symbol);
    if (listed == symbolPredicates.end() || listed->second.empty()) return results;

    // A snapshot of the symbol's ids, so that nothing a check calls out to can
    // change the set under the loop.
    std::vector<PredicateId> ids(listed->second.begin(), listed->second.end());
    // Waiting ids to activate after the loop, each with the id that passed it on.
    std::map<PredicateId, PredicateId> toActivate;
    for (PredicateId pid : ids) {
        if (!active.count(pid)) continue;
        auto found = predicates.find(pid);
        if (found == predicates.end()) continue;
        CheckableRuntimeP pred = found->second;
        try {
            auto got = pred->check(symbol);
            if (!got) continue;
            results.push_back(IfThenRuntimeSuccess{pid, got->cmd, pred});
            if (got->deactivate) {
                active.erase(pid);
                if (once.erase(pid)) predicates.erase(pid);
            }
            for (PredicateId next : got->activate) toActivate.emplace(next, pid);
        } catch (const std::exception& e) {
            results.push_back(IfThenRuntimeError{pid, std::current_exception(), e.what()});
        }
    }

    // After the loop, so a waiting id is first checked at the next update. A
    // waiting id that is gone fails alone: the commands that fired still return.
    for (const auto& [next, by] : toActivate) {
        try {
            activate(next);
        } catch (const std::exception& e) {
            results.push_back(IfThenRuntimeError{by, std::current_exception(), e.what()});
        }
    }
    return results;
}

IfThenRuntime::ExternalCheck IfThenRuntime::checkExternal(PredicateId pid, const Symbol& symbol) {
    auto found = predicates.find(pid);
    if (found == predicates.end()) return {};
    return {true, found->second->check(symbol)};
}

std::set<Symbol> IfThenRuntime::symbolsFor(PredicateId pid) const {
    auto found = predicates.find(pid);
    return found == predicates.end() ? std::set<Symbol>{} : found->second->symbols();
}

std::vector<DataExtractorP> IfThenRuntime::extractors() const {
    std::vector<DataExtractorP> out;
    for (const auto& [pid, wrapper] : predicates) {
        auto part = wrapper->extractors();
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

std::vector<DataFunctionP> IfThenRuntime::functions() const {
    std::vector<DataFunctionP> out;
    for (const auto& [pid, wrapper] : predicates) {
        auto part = wrapper->functions();
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

}  // namespace kx::trading
