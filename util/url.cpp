/*
 * Splits an absolute URL into its parts and converts text to and from percent-encoding. splitUrl
 * cuts at "://", then at the first '/' or '?', then divides the authority into host and port, and
 * decodes none of them. urlDecode and queryDecode share one loop, decoded, and differ only in how
 * it treats '+'.
 */
#include "util/url.hpp"

#include <fmt/format.h>

namespace kx::util {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool unreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// A single pass that does not read its own output again: "%2541" becomes "%41", not "A".
std::string decoded(std::string_view text, bool plusIsBlank) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (plusIsBlank && text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 &&
                   hexDigit(text[i + 2]) >= 0) {
            out += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

std::optional<UrlParts> splitUrl(std::string_view url) {
    const size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos) return std::nullopt;
    UrlParts out;
    out.scheme = url.substr(0, schemeEnd);
    std::string_view rest = url.substr(schemeEnd + 3);
    const size_t slash = rest.find_first_of("/?");
    const std::string_view authority = rest.substr(0, slash);
    if (slash != std::string_view::npos) {
        out.target = rest.substr(slash);
        if (out.target[0] == '?') out.target.insert(0, 1, '/');
    }
    out.authority = authority;
    out.credentials = authority.find('@') != std::string_view::npos;
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) return out;
        // For "[::1]:80", close is 4: the host is the three characters from index 1, "::1", and
        // the port starts at index 6.
        out.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size() && authority[close + 1] == ':')
            out.port = std::string(authority.substr(close + 2));
    } else {
        // Without a ':' the npos serves as the length, so the whole authority becomes the host.
        const size_t colon = authority.rfind(':');
        out.host = authority.substr(0, colon);
        if (colon != std::string_view::npos) out.port = std::string(authority.substr(colon + 1));
    }
    return out;
}

std::string urlEncode(std::string_view text) {
    std::string out;
    for (char c : text) {
        // The cast to unsigned char below keeps a byte above 0x7F at two digits where char is
        // signed: 0xE9 gives "%E9".
        if (unreserved(c))
            out += c;
        else
            out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
    return out;
}

std::string urlDecode(std::string_view text) {
    return decoded(text, false);
}

std::string queryDecode(std::string_view text) {
    return decoded(text, true);
}

}  // namespace kx::util
