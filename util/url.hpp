#pragma once
// Absolute URLs as the service's clients use them, "scheme://host[:port][/path][?query]",
// and the percent-encoding of their parts.

#include <optional>
#include <string>
#include <string_view>

namespace kx::util {

// The parts of an absolute URL, as written.
struct UrlParts {
    std::string scheme;               // before "://", in the case written
    std::string authority;            // host[:port], e.g. for a Host header
    std::string host;                 // without the brackets of an IPv6 address
    std::optional<std::string> port;  // after the host's ':', possibly empty; none without ':'
    std::string target = "/";         // path and query; a query alone gets a "/" before it
    bool credentials = false;         // the authority holds a user part ("user:password@")
};

// The parts of `url`; nothing when it has no "://". The authority runs to the first
// '/' or '?'. A host in brackets that are not closed is left empty. Callers check the
// scheme, the credentials and an empty host or port as each of them must.
std::optional<UrlParts> splitUrl(std::string_view url);

// "a b&c" -> "a%20b%26c": every byte but the unreserved ones (ASCII letters and
// digits, "-._~") as %XX in upper-case hexadecimal.
std::string urlEncode(std::string_view text);

// Each %XX back to its byte; a '%' without two hexadecimal digits after it stays.
std::string urlDecode(std::string_view text);

// urlDecode for a key or value of a query string, where '+' stands for a blank.
std::string queryDecode(std::string_view text);

}  // namespace kx::util
