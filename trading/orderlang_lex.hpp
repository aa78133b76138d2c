#pragma once
// Terminal matchers and small text helpers shared by the two order-entry
// languages. Each matcher answers the length of its longest match at `p`,
// or kNoMatch.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kx::trading {

inline constexpr size_t kNoMatch = static_cast<size_t>(-1);

// Blanks, tabs, line feeds and "#" comments (to the end of the line).
size_t skipIgnored(std::string_view s, size_t p);

// Exact text in any letter case.
size_t matchLiteralCI(std::string_view s, size_t p, std::string_view lit);
// Exact text, letter case included.
size_t matchLiteral(std::string_view s, size_t p, std::string_view lit);
// /[0-9]+/
size_t matchDigits(std::string_view s, size_t p);
// /\/?[:A-Za-z0-9\/\._-]{1,maxLen}/
size_t matchSymbol(std::string_view s, size_t p, size_t maxLen);
// /\/?[A-Z]{1,6}\d{6}[PC]\d{8}(-[A-Z0-9]+)?/
size_t matchOccOption(std::string_view s, size_t p);
// A quoted text on one line ending at the first quote preceded by an even
// number of backslashes; the match includes both quotes.
size_t matchQuoted(std::string_view s, size_t p, char quote);

// 1-based line and column of offset p.
size_t lineOf(std::string_view s, size_t p);
size_t columnOf(std::string_view s, size_t p);

// Without leading and trailing whitespace of every kind (carriage returns too).
std::string_view stripView(std::string_view s);
std::string strip(std::string_view s);
// Words between runs of whitespace.
std::vector<std::string> splitWords(std::string_view s);

}  // namespace kx::trading
