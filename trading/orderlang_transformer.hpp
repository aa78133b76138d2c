#pragma once
// TreeToBuy turns a shared-node parse tree (as parseOrderTree gives it) into
// one OrderIntent, by the same handlers OrderLang runs on its flat tree.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "trading/buylang.hpp"
#include "trading/orderlang_intent.hpp"
#include "trading/orderlang_tree.hpp"

namespace kx::trading {

// The algorithm names of the entry and of both brackets as typed, in upper
// case ("stp_lmt" -> "STP_LMT"), so every spelling is an abbreviation key.
std::string normalizeAlgoName(std::string_view name);

class TreeToBuy {
  public:
    // `buylang` parses spread symbols; it must outlive the transformer.
    explicit TreeToBuy(const OLang& buylang) : buylang_(buylang) {}
    TreeToBuy(const TreeToBuy&) = delete;
    TreeToBuy& operator=(const TreeToBuy&) = delete;

    // Runs the handlers over a tree rooted at "cmd"; a handler's error is
    // rethrown as RuleError naming its rule.
    OrderIntent transform(const ParseNode& root);

  private:
    const OLang& buylang_;
};

}  // namespace kx::trading
