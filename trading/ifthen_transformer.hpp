#pragma once
// TreeToIfThen turns the reading of one predicate text into one
// IfThenIntent, node by node from the leaves up in text order: from its
// parse tree, or straight from the cells the one-pass reader left
// (trading/ifthen_direct.hpp), with no tree between. Made afresh for every
// text.

#include <set>
#include <string>
#include <vector>

#include "trading/ifthen_grammar.hpp"
#include "trading/ifthen_records.hpp"
#include "trading/parse_memo.hpp"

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
    // The same from the reading whose top cell is `root` in `memo`, a
    // reading of dst->request: what the tree of that reading builds.
    IfThenIntentP transform(const ParseMemo& memo, uint32_t root);
    IfThenIntentP transform(const ParseMemo::Cell* cells, uint32_t root);

    IfThenIntentP dst;

  private:
    using Cell = ParseMemo::Cell;

    // What the node under a condition, a value or a call builds.
    ResolvableP resolvable(const IfThenNode& node);
    ResolvableP build(const IfThenNode& node);
    ResolvableP direct(const IfThenNode& node);  // under valspec_direct
    // A symbol node's upper-cased text, noted among the predicate's symbols.
    std::string symbol(const IfThenNode& node);

    // The same for the cells of a reading.
    ResolvableP resolvable(const Cell& c);
    ResolvableP build(const Cell& c);
    ResolvableP sum(const Cell& run);      // a run of operands and signs
    ResolvableP chain(const Cell& chain);  // operations joined by "or" and "and"
    ResolvableP function(const Cell& call);
    ResolvableP direct(const Cell& c);
    std::string symbol(const Cell& c);
    std::string_view tokenText(const Cell& token) const {
        return request_.substr(token.a, token.b);
    }
    // The children of node cell `c` (a call's aside: at most four) in text
    // order, the first `max` of them into `out`; answers how many it has.
    size_t kids(const Cell& c, uint32_t* out, size_t max) const;

    ResolvableP arithmetic(IfThenRule rule, ResolvableP l, ResolvableP r);
    // A number, a constant or a percent: the token's kind and text (for a
    // percent, its number's text).
    ResolvableP constantOf(IfThenRule kind, std::string_view text);
    // The symbol of a symbol node (quotes off), upper-cased and noted.
    std::string symbol(std::string_view text);
    // A duration of `count` in `unit` in seconds.
    double seconds(std::string_view count, std::string_view unit);

    // `e`, a lookup with neither symbol nor value, noted for the symbol
    // blocks around it.
    ResolvableP unsymbolled(ResolvableP e);
    // Gives `sym` to the lookups noted since the first'th that still lack a
    // symbol: those made inside its block.
    void distribute(size_t first, const std::string& sym);

    std::set<std::string> symbols_;  // as the symbol nodes are built
    // The symbol noted last, in symbols_: a symbol repeated right after
    // itself is not looked up again.
    const std::string* lastSymbol_ = nullptr;
    // The lookups made without symbol or value, in the order made: a symbol
    // block gives its symbol to those made inside it that still lack one.
    std::vector<DataExtractor*> unsymbolled_;
    // The cells being read (of the memo given) and the text they read.
    const Cell* cells_ = nullptr;
    std::string_view request_;
    // Cell lists in text order, kept per thread; what a deeper call adds
    // is gone again when it returns.
    std::vector<uint32_t>* order_ = nullptr;
};

}  // namespace kx::trading
