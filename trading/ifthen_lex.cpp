#include "trading/ifthen_lex.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "trading/orderlang_lex.hpp"

namespace kx::trading::ifthen_lex {

namespace {

// Character classes, one bit each, looked up once per character.
enum : uint8_t {
    kDigit = 1,
    kAlpha = 2,
    kSymbolChar = 4,   // [_0-9A-Za-z-:]
    kFieldChar = 8,    // [A-Za-z0-9-:.]
    kSymbolStop = 16,  // what may not end a symbol: "-", ":" or ignored text
    kNameChar = 32,    // [_0-9A-Za-z]
};

constexpr std::array<uint8_t, 256> kClasses = [] {
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) {
        bool digit = c >= '0' && c <= '9';
        bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        uint8_t bits = 0;
        if (digit) bits |= kDigit;
        if (alpha) bits |= kAlpha;
        if (digit || alpha || c == '_' || c == '-' || c == ':') bits |= kSymbolChar;
        if (digit || alpha || c == '-' || c == ':' || c == '.') bits |= kFieldChar;
        if (c == '-' || c == ':' || c == ' ' || c == '#' || c == '\t' || c == '\n' || c == '\r')
            bits |= kSymbolStop;
        if (digit || alpha || c == '_') bits |= kNameChar;
        t[static_cast<size_t>(c)] = bits;
    }
    return t;
}();

bool is(char c, uint8_t classes) {
    return (kClasses[static_cast<unsigned char>(c)] & classes) != 0;
}
bool isAlpha(char c) {
    return is(c, kAlpha);
}
bool isAlnum(char c) {
    return is(c, kDigit | kAlpha);
}

// The length of the run of digits at p, or kNoMatch for none.
size_t digits(std::string_view s, size_t p) {
    size_t q = p;
    while (q < s.size() && is(s[q], kDigit)) ++q;
    return q > p ? q - p : kNoMatch;
}

}  // namespace

size_t matchInt(std::string_view s, size_t p) {
    return digits(s, p);
}

size_t matchExp(std::string_view s, size_t p) {  // [eE][+-]?[0-9]+
    if (p >= s.size() || (s[p] != 'e' && s[p] != 'E')) return 0;
    size_t q = p + 1;
    if (q < s.size() && (s[q] == '+' || s[q] == '-')) ++q;
    size_t d = digits(s, q);
    return d == kNoMatch ? 0 : q + d - p;
}

namespace {

// A FLOAT at p, where a run of d digits stands (kNoMatch for none).
size_t floatFrom(std::string_view s, size_t p, size_t d) {
    if (d != kNoMatch) {
        size_t e = matchExp(s, p + d);
        if (e > 0) return d + e;
        if (p + d < s.size() && s[p + d] == '.') {
            size_t q = p + d + 1;
            size_t frac = digits(s, q);
            if (frac != kNoMatch) q += frac;
            return q + matchExp(s, q) - p;
        }
        return kNoMatch;
    }
    if (p < s.size() && s[p] == '.') {
        size_t frac = digits(s, p + 1);
        if (frac == kNoMatch) return kNoMatch;
        size_t q = p + 1 + frac;
        return q + matchExp(s, q) - p;
    }
    return kNoMatch;
}

}  // namespace

size_t matchFloat(std::string_view s, size_t p) {
    return floatFrom(s, p, digits(s, p));
}

size_t matchSignedFloatOrInt(std::string_view s, size_t p, bool& isFloat) {
    size_t sign = p < s.size() && (s[p] == '+' || s[p] == '-') ? 1 : 0;
    size_t d = digits(s, p + sign);
    size_t f = floatFrom(s, p + sign, d);
    isFloat = f != kNoMatch;
    if (isFloat) return sign + f;
    return d == kNoMatch ? kNoMatch : sign + d;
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
    size_t q = p;
    while (q < s.size() && is(s[q], kFieldChar)) ++q;
    // The longest prefix of the run that ends in a letter or digit, two or more long.
    while (q > p && !isAlnum(s[q - 1])) --q;
    if (q - p >= 2) return q - p;
    return p < s.size() && isAlpha(s[p]) ? 1 : kNoMatch;
}

namespace {

// The bytes of the UTF-8 character that starts at p: 1 for ASCII and for a
// byte that starts no well-formed sequence.
size_t characterLength(std::string_view s, size_t p) {
    const auto lead = static_cast<unsigned char>(s[p]);
    const size_t n = lead >= 0xF0 && lead < 0xF8 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (n == 1 || lead >= 0xF8 || p + n > s.size()) return 1;
    for (size_t i = 1; i < n; ++i)
        if ((static_cast<unsigned char>(s[p + i]) & 0xC0) != 0x80) return 1;
    return n;
}

}  // namespace

size_t matchSymbolPattern(std::string_view s, size_t p) {
    // Up to 32 symbol characters, then one character that may end a symbol:
    // the one after the run, else the run's last that may. Blanks, tabs and
    // line feeds separate tokens; a carriage return right after the run is no
    // symbol character, and the run cannot end before it either: a syntax error.
    auto tryFrom = [&](size_t from) -> size_t {
        size_t limit = std::min(s.size(), from + 32);
        size_t q = from;
        while (q < limit && is(s[q], kSymbolChar)) ++q;
        if (q < s.size()) {
            char c = s[q];
            if (c == '\r') return kNoMatch;
            if (q > from && !is(c, kSymbolStop)) return q + characterLength(s, q);
        }
        for (size_t last = q; last-- > from + 1;)
            if (!is(s[last], kSymbolStop)) return last + 1;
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
    while (q < s.size() && is(s[q], kNameChar)) ++q;
    return q - p;
}

size_t matchOp(std::string_view s, size_t p) {
    // The longest word or sign first, among those that start with s[p].
    if (p >= s.size()) return kNoMatch;
    auto either = [&](std::string_view longer, std::string_view shorter) {
        size_t n = literalAt(s, p, longer);
        return n != kNoMatch ? n : literalAt(s, p, shorter);
    };
    switch (s[p]) {
        case 'i':
        case 'I': {
            size_t n = literalAtCI(s, p, "is not");
            return n != kNoMatch ? n : literalAtCI(s, p, "is");
        }
        case 'u':
        case 'U':
            return literalAtCI(s, p, "under");
        case 'o':
        case 'O':
            return literalAtCI(s, p, "over");
        case 'n':
        case 'N':
            return literalAtCI(s, p, "not");
        case '>':
            return either(">=", ">");
        case '<':
            return either("<=", "<");
        case '=':
            return either("==", "=");
        case '!':
            return literalAt(s, p, "!=");
        default:
            return kNoMatch;
    }
}

size_t matchBools(std::string_view s, size_t p) {
    if (p >= s.size()) return kNoMatch;
    switch (s[p] | 0x20) {
        case 'f':
            return literalAtCI(s, p, "false");
        case 't':
            return literalAtCI(s, p, "true");
        case 'n':
            return literalAtCI(s, p, "none");
        default:
            return kNoMatch;
    }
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
