#pragma once
// Terminal matchers of the predicate language (trading/ifthen_grammar.hpp).
// Each answers the length of the one match its pattern yields at `p`, or
// kNoMatch (trading/orderlang_lex.hpp).

#include <cstddef>
#include <string_view>

#include "trading/ascii_case.hpp"
#include "trading/orderlang_lex.hpp"

namespace kx::trading::ifthen_lex {

// The length of `lit` when it stands at `p`, else kNoMatch; inline, so that
// a literal's compare is unrolled. The CI form folds letter case in ASCII.
inline size_t literalAt(std::string_view s, size_t p, std::string_view lit) {
    if (p > s.size() || s.size() - p < lit.size()) return kNoMatch;
    for (size_t i = 0; i < lit.size(); ++i)
        if (s[p + i] != lit[i]) return kNoMatch;
    return lit.size();
}
inline size_t literalAtCI(std::string_view s, size_t p, std::string_view lit) {
    if (p > s.size() || s.size() - p < lit.size()) return kNoMatch;
    auto fold = lowerAscii;
    for (size_t i = 0; i < lit.size(); ++i)
        if (fold(s[p + i]) != fold(lit[i])) return kNoMatch;
    return lit.size();
}

size_t matchInt(std::string_view s, size_t p);  // INT
// [eE][+-]?[0-9]+, its length or 0 for none.
size_t matchExp(std::string_view s, size_t p);
size_t matchFloat(std::string_view s, size_t p);   // FLOAT
size_t matchNumber(std::string_view s, size_t p);  // NUMBER: a FLOAT, else an INT
// An optional sign right before what `m` matches (SIGNED_FLOAT, SIGNED_NUMBER).
// A SIGNED_FLOAT, else a signed INT, its length in one pass; `isFloat` tells which.
size_t matchSignedFloatOrInt(std::string_view s, size_t p, bool& isFloat);
size_t withSign(std::string_view s, size_t p, size_t (*m)(std::string_view, size_t));
size_t matchField(std::string_view s, size_t p);          // FIELD
size_t matchSymbolPattern(std::string_view s, size_t p);  // a bare symbol
size_t matchCName(std::string_view s, size_t p);          // CNAME
size_t matchOp(std::string_view s, size_t p);             // OP, longest word or sign first
size_t matchBools(std::string_view s, size_t p);          // BOOLS
size_t matchCommand(std::string_view s, size_t p);        // the command: [^\s+].+

}  // namespace kx::trading::ifthen_lex
