#pragma once
// Test helpers: frames written as "field|field|" (each '|' is a field's NUL).

#include <string>
#include <string_view>

namespace kx::broker::test {

inline std::string payload(std::string_view bars) {
    std::string out(bars);
    for (char& c : out) {
        if (c == '|') c = '\0';
    }
    return out;
}

inline std::string framed(std::string_view bars) {
    std::string p = payload(bars);
    std::string out(4, '\0');
    auto n = static_cast<uint32_t>(p.size());
    out[0] = static_cast<char>(n >> 24);
    out[1] = static_cast<char>(n >> 16);
    out[2] = static_cast<char>(n >> 8);
    out[3] = static_cast<char>(n);
    return out + p;
}

// A framed message back in bar notation (drops the length).
inline std::string bars(std::string_view frame) {
    std::string out(frame.substr(4));
    for (char& c : out) {
        if (c == '\0') c = '|';
    }
    return out;
}

}  // namespace kx::broker::test
