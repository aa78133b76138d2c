#include "trading/ifthen_lex.hpp"

#include "trading/orderlang_lex.hpp"

namespace kx::trading::ifthen_lex {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isAlpha(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isAlnum(char c) {
    return isDigit(c) || isAlpha(c);
}

}  // namespace

size_t matchInt(std::string_view s, size_t p) {
    return matchDigits(s, p);
}

size_t matchExp(std::string_view s, size_t p) {  // [eE][+-]?[0-9]+
    if (p >= s.size() || (s[p] != 'e' && s[p] != 'E')) return 0;
    size_t q = p + 1;
    if (q < s.size() && (s[q] == '+' || s[q] == '-')) ++q;
    size_t d = matchDigits(s, q);
    return d == kNoMatch ? 0 : q + d - p;
}

size_t matchFloat(std::string_view s, size_t p) {
    size_t d = matchDigits(s, p);
    if (d != kNoMatch) {
        size_t e = matchExp(s, p + d);
        if (e > 0) return d + e;
        if (p + d < s.size() && s[p + d] == '.') {
            size_t q = p + d + 1;
            size_t frac = matchDigits(s, q);
            if (frac != kNoMatch) q += frac;
            return q + matchExp(s, q) - p;
        }
        return kNoMatch;
    }
    if (p < s.size() && s[p] == '.') {
        size_t frac = matchDigits(s, p + 1);
        if (frac == kNoMatch) return kNoMatch;
        size_t q = p + 1 + frac;
        return q + matchExp(s, q) - p;
    }
    return kNoMatch;
}

size_t matchNumber(std::string_view s, size_t p) {
    size_t f = matchFloat(s, p);
    return f != kNoMatch ? f : matchInt(s, p);
}

size_t withSign(std::string_view s, size_t p, size_t (*m)(std::string_view, size_t)) {
    size_t sign = p < s.size() && (s[p] == '+' || s[p] == '-') ? 1 : 0;
    size_t n = m(s, p + sign);
    return n == kNoMatch ? kNoMatch : sign + n;
}

size_t matchField(std::string_view s, size_t p) {
    auto inRun = [](char c) { return isAlnum(c) || c == '-' || c == ':' || c == '.'; };
    size_t q = p;
    while (q < s.size() && inRun(s[q])) ++q;
    // The longest prefix of the run that ends in a letter or digit, two or more long.
    while (q > p && !isAlnum(s[q - 1])) --q;
    if (q - p >= 2) return q - p;
    return p < s.size() && isAlpha(s[p]) ? 1 : kNoMatch;
}

size_t matchSymbolPattern(std::string_view s, size_t p) {
    auto inClass = [](char c) { return isAlnum(c) || c == '_' || c == '-' || c == ':'; };
    auto tryFrom = [&](size_t from) -> size_t {
        size_t run = 0;
        while (from + run < s.size() && run < 32 && inClass(s[from + run])) ++run;
        // A tab, line feed or carriage return right after the run is no symbol
        // character, and the run cannot end before it either: a syntax error.
        if (from + run < s.size() &&
            (s[from + run] == '\t' || s[from + run] == '\n' || s[from + run] == '\r'))
            return kNoMatch;
        for (size_t k = run; k >= 1; --k) {
            size_t last = from + k;
            if (last < s.size() && s[last] != '-' && s[last] != ':' && s[last] != ' ' &&
                s[last] != '#' && s[last] != '\t' && s[last] != '\n' && s[last] != '\r')
                return last + 1;
        }
        return kNoMatch;
    };
    if (p < s.size() && (s[p] == ':' || s[p] == '/')) {
        size_t end = tryFrom(p + 1);
        if (end != kNoMatch) return end - p;
    }
    size_t end = tryFrom(p);
    return end == kNoMatch ? kNoMatch : end - p;
}

size_t matchCName(std::string_view s, size_t p) {
    if (p >= s.size() || !(isAlpha(s[p]) || s[p] == '_')) return kNoMatch;
    size_t q = p + 1;
    while (q < s.size() && (isAlnum(s[q]) || s[q] == '_')) ++q;
    return q - p;
}

size_t matchOp(std::string_view s, size_t p) {
    // The longest word or sign first, among those that start with s[p].
    if (p >= s.size()) return kNoMatch;
    auto either = [&](std::string_view longer, std::string_view shorter) {
        size_t n = matchLiteral(s, p, longer);
        return n != kNoMatch ? n : matchLiteral(s, p, shorter);
    };
    switch (s[p]) {
        case 'i':
        case 'I': {
            size_t n = matchLiteralCI(s, p, "is not");
            return n != kNoMatch ? n : matchLiteralCI(s, p, "is");
        }
        case 'u':
        case 'U':
            return matchLiteralCI(s, p, "under");
        case 'o':
        case 'O':
            return matchLiteralCI(s, p, "over");
        case 'n':
        case 'N':
            return matchLiteralCI(s, p, "not");
        case '>':
            return either(">=", ">");
        case '<':
            return either("<=", "<");
        case '=':
            return either("==", "=");
        case '!':
            return matchLiteral(s, p, "!=");
        default:
            return kNoMatch;
    }
}

size_t matchBools(std::string_view s, size_t p) {
    for (std::string_view w : {"false", "true", "none"}) {
        size_t n = matchLiteralCI(s, p, w);
        if (n != kNoMatch) return n;
    }
    return kNoMatch;
}

size_t matchCommand(std::string_view s, size_t p) {  // [^\s+].+
    if (p >= s.size()) return kNoMatch;
    char c = s[p];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == '+')
        return kNoMatch;
    size_t q = p + 1;
    while (q < s.size() && s[q] != '\n') ++q;
    return q - p >= 2 ? q - p : kNoMatch;
}

}  // namespace kx::trading::ifthen_lex
