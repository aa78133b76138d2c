/*
 * Takes request text apart with string views: the query is split and then decoded, while the media
 * type and Host are trimmed to the part that matters and compared without case.
 */
#include "app/gateway/http_helpers.hpp"

#include <algorithm>
#include <charconv>

#include "trading/ascii_case.hpp"
#include "util/url.hpp"

namespace kx::app::gateway {

namespace {

// a == b, ASCII letters compared without case.
bool sameIgnoringCase(std::string_view a, std::string_view b) {
    if (a == b) return true;  // as most clients write it
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return trading::lowerAscii(x) == trading::lowerAscii(y);
    });
}

}  // namespace

// Splitting comes before decoding, so an encoded & or = stays part of its key or value.
// "a=1&a=2&=3&b" gives a = "1" and b = "".
std::map<std::string, std::string> parseQuery(std::string_view q) {
    std::map<std::string, std::string> params;
    while (!q.empty()) {
        size_t amp = q.find('&');
        std::string_view pair = q.substr(0, amp);
        size_t eq = pair.find('=');
        std::string key = util::queryDecode(pair.substr(0, eq));
        std::string value =
            eq == std::string_view::npos ? "" : util::queryDecode(pair.substr(eq + 1));
        if (!key.empty()) params.emplace(std::move(key), std::move(value));  // first one wins
        // Needed to end the loop: npos + 1 wraps to 0, and nothing would be removed.
        if (amp == std::string_view::npos) break;
        q.remove_prefix(amp + 1);
    }
    return params;
}

bool mediaTypeIs(std::string_view contentType, std::string_view want) {
    std::string_view t = contentType.substr(0, contentType.find(';'));
    const size_t last = t.find_last_not_of(" \t");
    t = last == std::string_view::npos ? std::string_view() : t.substr(0, last + 1);
    // With only blanks t is already empty and the search gives npos; min turns that into 0.
    t.remove_prefix(std::min(t.size(), t.find_first_not_of(" \t")));
    return sameIgnoringCase(t, want);
}

bool hostAllowed(std::string_view host, const Binding& b) {
    if (!b.loopback) return true;
    // A port has at most five digits (65535).
    char digits[8];
    const char* written = std::to_chars(digits, digits + sizeof digits, b.port).ptr;
    const std::string_view port(digits, static_cast<size_t>(written - digits));
    // The size check keeps the index below from wrapping. For port 8080, "localhost:18080" ends
    // with the digits but has '1' where the colon must be.
    if (host.size() <= port.size() || !host.ends_with(port) ||
        host[host.size() - port.size() - 1] != ':')
        return false;
    const std::string_view name = host.substr(0, host.size() - port.size() - 1);
    if (sameIgnoringCase(name, "localhost")) return true;
    if (b.host.find(':') == std::string::npos) return sameIgnoringCase(name, b.host);
    // The 2 is for the brackets: "::1" has 3 characters, "[::1]" has 5.
    return name.size() == b.host.size() + 2 && name.front() == '[' && name.back() == ']' &&
           sameIgnoringCase(name.substr(1, b.host.size()), b.host);
}

}  // namespace kx::app::gateway
