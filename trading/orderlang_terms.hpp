/*
 * Tests characters and measures terminals for the reader's rules. The matchers take the text and a
 * position and share one signature, so a rule can hand any of them to a helper as a plain function
 * pointer. They keep no state and skip no blanks: the caller moves past those first, then adds the
 * length to its position.
 */
#pragma once
// The terminals only the order language has. Each answers the length of its
// longest match at `p`, or kNoMatch; letter classes are ASCII only.

#include <cstddef>
#include <string_view>

#include "trading/orderlang_lex.hpp"

namespace kx::trading::orderterms {

inline bool isAsciiAlpha(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
inline bool isDigitChar(char c) {
    return c >= '0' && c <= '9';
}
// Wider than the blanks the quick reader skips: "\r", "\f" and "\v" end a key but are not passed
// over before the next terminal.
inline bool isWhite(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

inline size_t matchSymbol22(std::string_view s, size_t p) {
    return matchSymbol(s, p, 22);
}

inline size_t matchAlgoName(std::string_view s, size_t p) {  // /[A-Za-z_]+/
    size_t q = p;
    while (q < s.size() && (isAsciiAlpha(s[q]) || s[q] == '_')) ++q;
    return q > p ? q - p : kNoMatch;
}

inline size_t matchLetters(std::string_view s, size_t p) {  // /[A-Za-z]+/
    size_t q = p;
    while (q < s.size() && isAsciiAlpha(s[q])) ++q;
    return q > p ? q - p : kNoMatch;
}

// A digit must come first, after the optional "-", so ".5" and "-,5" fail; "1,000.5" gives 7, "5."
// gives 2 and "1.2.3" stops at 3.
inline size_t matchNumber(std::string_view s, size_t p) {  // /-?[0-9][0-9_,]*\.?[0-9_,]*/
    size_t q = p;
    if (q < s.size() && s[q] == '-') ++q;
    if (q >= s.size() || !isDigitChar(s[q])) return kNoMatch;
    auto grouped = [&](char c) { return isDigitChar(c) || c == '_' || c == ','; };
    while (q < s.size() && grouped(s[q])) ++q;
    if (q < s.size() && s[q] == '.') ++q;
    while (q < s.size() && grouped(s[q])) ++q;
    return q - p;
}

inline size_t matchFunc(std::string_view s, size_t p) {  // + - * /
    if (p < s.size() && (s[p] == '+' || s[p] == '-' || s[p] == '*' || s[p] == '/')) return 1;
    return kNoMatch;
}

// Only a space or parenthesis ends a word, so "2*3" is one word, and a tab inside it is kept.
inline size_t matchCalcWord(std::string_view s, size_t p) {  // /[^() ]+/
    size_t q = p;
    while (q < s.size() && s[q] != '(' && s[q] != ')' && s[q] != ' ') ++q;
    return q > p ? q - p : kNoMatch;
}

// The first character is stricter than the rest: "a-1=5" gives 3, "-a" fails. "#" may start a key,
// hence the reader's hashAhead check.
inline size_t matchKeyChars(std::string_view s, size_t p) {  // /[^\s=0-9-"'][^\s=]*/
    if (p >= s.size()) return kNoMatch;
    char c = s[p];
    if (isWhite(c) || c == '=' || isDigitChar(c) || c == '-' || c == '"' || c == '\'')
        return kNoMatch;
    size_t q = p + 1;
    while (q < s.size() && !isWhite(s[q]) && s[q] != '=') ++q;
    return q - p;
}

inline size_t matchDoubleQuoted(std::string_view s, size_t p) {
    return matchQuoted(s, p, '"');
}
inline size_t matchSingleQuoted(std::string_view s, size_t p) {
    return matchQuoted(s, p, '\'');
}

}  // namespace kx::trading::orderterms
