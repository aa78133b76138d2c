#pragma once
// The order-language parse tree in two blocks: one node per rule, children in
// text order, all nodes in one array and all children in another. A kept
// terminal (a regular expression or a named terminal) is a view of its matched
// text; keywords and marks are dropped. The parsed text must outlive the tree.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kx::trading {

// The rules that make tree nodes, in grammar order.
enum class OrderRule : uint8_t {
    kCmd,
    kTail,
    kScaleGrowth,
    kScaleSame,
    kScaleGrow,
    kScaleSteps,
    kScalePts,
    kScalePct,
    kSymbol,
    kQuantity,
    kSharesShort,
    kSharesLong,
    kCashAmountLong,
    kCashAmountShort,
    kQtyAll,
    kOrderAlgo,
    kAlgo,
    kLimit,
    kCredit,
    kExchange,
    kPrice,
    kCalculation,
    kIsPercentage,
    kProfit,
    kLoss,
    kBracket,
    kPreview,
    kConfig,
    kConfigItem,
    kKvPair,
    kConfigTruth,
    kString,
};
inline constexpr size_t kOrderRuleCount = size_t(OrderRule::kString) + 1;

// The rule's name in the grammar: "scale_growth".
std::string_view ruleName(OrderRule rule);

struct OrderTree {
    // A child: a kept terminal's text, or a node.
    struct Item {
        static constexpr uint32_t kText = UINT32_MAX;
        uint32_t node = kText;  // index into `nodes`, kText for a terminal
        std::string_view text;  // the terminal's text

        bool isText() const { return node == kText; }
    };
    struct Node {
        OrderRule rule = OrderRule::kCmd;
        uint32_t first = 0, count = 0;  // the children: items[first, first + count)
    };

    std::vector<Node> nodes;  // nodes[0] is the root, a "cmd"
    std::vector<Item> items;

    const Node& root() const { return nodes[0]; }
    std::span<const Item> children(const Node& n) const { return {items.data() + n.first, n.count}; }
    const Node& nodeOf(const Item& child) const { return nodes[child.node]; }
};

// Parses a stripped order-language text into `out`, reusing its buffers;
// throws UnexpectedCharacters or UnexpectedEndOfInput, and ParseError for a
// text too long to read (thousands of settings or nested calculations).
void parseOrderTree(std::string_view text, OrderTree& out);
// The same read by the general parser alone, without the quick reader in
// front; for checking the two against each other.
void parseOrderTreeInFull(std::string_view text, OrderTree& out);

}  // namespace kx::trading
