#pragma once
// The parse tree the order-language parser hands to its transformer: one node
// per rule, children in text order. A kept terminal (a regular expression or a
// named terminal) is its matched text; keywords and marks are dropped.

#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace kx::trading {

struct ParseNode;
using ParseItem = std::variant<std::string, std::shared_ptr<const ParseNode>>;

struct ParseNode {
    std::string rule;
    std::vector<ParseItem> children;
};

}  // namespace kx::trading
