#pragma once
// Letter case and digits of typed text. Letters fold in ASCII only, as in the
// "C" character classes the service runs with; other bytes pass unchanged.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace kx::trading {

inline char upperAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
inline char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Upper-cases `s` in place, eight bytes at a time while they are all ASCII.
inline void upperInPlace(std::string& s) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
    char* p = s.data();
    const size_t n = s.size();
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        if ((w & kHigh) != 0) {
            for (size_t k = i; k < i + 8; ++k) p[k] = upperAscii(p[k]);
            continue;
        }
        // Per byte, no carries between bytes: the high bit is set from 'a' up,
        // and again above 'z'; where only the first is set the byte is a
        // lower-case letter and loses its 0x20.
        uint64_t fromA = w + kOnes * (0x80 - 'a');
        uint64_t aboveZ = w + kOnes * (0x80 - 'z' - 1);
        w ^= (fromA & ~aboveZ & kHigh) >> 2;
        std::memcpy(p + i, &w, 8);
    }
    for (; i < n; ++i) p[i] = upperAscii(p[i]);
}

inline void lowerInPlace(std::string& s) {
    for (char& c : s) c = lowerAscii(c);
}

inline std::string upperText(std::string_view s) {
    std::string out(s);
    upperInPlace(out);
    return out;
}
inline std::string lowerText(std::string_view s) {
    std::string out(s);
    lowerInPlace(out);
    return out;
}

// `text` in any letter case equals `lowerWord`, which is in lower case.
inline bool equalsFolded(std::string_view text, std::string_view lowerWord) {
    if (text.size() != lowerWord.size()) return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (lowerAscii(text[i]) != lowerWord[i]) return false;
    return true;
}

inline bool isDigitAscii(char c) {
    return c >= '0' && c <= '9';
}

// `s` is one or more digits 0-9.
inline bool allDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!isDigitAscii(c)) return false;
    return true;
}

}  // namespace kx::trading
