// The dependency order shared by the predicate loaders.
#include "trading/ifthen_loading.hpp"

#include <deque>
#include <unordered_map>

#include <fmt/format.h>

namespace kx::trading {

namespace {

// The caller passes the first value again at the end, so a and b waiting on each other read "nodes
// are in a cycle: ['a', 'b', 'a']".
std::string cycleText(const std::vector<std::string>& cycle) {
    std::string out;
    for (const auto& v : cycle) out += (out.empty() ? "'" : ", '") + v + "'";
    return "nodes are in a cycle: [" + out + "]";
}

}  // namespace

// The base is initialised before the member, so the message is built before the move empties `c`.
IfThenCycleError::IfThenCycleError(std::vector<std::string> c)
    : util::Error(cycleText(c)), cycle(std::move(c)) {}

std::vector<std::string> dependencyOrder(const DependencyMap& deps) {
    struct Node {
        std::string value;
        size_t count = 0;                // dependencies not yet placed
        std::vector<size_t> dependants;  // in the order met
        const std::vector<std::string>* needs = nullptr;
    };
    std::vector<Node> nodes;
    std::unordered_map<std::string, size_t> number;
    // May grow `nodes`, so callers keep indices, not references, across calls.
    auto meet = [&](const std::string& v) {
        auto [it, fresh] = number.emplace(v, nodes.size());
        if (fresh) nodes.push_back(Node{v, 0, {}, nullptr});
        return it->second;
    };
    for (const auto& [name, values] : deps) {
        size_t n = meet(name);
        nodes[n].needs = &values;
        // Each name must head one entry only: a second would overwrite this count but leave the
        // first entry's dependants in place.
        nodes[n].count = values.size();
        for (const auto& v : values) {
            size_t d = meet(v);
            nodes[d].dependants.push_back(n);
        }
    }

    std::deque<size_t> queue;
    for (size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i].count == 0) queue.push_back(i);
    std::vector<std::string> order;
    order.reserve(nodes.size());
    while (!queue.empty()) {
        size_t n = queue.front();
        queue.pop_front();
        order.push_back(nodes[n].value);
        // With a: [b, c] and b: [c], placing c lowers a to 1 and b to 0; b then releases a, giving
        // c, b, a.
        for (size_t d : nodes[n].dependants)
            if (--nodes[d].count == 0) queue.push_back(d);
    }
    if (order.size() == nodes.size()) return order;

    // Every value left over waits on another one left over: follow those until
    // a value comes round again.
    size_t at = 0;
    while (nodes[at].count == 0) ++at;
    std::unordered_map<size_t, size_t> seenAt;
    std::vector<size_t> path;
    while (!seenAt.count(at)) {
        seenAt[at] = path.size();
        path.push_back(at);
        // `needs` is set here, since only names with an entry have a count above zero, and that
        // count means at least one need is still unplaced.
        for (const auto& v : *nodes[at].needs) {
            size_t d = number.at(v);
            if (nodes[d].count > 0) {
                at = d;
                break;
            }
        }
    }
    std::vector<std::string> cycle;
    // The walk may enter the cycle from outside: a path x, a, b that returns to a drops x and
    // reports a, b, a.
    for (size_t i = seenAt[at]; i < path.size(); ++i) cycle.push_back(nodes[path[i]].value);
    cycle.push_back(nodes[at].value);
    throw IfThenCycleError(std::move(cycle));
}

}  // namespace kx::trading
