/*
 * Recognises single pieces of order text at a given offset and answers how long each is, leaving
 * the offset for the caller to move. The functions keep no state, and the matchers do not skip
 * blanks themselves, so skipIgnored() has to run first where blanks may stand. The remaining
 * helpers turn offsets into line and column and cut text at whitespace.
 */
#include "trading/orderlang_lex.hpp"
#include "trading/ascii_case.hpp"

#include <algorithm>
#include <cctype>

namespace kx::trading {

namespace {

// The cast keeps bytes above 127 in the range std::isalnum accepts; a negative char would be
// undefined behaviour.
bool isSymbolChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == ':' || c == '/' || c == '.' ||
           c == '_' || c == '-';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isCapital(char c) {
    return c >= 'A' && c <= 'Z';
}
bool isSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

// A carriage return is not skipped here, although stripView() removes it at the ends.
size_t skipIgnored(std::string_view s, size_t p) {
    while (p < s.size()) {
        char c = s[p];
        if (c == ' ' || c == '\t' || c == '\n') {
            ++p;
        } else if (c == '#') {
            while (p < s.size() && s[p] != '\n') ++p;
        } else {
            break;
        }
    }
    return p;
}

size_t matchLiteralCI(std::string_view s, size_t p, std::string_view lit) {
    if (p + lit.size() > s.size()) return kNoMatch;
    // Letter case folds in ASCII only, as in the "C" character classes.
    auto fold = lowerAscii;
    for (size_t i = 0; i < lit.size(); ++i)
        if (fold(s[p + i]) != fold(lit[i])) return kNoMatch;
    return lit.size();
}

size_t matchLiteral(std::string_view s, size_t p, std::string_view lit) {
    // substr throws when p lies beyond the end, so p may be at most s.size().
    return s.substr(p).starts_with(lit) ? lit.size() : kNoMatch;
}

size_t matchDigits(std::string_view s, size_t p) {
    size_t q = p;
    while (q < s.size() && isDigit(s[q])) ++q;
    return q > p ? q - p : kNoMatch;
}

// The leading slash is not counted in maxLen: with maxLen 3, "/ABCD" matches the four characters
// "/ABC".
size_t matchSymbol(std::string_view s, size_t p, size_t maxLen) {
    auto run = [&](size_t from) {
        size_t q = from;
        while (q < s.size() && q - from < maxLen && isSymbolChar(s[q])) ++q;
        return q - from;
    };
    if (p < s.size() && s[p] == '/') {
        size_t n = run(p + 1);
        return n > 0 ? n + 1 : 1;  // a lone "/" is itself a class character
    }
    size_t n = run(p);
    return n > 0 ? n : kNoMatch;
}

// "XYZ123456C12345678" matches 18 characters, and a following "-A1" makes it 21; a dash with no
// capital or digit after it stays unread and does not spoil the match.
size_t matchOccOption(std::string_view s, size_t p) {
    size_t q = p;
    if (q < s.size() && s[q] == '/') ++q;
    size_t root = q;
    while (q < s.size() && isCapital(s[q])) ++q;
    if (q - root < 1 || q - root > 6) return kNoMatch;
    for (int i = 0; i < 6; ++i, ++q)
        if (q >= s.size() || !isDigit(s[q])) return kNoMatch;
    if (q >= s.size() || (s[q] != 'P' && s[q] != 'C')) return kNoMatch;
    ++q;
    for (int i = 0; i < 8; ++i, ++q)
        if (q >= s.size() || !isDigit(s[q])) return kNoMatch;
    if (q + 1 < s.size() && s[q] == '-' && (isCapital(s[q + 1]) || isDigit(s[q + 1]))) {
        ++q;
        while (q < s.size() && (isCapital(s[q]) || isDigit(s[q]))) ++q;
    }
    return q - p;
}

size_t matchQuoted(std::string_view s, size_t p, char quote) {
    if (p >= s.size() || s[p] != quote) return kNoMatch;
    size_t backslashes = 0;
    for (size_t q = p + 1; q < s.size(); ++q) {
        char c = s[q];
        if (c == '\n') return kNoMatch;
        // One backslash right before a quote keeps the text open, while two end it, as the count
        // is then even.
        if (c == quote && backslashes % 2 == 0) return q - p + 1;
        backslashes = c == '\\' ? backslashes + 1 : 0;
    }
    return kNoMatch;
}

size_t lineOf(std::string_view s, size_t p) {
    p = std::min(p, s.size());
    return 1 + static_cast<size_t>(std::count(s.begin(), s.begin() + p, '\n'));
}

size_t columnOf(std::string_view s, size_t p) {
    p = std::min(p, s.size());
    size_t nl = s.substr(0, p).rfind('\n');
    // With the first line feed at offset 2, offset 3 is column 1 of the next line, and offset 2
    // itself is column 3 of the line it ends.
    return nl == std::string_view::npos ? p + 1 : p - nl;
}

std::string_view stripView(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

std::string strip(std::string_view s) {
    return std::string(stripView(s));
}

std::vector<std::string> splitWords(std::string_view s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && isSpace(s[i])) ++i;
        size_t j = i;
        while (j < s.size() && !isSpace(s[j])) ++j;
        // Trailing whitespace leaves i and j equal, and the test keeps an empty word out.
        if (j > i) out.emplace_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

}  // namespace kx::trading
