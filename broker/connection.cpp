#include "broker/connection.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <optional>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "broker/errors.hpp"
#include "broker/wire.hpp"
#include "util/log.hpp"
#include "util/stage_marks.hpp"

namespace kx::broker {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
constexpr size_t SENDS_PER_SECOND = 45;
// Of each second's sends, these are left to orders: a burst of requests or market
// data (the start-up's, say) never makes an order wait for the pacing window.
constexpr size_t ORDER_RESERVE = 5;
// And these to requests and hurried frames: the bulk of a quote list's restore
// never makes an order's own lookups or quote wait for the window.
constexpr size_t REQUEST_RESERVE = 5;
constexpr size_t READ_CHUNK = 64 * 1024;
// What one round reads at most before the batch ends, however fast data arrives.
constexpr size_t ROUND_BYTES = 1024 * 1024;
constexpr size_t CLASSES = 3;
}  // namespace

struct Connection::State : std::enable_shared_from_this<State> {
    explicit State(asio::any_io_executor ex)
        : socket(ex), paceTimer(ex), takenTimer(ex), idleTimer(ex) {
        takenTimer.expires_at(std::chrono::steady_clock::time_point::max());
    }

    tcp::socket socket;
    asio::steady_timer paceTimer;
    // Wakes those waiting for a shorter queue: cancelled whenever a frame leaves it.
    asio::steady_timer takenTimer;
    asio::steady_timer idleTimer;  // the heartbeat's
    Heartbeat heartbeat;
    std::chrono::steady_clock::time_point lastReceived;
    Handlers handlers;
    FrameBuffer input;
    struct Outgoing {
        std::string frame;
        std::chrono::steady_clock::time_point deadline;
        int64_t tag = 0;
        int64_t key = 0;  // found by hurry()
        bool hurried = false;
    };
    // One queue per SendClass, written in class order.
    std::array<std::deque<Outgoing>, CLASSES> outbox;
    size_t queuedBytes = 0;
    SendLimits limits;
    std::deque<std::chrono::steady_clock::time_point> recentSends;  // pacing window
    bool writing = false;
    bool pacing = false;  // the write loop waits for the pacing window
    bool open = false;
    bool closedFired = false;
    int serverVersion = 0;
    std::string connectionTime;
    std::string host;
    uint16_t port = 0;
    ConnectionStats stats;

    void close(const std::string& reason) {
        bool wasOpen = open;
        open = false;
        boost::system::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
        paceTimer.cancel();
        takenTimer.cancel();
        idleTimer.cancel();
        std::vector<int64_t> unsent;
        for (auto& q : outbox) {
            for (const auto& out : q)
                if (out.tag != 0) unsent.push_back(out.tag);
            q.clear();
        }
        queuedBytes = 0;
        if (wasOpen && !closedFired) {
            closedFired = true;
            if (!unsent.empty() && handlers.unsent) handlers.unsent(unsent);
            if (handlers.closed) handlers.closed(reason);
        }
    }

    void received(size_t n) {
        input.commit(n);
        stats.bytesReceived += n;
        lastReceived = std::chrono::steady_clock::now();
    }

    // After the idle time without data, asks the peer for an answer; without any
    // within the answer time the peer is gone (a half-open connection, a gateway
    // that hangs): the connection closes as on a drop.
    asio::awaitable<void> heartbeatLoop() {
        auto self = shared_from_this();
        while (open) {
            idleTimer.expires_at(lastReceived + heartbeat.idle);
            co_await idleTimer.async_wait(tuple_awaitable);
            if (!open) co_return;
            const auto asked = std::chrono::steady_clock::now();
            if (asked - lastReceived < heartbeat.idle) continue;
            if (handlers.idle) handlers.idle();
            idleTimer.expires_at(asked + heartbeat.answer);
            co_await idleTimer.async_wait(tuple_awaitable);
            if (!open) co_return;
            if (lastReceived >= asked) continue;
            const auto seconds = [](std::chrono::milliseconds d) { return d.count() / 1000.0; };
            util::log::warning(
                "Broker sent nothing for {} s and no answer within {} s of a request; closing "
                "the connection",
                seconds(heartbeat.idle), seconds(heartbeat.answer));
            close(fmt::format("no answer from the broker for {} s",
                              seconds(heartbeat.idle + heartbeat.answer)));
            co_return;
        }
    }

    // Cuts and hands on every complete frame buffered; false when the stream broke
    // or the connection closed meanwhile.
    bool handleFrames() {
        try {
            while (auto payload = input.next()) {
                ++stats.messagesReceived;
                if (handlers.frame) handlers.frame(*payload);
                if (!open) return false;
            }
        } catch (const DecodeError& e) {
            close(fmt::format("broken stream: {}", e.what()));
            return false;
        }
        return true;
    }

    // Reads what the socket holds without waiting, up to the round's bound; false
    // when the connection ended.
    bool readReady(size_t& round) {
        boost::system::error_code ec;
        while (round < ROUND_BYTES && socket.available(ec) > 0 && !ec) {
            char* dst = input.prepare(READ_CHUNK);
            const size_t n = socket.read_some(asio::buffer(dst, READ_CHUNK), ec);
            if (ec) {
                close(ec == asio::error::eof ? "connection closed by peer" : ec.message());
                return false;
            }
            received(n);
            round += n;
            if (!handleFrames()) return false;
        }
        return true;
    }

    asio::awaitable<void> readLoop() {
        auto self = shared_from_this();
        // The handshake's reads may have buffered frames past the version frame.
        bool pending = input.buffered() > 0;
        bool more = false;  // the last batch left changed tickers for later
        while (open) {
            size_t round = 0;
            if (more) {
                // Let what the last batch started run (a fired order, say), then
                // decode what arrived meanwhile before the next batch.
                co_await asio::post(socket.get_executor(), asio::use_awaitable);
                if (!open) co_return;
            } else if (!pending) {
                char* dst = input.prepare(READ_CHUNK);
                auto [ec, n] =
                    co_await socket.async_read_some(asio::buffer(dst, READ_CHUNK), tuple_awaitable);
                if (ec) {
                    close(ec == asio::error::eof ? "connection closed by peer" : ec.message());
                    co_return;
                }
                util::mark("broker read");
                received(n);
                round = n;
            }
            pending = false;
            if (!handleFrames() || !readReady(round)) co_return;
            more = handlers.batchEnd && handlers.batchEnd();
        }
    }

    // The sends of the last second after which the next frame waits: 45 for an
    // order, 45 less the orders' reserve for a request or a hurried frame, less the
    // requests' reserve too for the bulk.
    size_t paceLimit() const {
        if (!outbox[static_cast<size_t>(SendClass::Order)].empty()) return SENDS_PER_SECOND;
        const auto& bulk = outbox[static_cast<size_t>(SendClass::Bulk)];
        if (!outbox[static_cast<size_t>(SendClass::Request)].empty() ||
            (!bulk.empty() && bulk.front().hurried))
            return SENDS_PER_SECOND - ORDER_RESERVE;
        return SENDS_PER_SECOND - ORDER_RESERVE - REQUEST_RESERVE;
    }

    // Waits while the last second's sends leave no room for the next frame. A frame
    // of a higher limit queued meanwhile ends the wait (it cancels the timer).
    asio::awaitable<void> pace() {
        for (;;) {
            auto now = std::chrono::steady_clock::now();
            while (!recentSends.empty() && now - recentSends.front() >= 1s) recentSends.pop_front();
            const size_t limit = paceLimit();
            if (recentSends.size() < limit) break;
            // Room for one more once this many of the oldest sends have left the window.
            paceTimer.expires_at(recentSends[recentSends.size() - limit] + 1s);
            pacing = true;
            co_await paceTimer.async_wait(tuple_awaitable);
            pacing = false;
            if (!open) co_return;
        }
        recentSends.push_back(std::chrono::steady_clock::now());
    }

    bool anyQueued() const {
        for (const auto& q : outbox)
            if (!q.empty()) return true;
        return false;
    }

    // The next frame to write, highest class first; frames past their deadline are
    // dropped on the way (the request that sent one has failed by then).
    std::optional<std::string> takeNext() {
        auto now = std::chrono::steady_clock::now();
        for (auto& q : outbox) {
            while (!q.empty()) {
                Outgoing out = std::move(q.front());
                q.pop_front();
                queuedBytes -= out.frame.size();
                takenTimer.cancel();
                if (out.deadline < now) {
                    if (stats.messagesExpired++ % 100 == 0)
                        util::log::warning(
                            "Broker message not sent within its time limit; dropped ({} so far)",
                            stats.messagesExpired);
                    continue;
                }
                return std::move(out.frame);
            }
        }
        return std::nullopt;
    }

    asio::awaitable<void> writeLoop() {
        auto self = shared_from_this();
        writing = true;
        while (open && anyQueued()) {
            co_await pace();
            if (!open) break;
            // The frame belongs to this loop while it is written: close() may empty
            // the queues meanwhile.
            const bool order = !outbox[static_cast<size_t>(SendClass::Order)].empty();
            std::optional<std::string> frame = takeNext();
            if (!frame) break;
            if (order) util::mark("order frame write");
            auto [ec, n] = co_await asio::async_write(socket, asio::buffer(*frame), tuple_awaitable);
            if (!open) break;
            if (ec) {
                writing = false;
                close(ec.message());
                co_return;
            }
            stats.bytesSent += n;
            ++stats.messagesSent;
        }
        writing = false;
    }

    bool hasRoom(SendClass cls, size_t frames) const {
        size_t cap = cls == SendClass::Order ? limits.maxOrders : limits.maxQueued;
        return outbox[static_cast<size_t>(cls)].size() + frames <= cap &&
               queuedBytes < limits.maxBytes;
    }

    // Queues `out` and starts the write loop; false when closed or full.
    bool push(Outgoing out, SendClass cls) {
        if (!open) return false;
        if (!hasRoom(cls, 1) || queuedBytes + out.frame.size() > limits.maxBytes) return false;
        queuedBytes += out.frame.size();
        outbox[static_cast<size_t>(cls)].push_back(std::move(out));
        // An order or a request does not wait for a window the classes below it filled.
        if (cls != SendClass::Bulk && pacing) paceTimer.cancel();
        if (!writing) {
            writing = true;
            asio::co_spawn(socket.get_executor(), writeLoop(), asio::detached);
        }
        return true;
    }
};

Connection::Connection(asio::any_io_executor ex) : state_(std::make_shared<State>(ex)) {}

Connection::~Connection() {
    state_->handlers = {};
    state_->close("connection object destroyed");
}

asio::awaitable<void> Connection::open(std::string host, uint16_t port,
                                       std::chrono::milliseconds timeout) {
    auto s = state_;
    s->host = host;
    s->port = port;
    // The timer closes the socket when the time is up; the pending operation then fails.
    asio::steady_timer deadline(s->socket.get_executor());
    bool timedOut = false;
    deadline.expires_after(timeout);
    deadline.async_wait([s, &timedOut](boost::system::error_code ec) {
        if (ec) return;
        timedOut = true;
        boost::system::error_code ignored;
        s->socket.close(ignored);
    });
    auto fail = [&](const std::string& what) {
        deadline.cancel();
        boost::system::error_code ignored;
        s->socket.close(ignored);
        throw ConnectionError(
            fmt::format("Connect to {}:{} failed: {}", host, port, timedOut ? "timed out" : what));
    };

    boost::system::error_code ec;
    auto address = asio::ip::make_address(host, ec);
    tcp::endpoint endpoint;
    if (ec) {
        tcp::resolver resolver(s->socket.get_executor());
        auto [rec, results] =
            co_await resolver.async_resolve(host, std::to_string(port), tuple_awaitable);
        if (rec || results.empty()) fail(rec ? rec.message() : "host not found");
        endpoint = *results.begin();
    } else {
        endpoint = tcp::endpoint(address, port);
    }
    auto [cec] = co_await s->socket.async_connect(endpoint, tuple_awaitable);
    if (cec) fail(cec.message());
    s->socket.set_option(tcp::no_delay(true), ec);

    std::string hello = handshakeRequest();
    auto [wec, wn] = co_await asio::async_write(s->socket, asio::buffer(hello), tuple_awaitable);
    if (wec) fail(wec.message());
    s->stats.bytesSent += wn;

    // The first frame of two fields is the version and connection time; anything
    // before it is skipped.
    for (;;) {
        std::optional<std::string_view> payload;
        try {
            payload = s->input.next();
        } catch (const DecodeError& e) {
            fail(e.what());
        }
        if (payload) {
            FieldReader r(*payload, 0);
            if (r.fieldsLeft() == 2) {
                int version = 0;
                try {
                    r.i(version);
                } catch (const DecodeError&) {
                    continue;
                }
                s->serverVersion = version;
                s->connectionTime = std::string(r.next());
                break;
            }
            continue;
        }
        char* dst = s->input.prepare(READ_CHUNK);
        auto [rec, n] =
            co_await s->socket.async_read_some(asio::buffer(dst, READ_CHUNK), tuple_awaitable);
        if (rec)
            fail(rec == asio::error::eof ? "closed by the gateway during handshake"
                                         : rec.message());
        s->input.commit(n);
        s->stats.bytesReceived += n;
    }
    deadline.cancel();
    if (s->serverVersion < MIN_CLIENT_VERSION || s->serverVersion > MAX_CLIENT_VERSION) {
        fail(fmt::format("server version {} outside {}..{}", s->serverVersion, MIN_CLIENT_VERSION,
                         MAX_CLIENT_VERSION));
    }
    s->open = true;
    s->closedFired = false;
    s->stats.openedAt = std::chrono::steady_clock::now();
}

void Connection::start(Handlers handlers, Heartbeat heartbeat) {
    state_->handlers = std::move(handlers);
    auto s = state_;
    s->heartbeat = heartbeat;
    s->lastReceived = std::chrono::steady_clock::now();
    if (heartbeat.idle.count() > 0)
        asio::co_spawn(s->socket.get_executor(), s->heartbeatLoop(), asio::detached);
    asio::co_spawn(s->socket.get_executor(), s->readLoop(), [s](std::exception_ptr e) {
        if (!e) return;
        std::string what = "unknown error";
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            what = ex.what();
        }
        util::log::error("Broker read loop failed: {}", what);
        s->close(what);
    });
}

bool Connection::send(std::string frame, SendClass cls,
                      std::chrono::steady_clock::time_point deadline, int64_t tag) {
    return state_->push({std::move(frame), deadline, tag}, cls);
}

bool Connection::sendKeyed(std::string frame, SendClass cls, int64_t key) {
    return state_->push({std::move(frame), std::chrono::steady_clock::time_point::max(), 0, key},
                        cls);
}

bool Connection::hurry(SendClass cls, int64_t key) {
    auto& q = state_->outbox[static_cast<size_t>(cls)];
    auto it = std::find_if(q.begin(), q.end(), [key](const auto& out) { return out.key == key; });
    if (it == q.end()) return false;
    it->hurried = true;
    std::rotate(q.begin(), it, std::next(it));
    if (state_->pacing) state_->paceTimer.cancel();
    return true;
}

asio::awaitable<void> Connection::shorterThan(SendClass cls, size_t frames) {
    auto s = state_;
    const auto& q = s->outbox[static_cast<size_t>(cls)];
    // The timer never expires: each frame taken from the queue cancels its waits.
    while (s->open && !(q.size() < frames && s->hasRoom(cls, 1)))
        co_await s->takenTimer.async_wait(tuple_awaitable);
}

bool Connection::hasRoom(SendClass cls, size_t frames) const {
    return state_->hasRoom(cls, frames);
}

size_t Connection::queued() const {
    size_t n = 0;
    for (const auto& q : state_->outbox) n += q.size();
    return n;
}

void Connection::setSendLimits(SendLimits limits) {
    state_->limits = limits;
}

void Connection::close(const std::string& reason) {
    state_->close(reason);
}
bool Connection::isOpen() const {
    return state_->open;
}
int Connection::serverVersion() const {
    return state_->serverVersion;
}
const std::string& Connection::connectionTime() const {
    return state_->connectionTime;
}
const std::string& Connection::host() const {
    return state_->host;
}
uint16_t Connection::port() const {
    return state_->port;
}
const ConnectionStats& Connection::stats() const {
    return state_->stats;
}

}  // namespace kx::broker
