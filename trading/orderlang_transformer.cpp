/*
 * Copies a parse tree of shared nodes into a flat OrderTree and runs IntentBuilder over it; the
 * copy only views the strings of the root, so the root must stay unchanged until the builder
 * returns.
 */
#include "trading/orderlang_transformer.hpp"


#include "trading/orderlang_builder.hpp"
#include "trading/orderlang_errors.hpp"
#include "trading/orderlang_lex.hpp"
#include "trading/orderlang_nodes.hpp"

namespace kx::trading {

namespace {

OrderRule ruleNamed(std::string_view name) {
    for (size_t r = 0; r < kOrderRuleCount; ++r)
        if (ruleName(OrderRule(r)) == name) return OrderRule(r);
    throw OrderLangAssertion("no rule is named " + std::string(name));
}

// The same tree in two blocks, its terminals viewing the strings of `node`.
uint32_t flatten(const ParseNode& node, OrderTree& out) {
    auto index = static_cast<uint32_t>(out.nodes.size());
    auto first = static_cast<uint32_t>(out.items.size());
    auto count = static_cast<uint32_t>(node.children.size());
    out.nodes.push_back({ruleNamed(node.rule), first, count});
    // All slots of this node are reserved before descending, so its children stay adjacent while
    // their own children are appended behind. Slots are reached by index because the recursion may
    // reallocate items; the right side of the assignment runs first.
    out.items.resize(first + count);
    for (uint32_t i = 0; i < count; ++i) {
        const ParseItem& child = node.children[i];
        if (const auto* text = std::get_if<std::string>(&child))
            out.items[first + i].text = *text;
        else
            out.items[first + i].node = flatten(*std::get<std::shared_ptr<const ParseNode>>(child), out);
    }
    return index;
}

}  // namespace

std::string normalizeAlgoName(std::string_view name) {
    return toUpper(name);
}

OrderIntent TreeToBuy::transform(const ParseNode& root) {
    OrderTree tree;
    flatten(root, tree);
    return IntentBuilder(buylang_).transform(tree);
}

}  // namespace kx::trading
