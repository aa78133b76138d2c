/*
 * Performs single HTTP GET requests, plain or over TLS, as coroutines. httpGet parses the address,
 * fetches a TLS context if needed, then resolves, connects, shakes hands and leaves the write and
 * read to exchange. Each step gets its end time from stepEnd, and an error code from one becomes
 * an HttpError through fail. The other two public functions wrap httpGet, one adding a scheme
 * check and one a private event loop. Calls share nothing but the cache of TLS contexts.
 */
#include "app/feeds/http.hpp"

#include <fmt/format.h>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "util/secrets.hpp"
#include "util/url.hpp"

namespace kx::app {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

struct ParsedUrl {
    bool tls = true;
    std::string host;
    std::string port;
    std::string authority;  // host[:port] as written, for the Host header
    std::string target = "/";
};

// An absent port follows the scheme, 443 or 80. The authority is kept apart from host and port so
// that the Host header repeats what the address said, such as example.com:8443.
ParsedUrl parseUrl(const std::string& url) {
    std::optional<util::UrlParts> parts = util::splitUrl(url);
    if (!parts || (parts->scheme != "https" && parts->scheme != "http"))
        throw HttpError("not an http:// or https:// address: " + util::withoutPassword(url));
    if (parts->credentials) throw HttpError("credentials in URL refused");
    ParsedUrl out;
    out.tls = parts->scheme == "https";
    out.host = std::move(parts->host);
    out.port = parts->port.value_or(out.tls ? "443" : "80");
    out.authority = std::move(parts->authority);
    out.target = std::move(parts->target);
    if (out.host.empty() || out.port.empty())
        throw HttpError("bad address: " + util::withoutPassword(url));
    return out;
}

// An expired stream reports beast's timeout, but a resolver cancelled by its timer reports
// operation_aborted, so both count as a time-out. A cancelled coroutine can therefore also surface
// as "timed out". The message leaves out the path and query.
[[noreturn]] void fail(const ParsedUrl& u, const char* step, const boost::system::error_code& ec) {
    if (ec == beast::error::timeout || ec == asio::error::operation_aborted) {
        throw HttpError(fmt::format("{}:{}: {} timed out", u.host, u.port, step));
    }
    throw HttpError(fmt::format("{}:{}: {} failed: {}", u.host, u.port, step, ec.message()));
}

// One client context per trust source, built on first use and again when the
// CA file changes.
std::shared_ptr<ssl::context> tlsContext(const ParsedUrl& u, const std::string& caFile) {
    static std::mutex guard;
    static std::map<std::string, std::shared_ptr<ssl::context>> contexts;
    std::string key = caFile;
    // The key carries the file's write time and size, as in ca.pem|1700|2048, so a replaced file
    // misses the cache and is loaded anew. Errors from these two calls are ignored here; a file
    // that cannot be read fails at load_verify_file below. The system store has no stamp, so its
    // context is built once.
    if (!caFile.empty()) {
        std::error_code fe;
        auto stamp = std::filesystem::last_write_time(caFile, fe);
        auto size = std::filesystem::file_size(caFile, fe);
        key += fmt::format("|{}|{}", stamp.time_since_epoch().count(), size);
    }
    std::lock_guard lock(guard);
    if (auto it = contexts.find(key); it != contexts.end()) return it->second;
    auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
    ctx->set_verify_mode(ssl::verify_peer);
    boost::system::error_code ec;
    if (caFile.empty()) {
        ctx->set_default_verify_paths(ec);
    } else {
        ctx->load_verify_file(caFile, ec);
    }
    if (ec) fail(u, "loading the trusted certificates", ec);
    // Stored only after loading succeeded, so a failed load is tried again by the next request.
    contexts.emplace(key, ctx);
    return ctx;
}

// When a step that may take `limit` must end: by the request's deadline at the latest.
std::chrono::steady_clock::time_point stepEnd(const HttpGetRequest& request,
                                              std::chrono::milliseconds limit) {
    // With a 5 s limit and a deadline 2 s away, the step ends in 2 s. Once the deadline has
    // passed, the result lies in the past and the step is due at once.
    const auto end = std::chrono::steady_clock::now() + limit;
    return request.deadline ? std::min(end, *request.deadline) : end;
}

// Works for both kinds of connection: a plain call passes the same object twice, a TLS call passes
// the TLS stream and the TCP stream beneath it, since only the latter has the expiry timer.
template <class Stream>
asio::awaitable<HttpGetResponse> exchange(Stream& stream, beast::tcp_stream& tcpStream,
                                          const ParsedUrl& u, const HttpGetRequest& request) {
    auto token = asio::as_tuple(asio::use_awaitable);
    boost::system::error_code ec;
    http::request<http::empty_body> req{http::verb::get, u.target, 11};
    req.set(http::field::host, u.authority);
    req.set(http::field::connection, "close");
    // set replaces a field of the same name, so a caller's header overrides the Host and
    // Connection set above, and the last of several equal names wins.
    for (const auto& [name, value] : request.headers) req.set(name, value);
    tcpStream.expires_at(stepEnd(request, request.timeout));
    std::tie(ec, std::ignore) = co_await http::async_write(stream, req, token);
    if (ec) fail(u, "write", ec);

    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    // Set once for the whole answer, so a peer that sends it in small pieces does not gain time.
    tcpStream.expires_at(stepEnd(request, request.readTimeout.value_or(request.timeout)));
    std::tie(ec, std::ignore) = co_await http::async_read(stream, buffer, res, token);
    if (ec) fail(u, "read", ec);

    // The answer is complete: no connection outlives the call.
    tcpStream.close();
    co_return HttpGetResponse{res.result_int(), std::move(res.body())};
}

}  // namespace

asio::awaitable<HttpGetResponse> httpGet(HttpGetRequest request) {
    ParsedUrl u = parseUrl(request.url);
    auto executor = co_await asio::this_coro::executor;
    auto token = asio::as_tuple(asio::use_awaitable);
    std::shared_ptr<ssl::context> ctx;
    if (u.tls) ctx = tlsContext(u, request.caFile);

    // Resolve under the same time limit: a timer closes the resolver.
    boost::system::error_code ec;
    tcp::resolver resolver(executor);
    asio::steady_timer resolveTimer(executor, stepEnd(request, request.timeout));
    // The resolver has no expiry of its own. Cancelling the timer below also runs this handler,
    // but with an error, so it then does nothing.
    resolveTimer.async_wait([&resolver](boost::system::error_code e) {
        if (!e) resolver.cancel();
    });
    tcp::resolver::results_type endpoints;
    std::tie(ec, endpoints) = co_await resolver.async_resolve(u.host, u.port, token);
    resolveTimer.cancel();
    if (ec) fail(u, "resolve", ec);

    if (!u.tls) {
        beast::tcp_stream stream(executor);
        stream.expires_at(stepEnd(request, request.timeout));
        std::tie(ec, std::ignore) = co_await stream.async_connect(endpoints, token);
        if (ec) fail(u, "connect", ec);
        co_return co_await exchange(stream, stream, u, request);
    }

    beast::ssl_stream<beast::tcp_stream> stream(executor, *ctx);
    // Sent in the handshake so that a server with several names can choose the right certificate;
    // it must be set before the handshake starts.
    if (!SSL_set_tlsext_host_name(stream.native_handle(), u.host.c_str())) {
        fail(u, "setting the server name",
             boost::system::error_code(static_cast<int>(::ERR_get_error()),
                                       asio::error::get_ssl_category()));
    }
    // verify_peer alone accepts a valid certificate issued for another host; this also ties it to
    // the requested name.
    stream.set_verify_callback(ssl::host_name_verification(u.host));

    auto& tcpStream = beast::get_lowest_layer(stream);
    tcpStream.expires_at(stepEnd(request, request.timeout));
    std::tie(ec, std::ignore) = co_await tcpStream.async_connect(endpoints, token);
    if (ec) fail(u, "connect", ec);
    // Each step starts a new limit. With the default 5 s and no deadline, the five steps of an
    // https call may take about 25 s together.
    tcpStream.expires_at(stepEnd(request, request.timeout));
    std::tie(ec) = co_await stream.async_handshake(ssl::stream_base::client, token);
    if (ec) fail(u, "TLS handshake", ec);
    co_return co_await exchange(stream, tcpStream, u, request);
}

asio::awaitable<HttpGetResponse> httpsGet(HttpGetRequest request) {
    if (request.url.rfind("https://", 0) != 0) {
        throw HttpError("only https:// addresses are allowed: " +
                        util::withoutPassword(request.url));
    }
    co_return co_await httpGet(std::move(request));
}

// run returns once the coroutine has ended, which keeps the locals captured by reference alive
// long enough. The completion handler drops the exception, so a failure shows only as an empty
// answer.
std::optional<HttpGetResponse> httpGetBlocking(HttpGetRequest request) {
    asio::io_context io;
    std::optional<HttpGetResponse> answer;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> { answer = co_await httpGet(std::move(request)); },
        [](std::exception_ptr) {});
    io.run();
    return answer;
}

}  // namespace kx::app
