#pragma once
// The printed shape of an order-language parse tree, for tests.

#include <string>

#include "trading/orderlang_nodes.hpp"

namespace kx::test {

// rule(child child ...), a terminal as 'text'.
inline std::string shape(const trading::OrderTree& tree, const trading::OrderTree::Node& n) {
    std::string out(ruleName(n.rule));
    if (n.count == 0) return out;
    out += "(";
    bool first = true;
    for (const auto& child : tree.children(n)) {
        if (!first) out += " ";
        first = false;
        out += child.isText() ? "'" + std::string(child.text) + "'" : shape(tree, tree.nodeOf(child));
    }
    return out + ")";
}

}  // namespace kx::test
