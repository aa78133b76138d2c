#include "app/gateway/server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <malloc.h>
#include <set>

#include "app/gateway/api.hpp"
#include "util/log.hpp"

// g++ 12 mistakes Asio's coroutine frame allocator for a mismatched delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kx::app::gateway {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// The whole answer in one buffer: status line, the four headers, the JSON body.
std::string toHttp(const Response& r, unsigned version, bool keepAlive) {
    std::string_view reason = http::obsolete_reason(static_cast<http::status>(r.status));
    std::string out;
    out.reserve(160 + r.body.size());
    out += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    out += std::to_string(r.status);
    out += ' ';
    out += reason;
    out += "\r\nServer: kestrelix\r\nContent-Type: application/json\r\nContent-Length: ";
    out += std::to_string(r.body.size());
    if (!keepAlive && version != 10) out += "\r\nConnection: close";
    if (keepAlive && version == 10) out += "\r\nConnection: keep-alive";
    out += "\r\n\r\n";
    out += r.body;
    return out;
}

constexpr size_t LARGE_ANSWER = 4 << 20;

// The answer to a request the parser refused; the connection closes after it.
Response parseFailure(const beast::error_code& ec) {
    if (ec == http::error::body_limit) return {413, R"({"detail":"Request body too large"})"};
    if (ec == http::error::header_limit) return {431, R"({"detail":"Request header too large"})"};
    return {400, R"({"detail":"Bad Request"})"};
}

}  // namespace

struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl> {
    asio::any_io_executor ex;
    ApiApp& app;
    ServerSettings settings;
    tcp::acceptor acceptor;
    Binding binding;
    std::set<beast::tcp_stream*> live;  // open connections, cancelled by shutdown()

    Impl(asio::any_io_executor e, ApiApp& a, ServerSettings s)
        : ex(e), app(a), settings(std::move(s)), acceptor(e) {}

    // Holds the server state alive: a connection frame may outlive the HttpServer
    // object when the event loop is torn down.
    asio::awaitable<void> session(std::shared_ptr<Impl> self, tcp::socket socket) {
        (void)self;
        beast::tcp_stream stream(std::move(socket));
        live.insert(&stream);
        struct Leave {
            std::set<beast::tcp_stream*>& live;
            beast::tcp_stream* s;
            ~Leave() { live.erase(s); }
        } leave{live, &stream};
        beast::flat_buffer buffer;
        for (;;) {
            http::request_parser<http::string_body> parser;
            parser.body_limit(settings.bodyLimit);
            parser.header_limit(static_cast<std::uint32_t>(settings.headerLimit));
            stream.expires_after(settings.idleTimeout);
            auto [ec, n] = co_await http::async_read(stream, buffer, parser,
                                                     asio::as_tuple(asio::use_awaitable));
            (void)n;
            if (ec == http::error::end_of_stream || ec == asio::error::connection_reset ||
                ec == beast::error::timeout || ec == asio::error::operation_aborted ||
                ec == asio::error::eof)
                co_return;
            if (ec) {
                std::string res = toHttp(parseFailure(ec), 11, false);
                stream.expires_after(std::chrono::seconds(5));
                co_await asio::async_write(stream, asio::buffer(res),
                                           asio::as_tuple(asio::use_awaitable));
                break;
            }
            auto& req = parser.get();
            auto hosts = req.equal_range(http::field::host);
            Request r{std::string(req.method_string()), std::string(req.target()),
                      std::string(req[http::field::host]),
                      static_cast<size_t>(std::distance(hosts.first, hosts.second)),
                      std::string(req[http::field::content_type]), std::move(req.body())};
            stream.expires_never();
            Response out = co_await app.handle(r, binding);
            bool keepAlive = req.keep_alive() && acceptor.is_open();
            std::string res = toHttp(out, req.version(), keepAlive);
            stream.expires_after(settings.idleTimeout);
            auto [wec, wn] = co_await asio::async_write(stream, asio::buffer(res),
                                                        asio::as_tuple(asio::use_awaitable));
            (void)wn;
            // A large answer leaves its pages with the allocator: hand them back.
            if (res.size() > LARGE_ANSWER) {
                std::string().swap(res);
                std::string().swap(out.body);
                ::malloc_trim(0);
            }
            if (wec || !keepAlive) break;
        }
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }
};

HttpServer::HttpServer(asio::any_io_executor ex, ApiApp& app, ServerSettings settings)
    : impl_(std::make_shared<Impl>(ex, app, std::move(settings))) {}

HttpServer::~HttpServer() = default;

void HttpServer::listen() {
    auto& s = impl_->settings;
    // A bind host is an address; "localhost" stands for the loopback address.
    std::string host = s.host == "localhost" ? "127.0.0.1" : s.host;
    auto address = asio::ip::make_address(host);
    tcp::endpoint ep(address, s.port);
    impl_->acceptor.open(ep.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(ep);
    impl_->acceptor.listen(asio::socket_base::max_listen_connections);
    impl_->binding = {host, impl_->acceptor.local_endpoint().port(), address.is_loopback()};
}

asio::awaitable<void> HttpServer::run() {
    std::shared_ptr<Impl> impl = impl_;
    Impl& im = *impl;
    im.app.startup();
    asio::steady_timer pause(im.ex);
    int failures = 0;
    while (im.acceptor.is_open()) {
        auto [ec, socket] = co_await im.acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
        if (ec == asio::error::operation_aborted || !im.acceptor.is_open()) break;
        if (ec) {
            // Out of descriptors and the like: retrying at once only spins. Wait,
            // longer each time up to a second, and say so once per spell of errors.
            if (failures++ == 0)
                kx::util::log::warning("Gateway accept failed: {}; retrying with back-off",
                                       ec.message());
            pause.expires_after(std::chrono::milliseconds(std::min(10 << std::min(failures, 7), 1000)));
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        if (failures > 0) {
            kx::util::log::info("Gateway accepts again after {} failed attempts", failures);
            failures = 0;
        }
        socket.set_option(tcp::no_delay(true), ec);
        asio::co_spawn(im.ex, im.session(impl, std::move(socket)), [](std::exception_ptr e) {
            if (!e) return;
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& x) {
                kx::util::log::warning("Gateway connection failed: {}", x.what());
            }
        });
    }
}

void HttpServer::shutdown() {
    beast::error_code ignored;
    impl_->acceptor.close(ignored);
    for (beast::tcp_stream* s : impl_->live) s->cancel();
}

unsigned short HttpServer::port() const {
    return impl_->binding.port;
}
bool HttpServer::loopback() const {
    return impl_->binding.loopback;
}

}  // namespace kx::app::gateway
