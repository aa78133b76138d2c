#pragma once
// The predicate language's grammar and its parser: a text such as
// "if AAPL { mid > ema 20 }: say GOING UP" becomes one parse tree rooted at
// "cmd", handed to the transformer (trading/ifthen_transformer.hpp).
//
// The grammar was written for an ambiguity-resolving parser. It is parsed
// here by ordered backtracking: alternatives are tried in the grammar's
// order and the first reading of the whole text is kept. The readings of a
// rule at a position are found once and remembered, so the cost grows with
// the text, not with the number of its readings; most texts are read
// first in one pass that looks ahead (trading/ifthen_direct.hpp), with the
// same tree, and only the others are searched. Arithmetic and
// comparisons are read as one flat run of operands and signs, then grouped:
// a comparison binds loosest (a chain groups from the left), "*" and "/"
// bind tighter than "+" and "-", and each pair groups from the left.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kx::trading {

// The grammar as text, for reference and help output.
extern const std::string_view lang;

// What a tree node is: a rule that leaves a node, or a kept terminal.
enum class IfThenRule : uint8_t {
    cmd,
    iif,
    wwhile,
    runcmd,
    overspec,
    junction_or,
    junction_and,
    add,
    sub,
    mul,
    div,
    opspec_lvalrval,
    opspec_exists,
    opspec_duration,
    resolvable_alias,
    resolvable_distribute_symbol,
    resolvable_string,
    symbol,
    string,
    time_duration,
    function,
    valspec,
    valspec_nosymbol,
    valspec_single,
    valspec_single_nosymbol,
    valspec_full,
    valspec_full_nosymbol,
    valspec_direct,
    valspec_direct_percent,
    // kept terminals
    OP,
    FIELD,
    BOOLS,
    CNAME,
    INT,
    FLOAT,
    SIGNED_FLOAT,
    SIGNED_NUMBER,
    SYMBOL,
    COMMAND,
    ESCAPED_STRING_DOUBLE,
    ESCAPED_STRING_SINGLE,
};
inline constexpr size_t kIfThenRuleCount = size_t(IfThenRule::ESCAPED_STRING_SINGLE) + 1;

// The name the grammar gives a rule or terminal ("valspec_single", "OP").
std::string_view ruleName(IfThenRule rule);

struct IfThenNode;

// The children of one node in text order, a view into the block of its tree.
class IfThenChildren {
  public:
    using Node = const IfThenNode*;
    IfThenChildren() = default;
    IfThenChildren(const Node* first, size_t n) : first_(first), n_(n) {}
    size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    const Node* begin() const { return first_; }
    const Node* end() const { return first_ + n_; }
    Node operator[](size_t i) const { return first_[i]; }
    // Throws std::out_of_range past the end.
    Node at(size_t i) const {
        if (i >= n_) throw std::out_of_range("IfThenChildren::at");
        return first_[i];
    }

  private:
    const Node* first_ = nullptr;
    size_t n_ = 0;
};

// One node of the parse tree: a rule with its children in text order, or a
// kept terminal (token) with its kind and text. The nodes of a tree, their
// children and the texts of its tokens live in one block, as long as its
// root's shared pointer (IfThenNodeP) is held.
struct IfThenNode {
    IfThenRule rule = IfThenRule::cmd;
    std::string_view name;  // ruleName(rule)
    std::string_view text;  // tokens only
    bool token = false;
    IfThenChildren children;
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
