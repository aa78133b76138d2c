#pragma once
// Terminal matchers of the predicate language (trading/ifthen_grammar.hpp).
// Each answers the length of the one match its pattern yields at `p`, or
// kNoMatch (trading/orderlang_lex.hpp).

#include <cstddef>
#include <string_view>

namespace kx::trading::ifthen_lex {

size_t matchInt(std::string_view s, size_t p);  // INT
// [eE][+-]?[0-9]+, its length or 0 for none.
size_t matchExp(std::string_view s, size_t p);
size_t matchFloat(std::string_view s, size_t p);   // FLOAT
size_t matchNumber(std::string_view s, size_t p);  // NUMBER: a FLOAT, else an INT
// An optional sign right before what `m` matches (SIGNED_FLOAT, SIGNED_NUMBER).
size_t withSign(std::string_view s, size_t p, size_t (*m)(std::string_view, size_t));
size_t matchField(std::string_view s, size_t p);          // FIELD
size_t matchSymbolPattern(std::string_view s, size_t p);  // a bare symbol
size_t matchCName(std::string_view s, size_t p);          // CNAME
size_t matchOp(std::string_view s, size_t p);             // OP, longest word or sign first
size_t matchBools(std::string_view s, size_t p);          // BOOLS
size_t matchCommand(std::string_view s, size_t p);        // the command: [^\s+].+

}  // namespace kx::trading::ifthen_lex
