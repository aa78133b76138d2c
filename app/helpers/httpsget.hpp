#pragma once
// One HTTPS GET on the event loop: a new connection per call, the peer's
// certificate checked against the system trust store (or a given CA file)
// and the host name, and a time limit on each of resolve, connect, TLS
// handshake, write and read.

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "util/error.hpp"

namespace kx::app {

class HttpsError : public util::Error {
  public:
    using util::Error::Error;
};

struct HttpsGetRequest {
    std::string url;  // https://host[:port]/path?query
    std::vector<std::pair<std::string, std::string>> headers;
    std::string caFile;  // empty: the system's trust store
    std::chrono::milliseconds timeout{5000};
};

struct HttpsGetResponse {
    unsigned status = 0;
    std::string body;
};

// Throws HttpsError for a bad URL, a failed connection or TLS handshake, a
// time-out, or a malformed answer. The status is not examined. Messages name
// the host and the step, never the headers.
boost::asio::awaitable<HttpsGetResponse> httpsGet(HttpsGetRequest request);

// "a b&c" -> "a%20b%26c" (RFC 3986 unreserved characters kept).
std::string urlEncode(std::string_view text);

}  // namespace kx::app
