#pragma once
// Brace and range expansion: "ab{1..3}c" -> ab1c ab2c ab3c, "{a,b}{1..2}" ->
// a1 a2 b1 b2 (the rightmost group varies fastest). Only innermost groups
// expand; unbalanced braces are literal text. A range A..B holds two
// integers (sign, digits, blanks around) and walks from A to B either way.
//
// One expansion gives at most MAX_EXPANSION texts of MAX_EXPANSION_BYTES
// together, so that a single request cannot exhaust memory; more, or a
// malformed range, throws ExpandError.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace kx::util {

// A malformed range, or too many texts (an invalid value).
class ExpandError : public Error, public InputFault {
  public:
    using Error::Error;
};

inline constexpr size_t MAX_EXPANSION = 10'000;
inline constexpr size_t MAX_EXPANSION_BYTES = 1 << 20;

// One alternative: a range's numbers, or the text itself when it has no "..".
std::vector<std::string> expand_string_numeric(std::string_view part);
// Every text the brace groups of `s` describe, in order; never empty.
std::vector<std::string> expand_string_curly_braces(std::string_view s);

}  // namespace kx::util
