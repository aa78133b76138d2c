#pragma once
// The predicate language's grammar and its parser: a text such as
// "if AAPL { mid > ema 20 }: say GOING UP" becomes one parse tree rooted at
// "cmd", handed to the transformer (trading/ifthen_transformer.hpp).
//
// The grammar was written for an ambiguity-resolving parser. It is parsed
// here by ordered backtracking: alternatives are tried in the grammar's
// order and the first reading of the whole text is kept. Arithmetic and
// comparisons are read as one flat run of operands and signs, then grouped:
// a comparison binds loosest (a chain groups from the left), "*" and "/"
// bind tighter than "+" and "-", and each pair groups from the left.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kx::trading {

// The grammar as text, for reference and help output.
extern const std::string_view lang;

// One node of the parse tree: a rule with its children in text order, or a
// kept terminal (token) with its kind ("OP", "FIELD", "SYMBOL", ...) and text.
struct IfThenNode {
    std::string name;
    std::string text;  // tokens only
    bool token = false;
    std::vector<std::shared_ptr<const IfThenNode>> children;
};
using IfThenNodeP = std::shared_ptr<const IfThenNode>;

// The tree as one line: rule(child, child) and KIND:'text' for tokens.
std::string treeText(const IfThenNode& n);

// Limits on what the parser explores, so that a long or deeply nested text
// sent from outside is refused instead of exhausting the stack or the loop.
inline constexpr size_t kIfThenMaxDepth = 6000;
inline constexpr size_t kIfThenMaxSteps = 500000;

// Parses a stripped predicate text; throws UnexpectedCharacters or
// UnexpectedEndOfInput for a text outside the language and
// PredicateTooComplex past the limits above.
IfThenNodeP parseIfThenTree(std::string_view text);

}  // namespace kx::trading
