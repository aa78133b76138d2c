#pragma once
// TreeToIfThen turns the parse tree of one predicate text into one
// IfThenIntent, node by node from the leaves up in text order. Made afresh
// for every text.

#include <set>
#include <string>
#include <vector>

#include "trading/ifthen_grammar.hpp"
#include "trading/ifthen_records.hpp"

namespace kx::trading {

// A comparison word or sign (any letter case for words) as a new Condition;
// anything else fails "Unexpected operation? Got: op=" and its repr.
Condition opToOp(std::string_view op);

class TreeToIfThen {
  public:
    // `request` is the text the tree was read from.
    explicit TreeToIfThen(std::string request);
    TreeToIfThen(const TreeToIfThen&) = delete;
    TreeToIfThen& operator=(const TreeToIfThen&) = delete;

    // Builds dst from a tree rooted at "cmd" and returns it; a node's
    // failure is rethrown as RuleError naming that node.
    IfThenIntentP transform(const IfThenNode& root);

    IfThenIntentP dst;

  private:
    // What the node under a condition, a value or a call builds.
    ResolvableP resolvable(const IfThenNode& node);
    ResolvableP build(const IfThenNode& node);
    ResolvableP arithmetic(const IfThenNode& node, ResolvableP l, ResolvableP r);
    ResolvableP direct(const IfThenNode& node);
    // A symbol node's upper-cased text, noted among the predicate's symbols.
    std::string symbol(const IfThenNode& node);
    // A time_duration node in seconds.
    double seconds(const IfThenNode& node);

    // `e`, a lookup with neither symbol nor value, noted for the symbol
    // blocks around it.
    ResolvableP unsymbolled(ResolvableP e);

    std::set<std::string> symbols_;  // as the symbol nodes are built
    // The lookups made without symbol or value, in the order made: a symbol
    // block gives its symbol to those made inside it that still lack one.
    std::vector<DataExtractor*> unsymbolled_;
};

}  // namespace kx::trading
