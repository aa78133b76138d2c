// The flow loader's steps over flow expressions: the cycle check, the
// dependency map, the creation of trees and peer groups, and the "@" fix-up.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "trading/ifthen_dsl.hpp"

namespace kx::trading {

namespace {

// The names an expression mentions, at any depth; "@" adds the self marker
// unless excluded (it always is below an arrow's waiting side).
void extractDeps(const FlowAST& expr, bool excludeSelf, UniqueNames& out) {
    if (auto* ref = dynamic_cast<const IdentifierRef*>(&expr)) {
        out.add(ref->name);
    } else if (dynamic_cast<const SelfRef*>(&expr)) {
        if (!excludeSelf) out.add(kSelfMarker);
    } else if (auto* tree = dynamic_cast<const TreeExpr*>(&expr)) {
        extractDeps(*tree->active, excludeSelf, out);
        // From here down "@" is left out whatever the caller asked, so a -> @ yields only a, while
        // @ -> a also yields the marker when excludeSelf is false.
        extractDeps(*tree->waiting, true, out);
    } else if (auto* group = dynamic_cast<const PeerExpr*>(&expr)) {
        for (const auto& m : group->peers) extractDeps(*m, excludeSelf, out);
    }
}

// Edges from `flow` to every name its expression mentions but its own.
void addEdges(const std::string& flow, const FlowAST& expr, UniqueNames& out) {
    if (auto* ref = dynamic_cast<const IdentifierRef*>(&expr)) {
        // A flow that mentions its own name gets no edge to itself, so this alone is not a cycle.
        // "@" matches no branch here and adds no edge either.
        if (ref->name != flow) out.add(ref->name);
    } else if (auto* tree = dynamic_cast<const TreeExpr*>(&expr)) {
        addEdges(flow, *tree->active, out);
        addEdges(flow, *tree->waiting, out);
    } else if (auto* group = dynamic_cast<const PeerExpr*>(&expr)) {
        for (const auto& m : group->peers) addEdges(flow, *m, out);
    }
}

// What a part of an expression resolves to: nothing, "@", or an id.
struct Resolved {
    enum class Kind { Nothing, Self, Id } kind = Kind::Nothing;
    // Meaningful only for Kind::Id; for the other kinds it stays 0.
    PredicateId id = 0;
};

}  // namespace

void IfThenDSLLoader::_check_circular_deps(const FlowMap& flows) const {
    std::unordered_map<std::string, std::vector<std::string>> graph;
    for (const auto& [name, expr] : flows) {
        UniqueNames edges(graph[name]);
        addEdges(name, *expr, edges);
    }

    // Depth-first search with its own stack, so a long chain of flows cannot
    // exhaust the call stack.
    std::unordered_set<std::string> visited, recStack;
    static const std::vector<std::string> none;
    auto edgesOf = [&](const std::string& n) -> const std::vector<std::string>& {
        auto found = graph.find(n);
        // Names without a graph entry, such as predicates, count as leaves.
        return found == graph.end() ? none : found->second;
    };
    // visited holds the names ever entered, recStack only those on the current path. Meeting a
    // name on the path closes a cycle; meeting a finished one does not. With a -> (b | c) and both
    // b and c mentioning d, d is already visited when c reaches it but off the path, so the search
    // goes on.
    auto hasCycle = [&](const std::string& root) {
        std::vector<std::pair<std::string, size_t>> stack;  // node, next neighbour
        visited.insert(root);
        recStack.insert(root);
        stack.emplace_back(root, 0);
        while (!stack.empty()) {
            auto& [node, next] = stack.back();
            const auto& edges = edgesOf(node);
            if (next == edges.size()) {
                // node refers into the stack's top element, so the erase has to come before the
                // pop.
                recStack.erase(node);
                stack.pop_back();
                continue;
            }
            // next moves on before the neighbour is pushed, so the search resumes at the following
            // edge. The push may reallocate the stack, after which node and next must not be used.
            const std::string neighbor = edges[next++];
            if (!visited.count(neighbor)) {
                visited.insert(neighbor);
                recStack.insert(neighbor);
                stack.emplace_back(neighbor, 0);
            } else if (recStack.count(neighbor)) {
                return true;
            }
        }
        return false;
    };
    for (const auto& [name, expr] : flows) {
        // visited carries over from one root to the next, so a flow reached earlier is not
        // searched again.
        if (visited.count(name)) continue;
        if (hasCycle(name))
            throw DSLValidationError("Circular dependency detected involving '" + name + "'");
    }
}

DependencyMap IfThenDSLLoader::_build_dependencies(const PredicateMap& predicates,
                                                   const FlowMap& flows) const {
    DependencyMap deps;
    // Predicates go in first with empty lists, since they depend on nothing; the flows follow.
    for (const auto& [name, text] : predicates) deps.emplace_back(name, std::vector<std::string>{});
    for (const auto& [name, expr] : flows) {
        std::vector<std::string> names;
        UniqueNames unique(names);
        extractDeps(*expr, true, unique);
        names.erase(std::remove(names.begin(), names.end(), kSelfMarker), names.end());
        deps.emplace_back(name, std::move(names));
    }
    return deps;
}

std::optional<PredicateId> IfThenDSLLoader::_create_flow(const std::string& /*name*/,
                                                         const FlowAST& expr,
                                                         const NameToId& name_to_id,
                                                         std::vector<PredicateId>& selfTrees) {
    IfThenRuntime& rt = *ifthenRuntime;
    // The lambda takes itself as a parameter because it cannot name itself while being defined.
    // Parts are resolved before the tree or group around them, whose creation needs their ids.
    auto resolve = [&](auto& self, const FlowAST& e) -> Resolved {
        using K = Resolved::Kind;
        auto idOr = [](std::optional<PredicateId> pid) {
            return pid ? Resolved{K::Id, *pid} : Resolved{};
        };
        if (auto* ref = dynamic_cast<const IdentifierRef*>(&e)) {
            auto found = name_to_id.find(ref->name);
            return found == name_to_id.end() ? Resolved{} : Resolved{K::Id, found->second};
        }
        if (dynamic_cast<const SelfRef*>(&e)) return Resolved{K::Self};
        if (auto* tree = dynamic_cast<const TreeExpr*>(&e)) {
            Resolved active = self(self, *tree->active);
            Resolved waiting = self(self, *tree->waiting);
            // The active side must be a real id, so @ -> a comes to nothing, as does a tree with
            // an unknown name on either side.
            if (active.kind != K::Id || waiting.kind == K::Nothing) return {};
            // A tree waiting on "@" waits on its own active part until the fix-up.
            PredicateId child = waiting.kind == K::Self ? active.id : waiting.id;
            Resolved made = idOr(rt.tree(active.id, {child}));
            // Remembered for _fix_self_references. In a -> (b -> @) the inner tree first waits on
            // b and is recorded here; once the outer tree has its id, the inner one is pointed at
            // that. The list is only appended to, so entries from another flow would be redirected
            // as well.
            if (made.kind == K::Id && waiting.kind == K::Self) selfTrees.push_back(made.id);
            return made;
        }
        if (auto* group = dynamic_cast<const PeerExpr*>(&e)) {
            std::vector<PredicateId> kept;
            for (const auto& m : group->peers) {
                Resolved r = self(self, *m);
                // Members without an id, "@" included, drop out of the group.
                if (r.kind == K::Id) kept.push_back(r.id);
            }
            if (kept.size() >= 2) return idOr(rt.peers(kept));
            // A group needs two members; a lone survivor stands for itself, and none at all falls
            // through to nothing.
            if (kept.size() == 1) return Resolved{K::Id, kept.front()};
        }
        return {};
    };
    Resolved got = resolve(resolve, expr);
    // A flow that is just "@", or whose parts came to nothing, has no id to give.
    if (got.kind != Resolved::Kind::Id) return std::nullopt;
    return got.id;
}

void IfThenDSLLoader::_fix_self_references(PredicateId topId,
                                           const std::vector<PredicateId>& selfTrees) {
    // Needs the id of the finished flow, so it can run only after _create_flow. For a flow that is
    // just a -> @, topId is the recorded tree itself, which then waits on itself.
    for (PredicateId treeId : selfTrees) ifthenRuntime->treeReplaceChildren(treeId, {topId});
}

}  // namespace kx::trading
