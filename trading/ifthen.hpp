#pragma once
// IfThen, the entry of the predicate language: one predicate text in, one
// new IfThenIntent out ("if AAPL bid > 3: say hi").

#include <string_view>

#include "trading/ifthen_grammar.hpp"
#include "trading/ifthen_records.hpp"
#include "trading/ifthen_transformer.hpp"

namespace kx::trading {

class IfThen {
  public:
    // Strips surrounding white space, parses and transforms. Throws the
    // parse errors of trading/buylang.hpp (and PredicateTooComplex) for a
    // text outside the language, RuleError when building the records fails.
    IfThenIntentP parse(std::string_view text) const;
};

}  // namespace kx::trading
