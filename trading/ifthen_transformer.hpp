#pragma once
// TreeToIfThen turns the parse tree of one predicate text into one
// IfThenIntent: one callback per tree node, run from the leaves up in text
// order. Made afresh for every text.

#include <set>
#include <span>
#include <string>

#include "trading/ifthen_grammar.hpp"
#include "trading/ifthen_records.hpp"

namespace kx::trading {

// A comparison word or sign (any letter case for words) as a new Condition;
// anything else fails "Unexpected operation? Got: op=" and its repr.
Condition opToOp(std::string_view op);

class TreeToIfThen {
  public:
    explicit TreeToIfThen(std::string src);
    ~TreeToIfThen();
    TreeToIfThen(const TreeToIfThen&) = delete;
    TreeToIfThen& operator=(const TreeToIfThen&) = delete;

    // Runs the callbacks over a tree rooted at "cmd" and returns dst; a
    // callback's failure is rethrown as RuleError naming its node.
    IfThenIntentP transform(const IfThenNode& root);

    std::string src;
    IfThenIntentP dst;
    std::set<std::string> presymbols;

  private:
    struct Result;
    Result visit(const IfThenNode& node);
    Result apply(const IfThenNode& node, std::span<Result> kids);

    std::vector<Result> results_;  // of the children being visited
};

}  // namespace kx::trading
