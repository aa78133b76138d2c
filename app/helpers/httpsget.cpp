/*
 * Fetches one https address as a coroutine: split the URL, load the trusted certificates, resolve,
 * connect, do the TLS handshake, send the request and read the whole answer. Each network step
 * hands back an error code instead of throwing, and fail() turns it into an HttpsError naming
 * host, port and step. The server name and the certificate checks must be in place before the
 * handshake starts.
 */
#include "app/helpers/httpsget.hpp"

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

// g++ 12 reports a false mismatched-new-delete on Asio's coroutine frame
// allocator when this coroutine is inlined; the frame's new and delete match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kx::app {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

struct ParsedUrl {
    std::string host;
    std::string port = "443";
    std::string target = "/";
};

// After the scheme, host:8443?x=1 gives port 8443 and target /?x=1; with neither port nor path the
// defaults 443 and / stay.
ParsedUrl parseUrl(const std::string& url) {
    constexpr std::string_view scheme = "https://";
    if (url.rfind(scheme, 0) != 0) throw HttpsError("only https:// addresses are allowed: " + url);
    std::string rest = url.substr(scheme.size());
    ParsedUrl out;
    auto slash = rest.find_first_of("/?");
    std::string authority = rest.substr(0, slash);
    if (slash != std::string::npos) {
        out.target = rest.substr(slash);
        if (out.target[0] == '?') out.target = "/" + out.target;
    }
    if (authority.find('@') != std::string::npos) throw HttpsError("credentials in URL refused");
    if (!authority.empty() && authority[0] == '[') {
        auto close = authority.find(']');
        if (close == std::string::npos) throw HttpsError("bad address: " + url);
        // An IPv6 literal has colons of its own, so the port is looked for only after the closing
        // bracket.
        out.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size() && authority[close + 1] == ':') {
            out.port = authority.substr(close + 2);
        }
    } else {
        auto colon = authority.rfind(':');
        out.host = authority.substr(0, colon);
        if (colon != std::string::npos) out.port = authority.substr(colon + 1);
    }
    // Also catches a colon with no port after it, which replaced the default with an empty string.
    if (out.host.empty() || out.port.empty()) throw HttpsError("bad address: " + url);
    return out;
}

[[noreturn]] void fail(const ParsedUrl& u, const char* step, const boost::system::error_code& ec) {
    // A cancelled resolver reports operation_aborted, while the stream's own deadline reports
    // Beast's timeout; both are worded as a time-out.
    if (ec == beast::error::timeout || ec == asio::error::operation_aborted) {
        throw HttpsError(fmt::format("{}:{}: {} timed out", u.host, u.port, step));
    }
    throw HttpsError(fmt::format("{}:{}: {} failed: {}", u.host, u.port, step, ec.message()));
}

}  // namespace

std::string urlEncode(std::string_view text) {
    std::string out;
    // unsigned char keeps isalnum() defined for bytes above 127. Slashes are encoded too, so pass
    // one path segment or query value, not a whole URL.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

// The request is taken by value because the coroutine starts only when awaited and must own its
// data across suspensions. A bad URL is therefore reported at the await, not at the call.
asio::awaitable<HttpsGetResponse> httpsGet(HttpsGetRequest request) {
    ParsedUrl u = parseUrl(request.url);
    auto executor = co_await asio::this_coro::executor;
    auto token = asio::as_tuple(asio::use_awaitable);

    ssl::context ctx(ssl::context::tls_client);
    ctx.set_verify_mode(ssl::verify_peer);
    boost::system::error_code ec;
    if (request.caFile.empty()) {
        ctx.set_default_verify_paths(ec);
    } else {
        ctx.load_verify_file(request.caFile, ec);
    }
    if (ec) fail(u, "loading the trusted certificates", ec);

    // Resolve under the same time limit: a timer closes the resolver.
    tcp::resolver resolver(executor);
    asio::steady_timer resolveTimer(executor, request.timeout);
    resolveTimer.async_wait([&resolver](boost::system::error_code e) {
        if (!e) resolver.cancel();
    });
    tcp::resolver::results_type endpoints;
    std::tie(ec, endpoints) = co_await resolver.async_resolve(u.host, u.port, token);
    // A cancelled wait passes an error to its handler, which then leaves the resolver alone.
    resolveTimer.cancel();
    if (ec) fail(u, "resolve", ec);

    beast::ssl_stream<beast::tcp_stream> stream(executor, ctx);
    if (!SSL_set_tlsext_host_name(stream.native_handle(), u.host.c_str())) {
        fail(u, "setting the server name",
             boost::system::error_code(static_cast<int>(::ERR_get_error()),
                                       asio::error::get_ssl_category()));
    }
    // The chain check alone would accept a valid certificate issued for another host; this ties it
    // to the requested name.
    stream.set_verify_callback(ssl::host_name_verification(u.host));

    auto& tcpStream = beast::get_lowest_layer(stream);
    // The deadline belongs to the TCP layer under TLS and is set anew before each step, so with
    // the default 5 seconds connect, handshake, write and read may take 20 seconds together.
    tcpStream.expires_after(request.timeout);
    std::tie(ec, std::ignore) = co_await tcpStream.async_connect(endpoints, token);
    if (ec) fail(u, "connect", ec);
    tcpStream.expires_after(request.timeout);
    std::tie(ec) = co_await stream.async_handshake(ssl::stream_base::client, token);
    if (ec) fail(u, "TLS handshake", ec);

    http::request<http::empty_body> req{http::verb::get, u.target, 11};
    req.set(http::field::host, u.host);
    req.set(http::field::connection, "close");
    // Set after the defaults, so a caller's Host or Connection header replaces them; a repeated
    // name keeps its last value.
    for (const auto& [name, value] : request.headers) req.set(name, value);
    tcpStream.expires_after(request.timeout);
    std::tie(ec, std::ignore) = co_await http::async_write(stream, req, token);
    if (ec) fail(u, "write", ec);

    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    tcpStream.expires_after(request.timeout);
    // Beast's default body limit applies: a larger answer fails here as a read error.
    std::tie(ec, std::ignore) = co_await http::async_read(stream, buffer, res, token);
    if (ec) fail(u, "read", ec);

    // The answer is complete: no connection outlives the call.
    tcpStream.close();
    co_return HttpsGetResponse{res.result_int(), std::move(res.body())};
}

}  // namespace kx::app
