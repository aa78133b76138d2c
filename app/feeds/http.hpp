#pragma once
// The HTTP client core of the outside-service clients: one GET on the event
// loop, a new connection per call, a time limit on each of resolve, connect,
// TLS handshake, write and read, and optionally one deadline for them all.
// https:// peers are checked against the system trust store (or a given CA
// file) and the host name; the TLS context of each trust source is built once
// per process.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "util/error.hpp"
#include "util/url.hpp"

namespace kx::app {

class HttpError : public util::Error {
  public:
    using util::Error::Error;
};

struct HttpGetRequest {
    std::string url;  // http[s]://host[:port]/path?query
    std::vector<std::pair<std::string, std::string>> headers;
    std::string caFile;                                  // empty: the system's trust store
    std::chrono::milliseconds timeout{5000};             // every step but the read
    std::optional<std::chrono::milliseconds> readTimeout;  // absent: `timeout`
    // Absent: none. Every step ends by it, whatever its own time limit.
    std::optional<std::chrono::steady_clock::time_point> deadline;
};

struct HttpGetResponse {
    unsigned status = 0;
    std::string body;
};

// Throws HttpError for a bad URL, a failed connection or TLS handshake, a
// time-out, or a malformed answer. The status is not examined. Messages name
// the host and the step, never the headers.
boost::asio::awaitable<HttpGetResponse> httpGet(HttpGetRequest request);

// httpGet that refuses anything but https:// (for requests that carry a secret).
boost::asio::awaitable<HttpGetResponse> httpsGet(HttpGetRequest request);

// httpGet on a private event loop, for a command process (never the service):
// nothing when the request fails.
std::optional<HttpGetResponse> httpGetBlocking(HttpGetRequest request);

// "a b&c" -> "a%20b%26c" (RFC 3986 unreserved characters kept).
using util::urlEncode;

}  // namespace kx::app
