#include "app/gateway/server.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/optional.hpp>

#include <array>
#include <cerrno>
#include <optional>
#include <set>
#include <stdexcept>

#include "app/gateway/api.hpp"
#include "util/log.hpp"
#include "util/log_capture.hpp"
#include "util/off_loop.hpp"
#include "util/secrets.hpp"
#include "util/stage_marks.hpp"

namespace kx::app::gateway {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// The status line and the four headers of an answer; the JSON body follows them.
std::string httpHead(const Response& r, unsigned version, bool keepAlive) {
    std::string_view reason = http::obsolete_reason(static_cast<http::status>(r.status));
    std::string out;
    out.reserve(160);
    out += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    out += std::to_string(r.status);
    out += ' ';
    out += reason;
    out += "\r\nServer: kestrelix\r\nContent-Type: application/json\r\nContent-Length: ";
    out += std::to_string(r.body.size());
    if (!keepAlive && version != 10) out += "\r\nConnection: close";
    if (keepAlive && version == 10) out += "\r\nConnection: keep-alive";
    out += "\r\n\r\n";
    return out;
}

// The whole answer in one buffer.
std::string toHttp(const Response& r, unsigned version, bool keepAlive) {
    return httpHead(r, version, keepAlive) + r.body;
}

constexpr size_t LARGE_ANSWER = 4 << 20;

// Descriptors below the process's limit that connections leave to the rest of the
// service (run logs, caches, the broker, a reconnect).
constexpr rlim_t DESCRIPTORS_KEPT = 64;

// The answer to a request the parser refused; the connection closes after it.
Response parseFailure(const beast::error_code& ec) {
    if (ec == http::error::body_limit) return {413, R"({"detail":"Request body too large"})"};
    if (ec == http::error::header_limit) return {431, R"({"detail":"Request header too large"})"};
    return {400, R"({"detail":"Bad Request"})"};
}

// Reads one request into the routes' Request without keeping every header: Beast's
// parser does the HTTP (limits, chunked bodies, folded lines); this keeps the method,
// target and version, the first Host, Content-Type and Connection values, the number
// of Host headers and the body, as the message type would have them.
class RequestReader : public http::basic_parser<true> {
  public:
    Request request;
    unsigned version = 11;

    RequestReader() { request.hostCount = 0; }

    // Why the request's framing was refused after its header, if it was: a transfer
    // coding other than chunked (501), or a length given twice over (400).
    std::optional<Response> framingRefused;

    // The message type's rule: the first Connection header's tokens decide.
    bool keepAlive() const {
        if (version < 11) return connection && http::token_list{*connection}.exists("keep-alive");
        return !connection || !http::token_list{*connection}.exists("close");
    }

  private:
    std::optional<std::string> connection;
    bool haveContentType = false;
    bool transferEncoding = false, contentLength = false, otherCoding = false;
    int chunkedCodings = 0;

    void on_request_impl(http::verb, beast::string_view method, beast::string_view target,
                         int v, beast::error_code&) override {
        request.method.assign(method.data(), method.size());
        request.target.assign(target.data(), target.size());
        version = static_cast<unsigned>(v);
    }
    void on_response_impl(int, beast::string_view, int, beast::error_code&) override {}
    void on_field_impl(http::field name, beast::string_view, beast::string_view value,
                       beast::error_code&) override {
        if (name == http::field::host) {
            if (request.hostCount++ == 0) request.host.assign(value.data(), value.size());
        } else if (name == http::field::content_type && !haveContentType) {
            haveContentType = true;
            request.contentType.assign(value.data(), value.size());
        } else if (name == http::field::connection && !connection) {
            connection.emplace(value.data(), value.size());
        } else if (name == http::field::transfer_encoding) {
            for (const auto& coding : http::token_list{value}) {
                if (beast::iequals(coding, "chunked"))
                    ++chunkedCodings;
                else
                    otherCoding = true;
            }
            transferEncoding = true;
        } else if (name == http::field::content_length) {
            contentLength = true;
        }
    }
    // HTTP/1.1: a coding the server does not know is not implemented; chunked
    // once is the one it knows. A length beside a coding is a message framed two
    // ways, which a proxy in front may read the other way.
    void on_header_impl(beast::error_code& ec) override {
        ec = {};
        if (!transferEncoding) return;
        if (otherCoding)
            framingRefused = Response{501, R"({"detail":"Transfer-Encoding not supported"})"};
        else if (contentLength)
            framingRefused =
                Response{400, R"({"detail":"Content-Length together with Transfer-Encoding"})"};
        else if (chunkedCodings != 1)
            framingRefused = Response{400, R"({"detail":"Bad Request"})"};
        if (framingRefused) ec = http::error::bad_transfer_encoding;
    }
    void on_body_init_impl(const boost::optional<std::uint64_t>& length,
                           beast::error_code& ec) override {
        if (length) {
            if (*length > request.body.max_size()) {
                ec = http::error::buffer_overflow;
                return;
            }
            request.body.reserve(static_cast<size_t>(*length));
        }
        ec = {};
    }
    size_t on_body_impl(beast::string_view body, beast::error_code& ec) override {
        if (body.size() > request.body.max_size() - request.body.size()) {
            ec = http::error::buffer_overflow;
            return 0;
        }
        request.body.append(body.data(), body.size());
        ec = {};
        return body.size();
    }
    void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code&) override {}
    size_t on_chunk_body_impl(std::uint64_t, beast::string_view body,
                              beast::error_code& ec) override {
        return on_body_impl(body, ec);
    }
    void on_finish_impl(beast::error_code& ec) override { ec = {}; }
};

asio::io_context::executor_type ioExecutorOf(const asio::any_io_executor& ex) {
    if (const auto* io = ex.target<asio::io_context::executor_type>()) return *io;
    throw std::invalid_argument("The gateway runs on an io_context's executor");
}

}  // namespace

struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl> {
    // One open connection; `waitingSince` is set while it waits for its next request.
    struct Connection {
        beast::tcp_stream stream;
        std::optional<std::chrono::steady_clock::time_point> waitingSince;
    };

    asio::any_io_executor ex;
    asio::io_context::executor_type io;  // ex's own, for handlers that capture nothing
    ApiApp& app;
    ServerSettings settings;
    tcp::acceptor acceptor;
    Binding binding;
    std::set<Connection*> live;  // open connections, cancelled by shutdown()
    // Connections held open at most, below the process's descriptor limit so that the
    // log, the caches and the broker keep theirs; past it the oldest waiting one goes.
    size_t connectionCap = 0;
    // A descriptor held back for the moment all are taken: given up, it lets one more
    // connection in (a /health), and is taken again once descriptors are free.
    int reserve = -1;

    Impl(asio::any_io_executor e, ApiApp& a, ServerSettings s)
        : ex(e), io(ioExecutorOf(e)), app(a), settings(std::move(s)), acceptor(e) {}
    ~Impl() {
        if (reserve >= 0) ::close(reserve);
    }

    void takeReserve() {
        if (reserve < 0) reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }

    // Closes up to `count` connections that wait for a request, the longest waiting
    // first; their descriptors are free on return. The number closed.
    size_t shedWaiting(size_t count) {
        size_t shed = 0;
        while (shed < count) {
            Connection* oldest = nullptr;
            for (Connection* c : live)
                if (c->waitingSince && (!oldest || *c->waitingSince < *oldest->waitingSince))
                    oldest = c;
            if (!oldest) break;
            oldest->waitingSince.reset();
            beast::error_code ignored;
            oldest->stream.socket().close(ignored);
            ++shed;
        }
        return shed;
    }

    // Holds the server state alive: a connection frame may outlive the HttpServer
    // object when the event loop is torn down.
    asio::awaitable<void> session(std::shared_ptr<Impl> self, tcp::socket socket,
                                  util::log::SlotLease lease) {
        (void)self;
        (void)lease;  // held while the connection's handlers may run
        Connection conn{beast::tcp_stream(std::move(socket)), std::nullopt};
        beast::tcp_stream& stream = conn.stream;
        live.insert(&conn);
        struct Leave {
            std::set<Connection*>& live;
            Connection* c;
            ~Leave() { live.erase(c); }
        } leave{live, &conn};
        beast::flat_buffer buffer;
        // The connection's own reads and writes capture nothing: their handlers run
        // on the plain executor, without the capturing one's turn.
        auto plain = [this] {
            return asio::bind_executor(io, asio::as_tuple(asio::use_awaitable));
        };
        for (;;) {
            RequestReader parser;
            parser.body_limit(settings.bodyLimit);
            parser.header_limit(static_cast<std::uint32_t>(settings.headerLimit));
            stream.expires_after(settings.idleTimeout);
            conn.waitingSince = std::chrono::steady_clock::now();
            auto [ec, n] = co_await http::async_read(stream, buffer, parser, plain());
            (void)n;
            const bool shed = !conn.waitingSince;
            conn.waitingSince.reset();
            if (shed || ec == http::error::end_of_stream || ec == asio::error::connection_reset ||
                ec == beast::error::timeout || ec == asio::error::operation_aborted ||
                ec == asio::error::eof)
                co_return;
            if (ec) {
                std::string res = toHttp(
                    parser.framingRefused ? *parser.framingRefused : parseFailure(ec), 11, false);
                stream.expires_after(std::chrono::seconds(5));
                co_await asio::async_write(stream, asio::buffer(res), plain());
                break;
            }
            util::mark("request read");
            const Request& r = parser.request;
            stream.expires_never();
            Response out = co_await app.handle(r, binding);
            // A large answer is searched for secrets on a worker: one pass takes long.
            // (The work is a local: g++ 12 mishandles a temporary's captures in co_await.)
            if (out.body.size() > LARGE_ANSWER) {
                auto mask = [body = std::move(out.body)]() mutable {
                    util::maskSecrets(body);
                    return std::move(body);
                };
                std::string masked = co_await util::offLoop(std::move(mask));
                out.body = std::move(masked);
            } else {
                util::maskSecrets(out.body);
            }
            bool keepAlive = parser.keepAlive() && acceptor.is_open();
            // Head and body go out as they are: a large body is not copied once more.
            const std::string head = httpHead(out, parser.version, keepAlive);
            const std::array<asio::const_buffer, 2> answer{asio::buffer(head),
                                                           asio::buffer(out.body)};
            stream.expires_after(settings.idleTimeout);
            util::mark("answer write");
            auto [wec, wn] = co_await asio::async_write(stream, answer, plain());
            (void)wn;
            util::flushMarks();
            // A large answer leaves its pages with the allocator: hand them back, on a
            // worker, for handing back a heap's free pages takes long.
            if (out.body.size() > LARGE_ANSWER) {
                std::string().swap(out.body);
                auto trim = [] { return ::malloc_trim(0); };
                co_await util::offLoop(trim);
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
    rlimit files{};
    const rlim_t limit = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                             ? files.rlim_cur
                             : 1024;
    impl_->connectionCap = static_cast<size_t>(
        std::max<rlim_t>(limit > DESCRIPTORS_KEPT ? limit - DESCRIPTORS_KEPT : 0, 8));
    impl_->takeReserve();
}

asio::awaitable<void> HttpServer::run() {
    std::shared_ptr<Impl> impl = impl_;
    Impl& im = *impl;
    im.app.startup();
    asio::steady_timer pause(im.ex);
    int failures = 0;
    bool afterShedding = false;  // the last failed accept made room for the next one
    while (im.acceptor.is_open()) {
        auto [ec, socket] = co_await im.acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
        if (ec == asio::error::operation_aborted || !im.acceptor.is_open()) break;
        if (ec == asio::error::no_descriptors || ec.value() == ENFILE) {
            // Out of descriptors: the connections that wait longest make room, else
            // the reserve does, and the next accept follows at once.
            bool room = im.shedWaiting(std::max<size_t>(1, im.live.size() / 16)) > 0;
            if (!room && im.reserve >= 0) {
                ::close(im.reserve);
                im.reserve = -1;
                room = true;
            }
            if (room) {
                if (failures++ == 0)
                    kx::util::log::warning(
                        "Gateway accept failed: {}; closing the connections idle longest",
                        ec.message());
                afterShedding = true;
                continue;
            }
        }
        if (ec) {
            afterShedding = false;
            // Out of descriptors and the like: retrying at once only spins. Wait,
            // longer each time up to a second, and say so once per spell of errors.
            if (failures++ == 0)
                kx::util::log::warning("Gateway accept failed: {}; retrying with back-off",
                                       ec.message());
            pause.expires_after(std::chrono::milliseconds(std::min(10 << std::min(failures, 7), 1000)));
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        // An accept that follows one which made room still counts to the spell.
        if (failures > 0 && !afterShedding) {
            kx::util::log::info("Gateway accepts again after {} failed attempts", failures);
            failures = 0;
        }
        afterShedding = false;
        if (im.live.size() >= im.connectionCap) im.shedWaiting(1);
        im.takeReserve();
        socket.set_option(tcp::no_delay(true), ec);
        // The connection's handlers run on a capturing executor: a request's command
        // logs into that request's capture.
        util::log::SlotLease lease;
        const asio::any_io_executor ex = util::log::capturingExecutor(im.ex, lease.slot());
        auto ended = [](std::exception_ptr e) {
            if (!e) return;
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& x) {
                kx::util::log::warning("Gateway connection failed: {}", x.what());
            }
        };
        asio::co_spawn(ex, im.session(impl, std::move(socket), std::move(lease)), ended);
    }
}

void HttpServer::shutdown() {
    beast::error_code ignored;
    impl_->acceptor.close(ignored);
    for (Impl::Connection* c : impl_->live) c->stream.cancel();
}

unsigned short HttpServer::port() const {
    return impl_->binding.port;
}
bool HttpServer::loopback() const {
    return impl_->binding.loopback;
}

}  // namespace kx::app::gateway
