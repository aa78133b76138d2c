#pragma once
// The order language: a compact text stating a whole purchase request
// ("AAPL 100 LMT @ 150.25 + 2 - 1.5 preview"). OrderLang turns each text into
// one new OrderIntent.
//
// The grammar was written for an ambiguity-resolving parser; OrderLang parses
// it by ordered backtracking: alternatives are tried in the grammar's order
// (optional items present first, one-item lists before longer ones) and the
// first reading that consumes the whole text is kept. Each rule's readings at
// a position are found once and remembered, so the cost grows with the text,
// not with the number of its readings.

#include <string_view>

#include "trading/buylang.hpp"
#include "trading/orderlang_intent.hpp"

namespace kx::trading {

// The grammar as text, for reference and help output.
extern const std::string_view ORDERLANG_GRAMMAR;

// Each parse builds its record afresh; the tree's buffers are kept per thread.
class OrderLang {
  public:
    OrderLang() = default;
    OrderLang(const OrderLang&) = delete;
    OrderLang& operator=(const OrderLang&) = delete;

    // Strips surrounding whitespace, parses and transforms. Throws ParseError
    // subclasses for a text outside the language and RuleError when a handler
    // fails on an accepted text.
    OrderIntent parse(std::string_view text);

  private:
    OLang buylang_;  // its own, for spread symbols
};

}  // namespace kx::trading
