#include "app/helpers/cmdline.hpp"

#include <algorithm>
#include <type_traits>

namespace kx::app {
namespace {

// Invalid UTF-8 bytes are carried through as code points of this range.
constexpr char32_t kRawByte = 0xDC00;

std::u32string decode(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        bool ok = len > 0 && i + len <= s.size();
        for (int k = 1; ok && k < len; ++k) {
            unsigned char cc = s[i + k];
            if ((cc >> 6) != 2) ok = false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (ok && len > 1) {
            // Reject overlong forms, surrogates and values past U+10FFFF.
            static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
            if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) ok = false;
        }
        if (!ok) {
            out.push_back(kRawByte + c);
            ++i;
        } else {
            out.push_back(cp);
            i += len;
        }
    }
    return out;
}

void encode(std::u32string_view s, std::string& out) {
    for (char32_t cp : s) {
        if (cp >= kRawByte + 0x80 && cp <= kRawByte + 0xFF) {
            out.push_back(static_cast<char>(cp - kRawByte));
        } else if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
}

// Unicode white space: the Zs, Zl and Zp spaces and the C0/C1 separators.
bool isSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

// The steps below run on code points (char32_t) or, for a line of ASCII alone, on
// its bytes (char), where a byte is its own code point.
template <class C>
bool isSpaceAt(C c) {
    return isSpace(static_cast<char32_t>(static_cast<std::make_unsigned_t<C>>(c)));
}

template <class C>
std::basic_string_view<C> trim(std::basic_string_view<C> s) {
    size_t b = 0, e = s.size();
    while (b < e && isSpaceAt(s[b])) ++b;
    while (e > b && isSpaceAt(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// Deletes each run of white space that is followed by "#", together with the
// rest of its line; the line feed ending the comment stays.
template <class C>
std::basic_string<C> removeComments(std::basic_string_view<C> s) {
    std::basic_string<C> out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        if (!isSpaceAt(s[i])) {
            out.push_back(s[i++]);
            continue;
        }
        size_t runEnd = i;
        while (runEnd < s.size() && isSpaceAt(s[runEnd])) ++runEnd;
        if (runEnd < s.size() && s[runEnd] == C('#')) {
            size_t lineEnd = s.find(C('\n'), runEnd);
            // The kept line feed may itself start the next comment's run.
            i = lineEnd == std::basic_string_view<C>::npos ? s.size() : lineEnd;
            continue;
        }
        out.append(s.substr(i, runEnd - i));
        i = runEnd;
    }
    return out;
}

void append(std::string_view part, std::string& out) {
    out.append(part);
}

void append(std::u32string_view part, std::string& out) {
    encode(part, out);
}

template <class C>
std::vector<std::string> split(std::basic_string_view<C> text) {
    const std::basic_string<C> cleaned = removeComments(text);
    const std::basic_string_view<C> line = trim(std::basic_string_view<C>(cleaned));

    std::vector<std::string> commands;
    std::basic_string<C> current;
    current.reserve(line.size());
    bool inQuotes = false;
    bool escapeNext = false;
    auto finish = [&] {
        std::string part;
        append(trim(std::basic_string_view<C>(current)), part);
        commands.push_back(std::move(part));
        current.clear();
    };
    for (C c : line) {
        if (escapeNext) {
            current.push_back(c);
            escapeNext = false;
        } else if (c == C('\\')) {
            current.push_back(c);
            escapeNext = true;
        } else if (c == C('"')) {
            current.push_back(c);
            inQuotes = !inQuotes;
        } else if (c == C(';') && !inQuotes) {
            finish();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) finish();
    return commands;
}

}  // namespace

std::vector<std::string> split_commands(std::string_view text) {
    // Most lines are ASCII: they are cut as they are, not decoded and encoded again.
    const bool ascii = std::all_of(text.begin(), text.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) return split(text);
    const std::u32string decoded = decode(text);
    return split(std::u32string_view(decoded));
}

}  // namespace kx::app
