/*
 * Keeps a local copy of bar data current over a WebSocket and answers lookups in it by dotted
 * path. datafeed drives the rest: it parses the address, connects through open, starts pinger
 * beside its read loop and hands each message to merge, whose results read searches. When a
 * connection ends, it is stopped and another opened, while data keeps what it held. pinger and the
 * read loop share a Connection without a lock, so their executor must not run them in parallel.
 */
#include "app/feeds/algobinder.hpp"

#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "util/log.hpp"
#include "util/secrets.hpp"
#include "util/url.hpp"

namespace kx::app {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using json = nlohmann::ordered_json;

struct WsUrl {
    std::string host, port = "80", target = "/";
};

// Only plain ws is accepted, so a wss address throws. An absent port becomes 80, while a port that
// is present but empty is refused, as is an empty host.
WsUrl parseWsUrl(const std::string& url) {
    std::optional<util::UrlParts> parts = util::splitUrl(url);
    if (!parts || parts->scheme != "ws")
        throw AlgoBinderError("bar feed address must be ws://: " + util::withoutPassword(url));
    WsUrl u{std::move(parts->host), parts->port.value_or("80"), std::move(parts->target)};
    if (parts->credentials || u.host.empty() || u.port.empty())
        throw AlgoBinderError("bad bar feed address: " + util::withoutPassword(url));
    return u;
}

// One open connection and its keep-alive pinger, which shares it.
struct Connection {
    explicit Connection(asio::any_io_executor ex) : ws(ex), pingTimer(ex) {}
    websocket::stream<beast::tcp_stream> ws;
    asio::steady_timer pingTimer;
    bool stopped = false;
    bool pingPending = false;
    Clock::time_point pingSentAt;

    // Closes the TCP socket without a WebSocket closing handshake, so an unresponsive peer cannot
    // delay it. The flag is set as well as the timer cancelled, because cancelling a timer that
    // has already fired does nothing. pinger may stop a connection that datafeed then stops again.
    void stop() {
        stopped = true;
        pingTimer.cancel();
        beast::error_code ignored;
        beast::get_lowest_layer(ws).socket().close(ignored);
    }
};

// Pings every interval; an unanswered ping older than the timeout closes the
// socket, which ends the pending read with an error.
asio::awaitable<void> pinger(std::shared_ptr<Connection> c, AlgoBinder::Timing timing) {
    auto token = asio::as_tuple(asio::use_awaitable);
    while (!c->stopped) {
        c->pingTimer.expires_after(timing.pingInterval);
        co_await c->pingTimer.async_wait(token);
        if (c->stopped) co_return;
        // With the default 10 s interval and 30 s timeout, a ping sent at 10 s is checked at 20,
        // 30 and 40 s, and the last check closes the connection. No second ping goes out
        // meanwhile, so pingSentAt stays that of the unanswered one.
        if (c->pingPending) {
            if (Clock::now() - c->pingSentAt >= timing.pingTimeout) {
                c->stop();
                co_return;
            }
            continue;
        }
        // Set before the ping is awaited: the pong may be read before this coroutine resumes, and
        // setting the flag afterwards would wipe out that answer.
        c->pingPending = true;
        c->pingSentAt = Clock::now();
        auto [ec] = co_await c->ws.async_ping({}, token);
        if (ec) co_return;
    }
}

// Whether the running coroutine was cancelled. (Awaiting a nested coroutine
// after a cancellation would throw, so this is read inline.)
bool cancelled(const asio::cancellation_state& state) {
    return state.cancelled() != asio::cancellation_type::none;
}

// Opens a connection, retrying failed attempts with growing delays; throws
// only when cancelled.
asio::awaitable<std::shared_ptr<Connection>> open(const WsUrl& u,
                                                  const AlgoBinder::Timing& timing) {
    auto executor = co_await asio::this_coro::executor;
    auto token = asio::as_tuple(asio::use_awaitable);
    auto delay = timing.retryFirst;
    for (;;) {
        auto c = std::make_shared<Connection>(executor);
        tcp::resolver resolver(executor);
        auto [rec, endpoints] = co_await resolver.async_resolve(u.host, u.port, token);
        beast::error_code ec = rec;
        if (!ec) {
            auto& tcpStream = beast::get_lowest_layer(c->ws);
            tcpStream.expires_after(timing.openTimeout);
            std::tie(ec, std::ignore) = co_await tcpStream.async_connect(endpoints, token);
            // The WebSocket layer runs its own timers from here on; a deadline left on the TCP
            // stream would still expire and break the connection.
            tcpStream.expires_never();
        }
        if (!ec) {
            websocket::stream_base::timeout t{};
            t.handshake_timeout = timing.openTimeout;
            t.idle_timeout = websocket::stream_base::none();
            t.keep_alive_pings = false;
            c->ws.set_option(t);
            c->ws.set_option(websocket::stream_base::decorator(
                [](websocket::request_type& req) { req.erase(beast::http::field::user_agent); }));
            c->ws.read_message_max(std::size_t{1} << 30);
            std::tie(ec) = co_await c->ws.async_handshake(u.host + ":" + u.port, u.target, token);
        }
        if (!ec) {
            // The closing handshake has its own, shorter limit.
            websocket::stream_base::timeout t{};
            t.handshake_timeout = timing.closeTimeout;
            t.idle_timeout = websocket::stream_base::none();
            t.keep_alive_pings = false;
            c->ws.set_option(t);
            Connection* raw = c.get();  // the callback lives inside *raw
            // Capturing the shared_ptr here would make the Connection own itself and never be
            // freed. Beast calls this only during a read, so pongs are noticed only while datafeed
            // keeps reading.
            c->ws.control_callback([raw](websocket::frame_type kind, beast::string_view) {
                if (kind == websocket::frame_type::pong) raw->pingPending = false;
            });
            co_return c;
        }
        // Through as_tuple a cancelled step looks like any other error code, so the cancellation
        // state decides between giving up and retrying.
        if (cancelled(co_await asio::this_coro::cancellation_state))
            throw boost::system::system_error(asio::error::operation_aborted);
        util::log::debug("[Algo Binder] connection attempt failed: {}", ec.message());
        asio::steady_timer wait(executor, delay);
        co_await wait.async_wait(asio::use_awaitable);  // throws when cancelled
        // With the defaults the waits are 0.5, 1, 2, 4, 8 and then 10 s, as the next doubling, 16
        // s, is capped. Each call of open starts again at retryFirst.
        delay = std::min(delay * 2, timing.retryMax);
    }
}

}  // namespace

std::optional<json> AlgoBinder::read(std::string_view depth) const {
    const json* current = &data;
    size_t start = 0;
    for (;;) {
        size_t dot = depth.find('.', start);
        std::string part(depth.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (!current->is_object()) {
            throw AlgoBinderError("bar feed path runs past a value at '" + part + "' in " +
                                  std::string(depth));
        }
        auto it = current->find(part);
        if (it == current->end() || it->is_null()) return std::nullopt;
        current = &*it;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return *current;
}

void AlgoBinder::merge(std::string_view message) {
    json parsed;
    try {
        parsed = json::parse(message);
    } catch (const json::parse_error& e) {
        throw AlgoBinderError(std::string("bar feed message is not JSON: ") + e.what());
    }
    if (!parsed.is_object()) throw AlgoBinderError("bar feed message is not a JSON object");
    // Every symbol is checked before the second loop touches data, so one bad value cannot leave a
    // message half applied.
    for (const auto& [symbol, durations] : parsed.items()) {
        if (!durations.is_object()) {
            throw AlgoBinderError("bar feed message: the value of " + symbol + " is not an object");
        }
    }
    // If data holds durations 5 and 30 for a symbol and the message brings only 5, then 30 stays
    // and the record under 5 is replaced, not combined field by field. A new symbol starts as null
    // and is first made an object.
    for (auto& [symbol, durations] : parsed.items()) {
        json& entry = data[symbol];
        if (!entry.is_object()) entry = json::object();
        for (auto& [duration, record] : durations.items()) entry[duration] = std::move(record);
    }
}

asio::awaitable<void> AlgoBinder::datafeed() {
    // Thrown outside the try, so it reaches the caller; a malformed address is instead caught
    // below and logged.
    if (!url || url->empty()) throw AlgoBinderError("the bar feed address is empty");
    const std::string address = util::withoutPassword(*url);  // as the log shows it
    util::log::info("[Algo Binder] Connecting to: {}", address);

    std::string failure;
    try {
        WsUrl u = parseWsUrl(*url);
        for (;;) {
            auto c = co_await open(u, timing);
            activeWS = true;
            util::log::info("[Algo Binder :: {}] Connected!", address);
            asio::co_spawn(c->ws.get_executor(), pinger(c, timing), asio::detached);

            bool clean = false;
            beast::error_code ec;
            for (;;) {
                // async_read appends to its buffer, so a new one per message keeps messages from
                // running together.
                beast::flat_buffer buffer;
                std::tie(ec, std::ignore) =
                    co_await c->ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
                if (ec) break;
                try {
                    merge(beast::buffers_to_string(buffer.data()));
                } catch (const AlgoBinderError& e) {
                    util::log::error("[Algo Binder :: {}] Skipped a malformed message: {}", address,
                                     e.what());
                }
            }
            // Needed even when the peer closed first: it wakes pinger, which then gives up its
            // share of the old connection.
            c->stop();
            activeWS = false;
            if (cancelled(co_await asio::this_coro::cancellation_state))
                throw boost::system::system_error(ec);
            if (ec == websocket::error::closed) {
                auto code = c->ws.reason().code;
                clean = code == websocket::close_code::normal ||
                        code == websocket::close_code::going_away ||
                        code == websocket::close_code::none || code == 1005;
            }
            // This only selects the log line; either way the loop opens a new connection.
            if (clean) {
                util::log::error("How did we exit the forever loop?");
            } else {
                util::log::error("[Algo Binder :: {}] Connection dropped, reconnecting...",
                                 address);
            }
        }
    } catch (const std::exception& e) {
        failure = util::log::describe(e);
    }
    activeWS = false;
    if (cancelled(co_await asio::this_coro::cancellation_state)) {
        util::log::error("[{}] Exiting!", address);
        co_return;
    }
    util::log::error("[{}] Can't?\n{}", address, failure);
    asio::steady_timer wait(co_await asio::this_coro::executor, std::chrono::seconds(1));
    // Slows down a caller that restarts the feed at once after a failure. A cancel during the
    // pause does not throw.
    co_await wait.async_wait(asio::as_tuple(asio::use_awaitable));
}

}  // namespace kx::app
