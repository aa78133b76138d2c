/*
 * Runs the simulated gateway on an Asio executor: it accepts client sessions, steps the market and
 * serves a line-based control port. start() opens the ports and launches one coroutine per job,
 * and these go on until their acceptor closes or their timer is cancelled. On each feed step the
 * world moves first, then the orders are matched, then the sessions send quotes. Order answers
 * come back through the sink and go to the sessions with the order's client id. World and orders
 * outlive the sessions, so dropping connections changes neither.
 */
#include "tools/gateway-sim/server.hpp"

#include <algorithm>
#include <sstream>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "tools/gateway-sim/session.hpp"

namespace kx::sim {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {
// Makes an awaited operation hand back its error code as a value instead of throwing. The loops
// below can thus treat a closed acceptor or a cancelled timer as a normal end.
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// Completion handler for the spawned coroutines. The pointer is null when one ended normally;
// without this handler's log an exception would end a loop unnoticed.
void logFailure(std::exception_ptr e) {
    if (!e) return;
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        spdlog::error("Simulator task failed: {}", ex.what());
    }
}
}  // namespace

// Nothing is opened or scheduled here; that waits for start(). The order book keeps a reference to
// world_ and callbacks that hold `this`, so the object must stay where it was built.
GatewaySim::GatewaySim(asio::any_io_executor ex, SimOptions options)
    : ex_(ex),
      options_(std::move(options)),
      world_(options_.account, options_.seed, options_.extraStocks),
      orders_(world_, orderSink()),
      acceptor_(ex),
      control_(ex),
      feedTimer_(ex),
      pnlTimer_(ex),
      refuseTimer_(ex) {}

OrderBook::Sink GatewaySim::orderSink() {
    // Each answer goes to the sessions of the order's client.
    auto each = [this](int clientId, auto f) {
        // The copy keeps the loop valid, and the sessions alive, if a send leads to one being
        // removed from sessions_. When the client has no session the answer is dropped, though the
        // order itself goes on.
        auto all = sessions_;
        for (auto& s : all) {
            if (s->clientId() == clientId) f(*s);
        }
    };
    return {
        .openOrder = [=](const SimOrder& o) { each(o.clientId, [&](Session& s) { s.sendOpenOrder(o); }); },
        .status = [=](const SimOrder& o) { each(o.clientId, [&](Session& s) { s.sendOrderStatus(o); }); },
        .execution =
            [=](const SimOrder& o, const SimExecution& e) {
                each(o.clientId, [&](Session& s) { s.sendExecution(&o, e, -1); });
            },
        .error =
            [=](int clientId, int64_t id, int code, const std::string& text) {
                each(clientId, [&](Session& s) { s.sendOrderError(id, code, text); });
            },
        .whatIf =
            [=](int clientId, const Contract& c, const broker::Order& o,
                const broker::OrderState& st) {
                each(clientId, [&](Session& s) { s.sendWhatIf(c, o, st); });
            },
        .positionChanged =
            [this](int64_t conId) {
                // Positions belong to the account, not to one client, so all sessions are told.
                auto all = sessions_;
                for (auto& s : all) s->onPositionChanged(conId);
            },
    };
}

GatewaySim::~GatewaySim() {
    stop();
}

// Errors from opening or binding a port are thrown to the caller, before the feed loop is started.
void GatewaySim::start() {
    listen();
    if (options_.control) {
        tcp::endpoint ep(asio::ip::address_v4::loopback(), options_.controlPort);
        control_.open(ep.protocol());
        control_.set_option(tcp::acceptor::reuse_address(true));
        control_.bind(ep);
        control_.listen();
        // Read back from the socket, because a configured port of 0 lets the system choose one.
        controlPort_ = control_.local_endpoint().port();
        asio::co_spawn(ex_, controlLoop(), logFailure);
    }
    asio::co_spawn(ex_, feedLoop(), logFailure);
    asio::co_spawn(ex_, pnlLoop(), logFailure);
}

// Called at the start, by the accept command and when a refusal runs out. It does nothing if the
// gateway is already listening or has been stopped. Cancelling the timer keeps a pending refusal
// from firing after an early accept.
void GatewaySim::listen() {
    if (listening_ || stopped_) return;
    refuseTimer_.cancel();
    // The first bind picks the port; later binds reuse it.
    tcp::endpoint ep(asio::ip::address_v4::loopback(), port_ ? port_ : options_.port);
    acceptor_.open(ep.protocol());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(ep);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    listening_ = true;
    // A fresh loop is needed each time, as the previous one ended when its acceptor was closed.
    asio::co_spawn(ex_, acceptLoop(), logFailure);
}

// May be called more than once: by the quit command, by the owner and again by the destructor.
// stopped_ is set first so that loops waking up afterwards leave, and so that a nested call
// returns at once.
void GatewaySim::stop() {
    if (stopped_) return;
    stopped_ = true;
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    control_.close(ignored);
    feedTimer_.cancel();
    pnlTimer_.cancel();
    refuseTimer_.cancel();
    dropAll();
    // The callback is taken out of the member before it is called, so it runs at most once.
    if (onStop_) std::exchange(onStop_, nullptr)();
}

// Closes sessions over a copy, so that one removing itself meanwhile doesn't disturb the loop.
// Orders aren't touched and keep working.
void GatewaySim::dropAll() {
    auto all = sessions_;
    for (auto& s : all) s->close();
    sessions_.clear();
}

// Closes the listening port only; sessions already connected go on. A second call replaces the
// first period, because setting a new expiry cancels the earlier wait, whose handler then sees an
// error and doesn't listen.
void GatewaySim::refuseFor(std::chrono::milliseconds d) {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    listening_ = false;
    refuseTimer_.expires_after(d);
    refuseTimer_.async_wait([this](boost::system::error_code ec) {
        if (!ec) listen();
    });
}

bool GatewaySim::clientIdInUse(int clientId) const {
    return std::any_of(sessions_.begin(), sessions_.end(),
                       [&](const auto& s) { return s->clientId() == clientId; });
}

namespace {
int64_t unixMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}
}  // namespace

// Keeps the time of the first write after a tick command has cleared it. Later writes, to other
// subscriptions or from the feed, don't move it.
void GatewaySim::tickWritten() {
    if (!tickWrittenAt_) tickWrittenAt_ = unixMicros();
}

// Gives up the list's share of the session. The object lives on while a caller's copy of the list
// or a running operation still holds it.
void GatewaySim::remove(Session* s) {
    std::erase_if(sessions_, [&](const auto& p) { return p.get() == s; });
}

std::string GatewaySim::status() const {
    size_t subs = 0, depth = 0, messages = 0;
    for (const auto& s : sessions_) {
        subs += s->subscriptions();
        depth += s->depthSubscriptions();
        messages += s->messagesReceived();
    }
    return fmt::format("ok sessions={} subscriptions={} depth={} listening={} messages={}",
                       sessions_.size(), subs, depth, listening_ ? 1 : 0, messages);
}

asio::awaitable<void> GatewaySim::acceptLoop() {
    while (listening_) {
        auto [ec, socket] = co_await acceptor_.async_accept(tuple_awaitable);
        if (ec) co_return;  // closed: refused for a while, or stopped
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        // The list shares ownership of the session, which is added before it starts so that
        // answers sent from then on can reach it.
        auto session = std::make_shared<Session>(std::move(socket), *this);
        sessions_.push_back(session);
        session->start();
    }
}

// The world steps once per interval. Its quotes go out spread over the interval,
// the instruments of a stream interleaved rather than in one burst: the interval
// is cut into slots of a millisecond and a session's k-th subscription goes out
// in slot k mod slots, the first one at the step. The timer wakes only for slots
// in use.
asio::awaitable<void> GatewaySim::feedLoop() {
    const auto slot = std::chrono::milliseconds(1);
    // An interval of 250 ms gives 250 slots. The lower bound of 1 covers intervals shorter than a
    // millisecond, where a count of 0 would break the modulo.
    const size_t slots = std::max<size_t>(1, options_.tickInterval / slot);
    using Clock = std::chrono::steady_clock;
    auto next = Clock::now() + options_.tickInterval;
    while (!stopped_) {
        feedTimer_.expires_at(next);
        auto [ec] = co_await feedTimer_.async_wait(tuple_awaitable);
        if (ec || stopped_) co_return;
        const auto stepped = Clock::now();
        // The order matters: orders are matched against the new quotes, and fills are reported
        // before the sessions send those quotes out.
        world_.step();
        orders_.step();
        size_t used = 0;
        auto all = sessions_;
        // Each session sends its slot 0 now and answers how many slots it needs; the largest
        // answer sets how long the loop below runs. If one needs 3 and another 5, the timer wakes
        // for slots 1 to 4.
        for (auto& s : all) used = std::max(used, s->onFeedStep(slots));
        // The next step comes an interval after this one's work, whatever the slots take.
        next = Clock::now() + options_.tickInterval;
        for (size_t k = 1; k < used; ++k) {
            // Counted from the step itself and not from the previous slot, so small delays don't
            // add up.
            feedTimer_.expires_at(stepped + k * slot);
            auto [slotEc] = co_await feedTimer_.async_wait(tuple_awaitable);
            if (slotEc || stopped_) co_return;
            // Copied again after each wait, since sessions may have come or gone meanwhile. This
            // also lets go of those that have left.
            all = sessions_;
            for (auto& s : all) s->onFeedSlot(k, slots);
        }
    }
}

asio::awaitable<void> GatewaySim::pnlLoop() {
    while (!stopped_) {
        // Set again after the sessions have done their work, so the period is a second plus that
        // work.
        pnlTimer_.expires_after(std::chrono::seconds(1));
        auto [ec] = co_await pnlTimer_.async_wait(tuple_awaitable);
        if (ec || stopped_) co_return;
        auto all = sessions_;
        for (auto& s : all) s->onPnlTimer();
    }
}

asio::awaitable<void> GatewaySim::controlLoop() {
    while (!stopped_) {
        auto [ec, socket] = co_await control_.async_accept(tuple_awaitable);
        if (ec) co_return;
        // Each control connection gets its own coroutine, so an idle one doesn't keep others from
        // being served.
        asio::co_spawn(ex_, controlSession(std::move(socket)), logFailure);
    }
}

asio::awaitable<void> GatewaySim::controlSession(tcp::socket socket) {
    // The limit also bounds a command: a line that reaches 4096 bytes without a newline makes the
    // read fail, which ends the connection.
    asio::streambuf buf(4096);
    for (;;) {
        auto [ec, n] = co_await asio::async_read_until(socket, buf, '\n', tuple_awaitable);
        if (ec) co_return;
        // The read may have taken in more than one line. Just the first n bytes, up to the
        // newline, are used and consumed; the rest stays for the next round.
        std::string line(asio::buffers_begin(buf.data()), asio::buffers_begin(buf.data()) + n);
        buf.consume(n);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        std::string answer = command(line) + "\n";
        co_await asio::async_write(socket, asio::buffer(answer), tuple_awaitable);
        // Tested after the write, so the client that sent quit still gets its answer before the
        // connection closes.
        if (stopped_) co_return;
    }
}

const Instrument* GatewaySim::stockOf(const std::string& symbol) const {
    for (const Instrument& i : world_.instruments())
        if (i.details.contract.symbol == symbol && i.details.contract.secType == "STK") return &i;
    return nullptr;
}

// Takes "SYMBOL:KIND", a plain stock symbol, or a local symbol with its spaces removed, tried in
// that order. The spaces have to go because commands are split into words at spaces. With a colon
// there is no fallback to the other forms.
const Instrument* GatewaySim::instrumentNamed(const std::string& name) const {
    if (auto colon = name.find(':'); colon != std::string::npos) {
        const std::string symbol = name.substr(0, colon), kind = name.substr(colon + 1);
        for (const Instrument& i : world_.instruments())
            if (i.details.contract.symbol == symbol && i.details.contract.secType == kind)
                return &i;
        return nullptr;
    }
    if (const Instrument* stock = stockOf(name)) return stock;
    for (const Instrument& i : world_.instruments()) {
        std::string local = i.details.contract.localSymbol;
        std::erase(local, ' ');
        if (local == name) return &i;
    }
    return nullptr;
}

// Carries out one control line and answers one line that starts with "ok" or "error". Words beyond
// those a command reads are ignored.
std::string GatewaySim::command(const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "drop") {
        size_t n = sessions_.size();
        dropAll();
        return fmt::format("ok dropped={}", n);
    }
    if (verb == "freeze" || verb == "thaw") {
        // Sets a flag and no more; the sessions stay connected and the world and the orders keep
        // stepping.
        frozen_ = verb == "freeze";
        return fmt::format("ok sessions={}", sessions_.size());
    }
    if (verb == "placed") {
        int64_t orderId = 0;
        if (!(in >> orderId)) return "error usage: placed <orderId>";
        // An id never placed answers 0 and not an error, unlike the arrived command, so a test can
        // assert that nothing came in.
        return fmt::format("ok {}", orders_.placements(orderId));
    }
    if (verb == "refuse") {
        long ms = 0;
        if (!(in >> ms) || ms < 0) return "error usage: refuse <milliseconds>";
        refuseFor(std::chrono::milliseconds(ms));
        return "ok";
    }
    if (verb == "accept") {
        // Binding throws if the port has been taken meanwhile. Catching it here turns that into an
        // answer and keeps the control connection open.
        try {
            listen();
        } catch (const std::exception& e) {
            return fmt::format("error {}", e.what());
        }
        return "ok";
    }
    if (verb == "status") return status();
    if (verb == "manual") {
        std::string on;
        in >> on;
        if (on != "on" && on != "off") return "error usage: manual on|off";
        orders_.setManual(on == "on");
        return "ok";
    }
    if (verb == "fill") {
        int64_t orderId = 0;
        std::string qty;
        double price = 0;
        if (!(in >> orderId >> qty)) return "error usage: fill <orderId> <qty> [price]";
        broker::Decimal q;
        // Zero, negative and NaN quantities are refused here, so a fill that is reported as "ok"
        // has a positive amount requested.
        if (!broker::Decimal::tryParse(qty, q) || q.isNaN() || q.sign() <= 0) {
            return "error bad quantity '" + qty + "'";
        }
        std::optional<double> at;
        // Without a price `at` stays empty, and fillNow() takes the market price held to the
        // order's limit.
        if (in >> price) at = price;
        return orders_.fillNow(orderId, q, at) ? "ok" : "error no working order " + qty;
    }
    if (verb == "burst") {
        int n = 0;
        std::string symbol = "AAPL";
        int clientId = 0;
        if (!(in >> n) || n <= 0 || n > 100000)
            return "error usage: burst <n> [symbol] [clientId]";
        in >> symbol >> clientId;
        // Words left out of the command keep the defaults set above, because reading at the end of
        // the line fails without touching the variable.
        const Instrument* i = instrumentNamed(symbol);
        if (!i) return "error unknown instrument '" + symbol + "'";
        int done = orders_.burst(clientId, i->details.contract.conId, n, world_.account());
        return fmt::format("ok filled={}", done);
    }
    if (verb == "executions") {
        std::string symbol;
        in >> symbol;
        broker::ExecutionFilter all;
        size_t count = 0;
        double net = 0;
        // net is bought minus sold shares: a burst of six, four buys and two sales, adds 6 to the
        // count and 2 to the net. Each leg of a bag counts as an execution of its own.
        for (const SimExecution* e : orders_.executions(all)) {
            if (!symbol.empty() && e->contract.symbol != symbol) continue;
            ++count;
            double q = e->execution.shares.toDouble();
            net += e->execution.side == "BOT" ? q : -q;
        }
        return fmt::format("ok count={} net={}", count, net);
    }
    if (verb == "order") {
        int64_t orderId = 0;
        if (!(in >> orderId)) return "error usage: order <orderId>";
        const SimOrder* o = orders_.byId(orderId);
        if (!o) return fmt::format("error no order {}", orderId);
        const broker::Order& r = o->order;
        // Unset values read "none" so that no field of the answer is left empty for whoever splits
        // it at spaces.
        auto price = [](const broker::Decimal& d) {
            return d.isNaN() ? std::string("none") : d.toString();
        };
        std::string type = r.orderType;  // one word: "STP LMT" reads STP_LMT
        std::replace(type.begin(), type.end(), ' ', '_');
        return fmt::format(
            "ok status={} action={} qty={} type={} lmt={} aux={} tif={} outsideRth={} algo={}",
            o->status, r.action, r.totalQuantity.toString(), type, price(r.lmtPrice),
            price(r.auxPrice), r.tif.empty() ? "none" : r.tif, r.outsideRth ? 1 : 0,
            r.algoStrategy.empty() ? "none" : r.algoStrategy);
    }
    if (verb == "inactive") {
        int64_t orderId = 0;
        if (!(in >> orderId)) return "error usage: inactive <orderId>";
        return orders_.makeInactive(orderId) ? "ok"
                                             : fmt::format("error no working order {}", orderId);
    }
    if (verb == "latecommissions") {
        std::string word;
        in >> word;
        if (word == "off") {
            lateCommissions_.reset();
            return "ok";
        }
        // Starting from -1 lets a missing word, a word that isn't a number and a negative number
        // all end in the same usage error.
        long ms = -1;
        try {
            ms = std::stol(word);
        } catch (const std::exception&) {
        }
        if (ms < 0) return "error usage: latecommissions <ms>|off";
        lateCommissions_ = std::chrono::milliseconds(ms);
        return "ok";
    }
    if (verb == "reject") {
        int code = 0;
        // The code must be positive because the book uses 0 for "no rejection planned".
        if (!(in >> code) || code <= 0) return "error usage: reject <code>";
        orders_.rejectNext(code);
        return "ok";
    }
    if (verb == "quote") {
        std::string symbol;
        double price = 0;
        if (!(in >> symbol >> price) || !(price > 0)) return "error usage: quote <symbol> <price>";
        // Changes the price without sending anything itself; the tick command below does the same
        // and also sends at once.
        return world_.setPrice(symbol, price) ? "ok" : "error no stock or future " + symbol;
    }
    if (verb == "arrived") {
        int64_t orderId = 0;
        if (!(in >> orderId)) return "error usage: arrived <orderId>";
        auto at = orders_.arrival(orderId);
        return at ? fmt::format("ok {}", *at) : fmt::format("error no order {}", orderId);
    }
    if (verb == "tick") {
        std::string symbol;
        double price = 0;
        if (!(in >> symbol >> price) || !(price > 0)) return "error usage: tick <symbol> <price>";
        if (!world_.setPrice(symbol, price)) return "error no stock or future " + symbol;
        const Instrument* i = instrumentNamed(symbol);
        // Cleared before the sends, so that the time the ticked command answers belongs to this
        // tick and not to an earlier one.
        tickWrittenAt_.reset();
        size_t n = 0;
        auto all = sessions_;
        for (auto& s : all) n += s->sendTicksNow(i);
        return fmt::format("ok subscriptions={}", n);
    }
    if (verb == "ticked") {
        // An error until a write has been recorded, so a caller can ask repeatedly until the time
        // appears.
        return tickWrittenAt_ ? fmt::format("ok {}", *tickWrittenAt_) : "error not written";
    }
    if (verb == "arrivals") {
        int64_t after = 0;
        if (!(in >> after)) return "error usage: arrivals <unix microseconds>";
        std::string out = "ok";
        // Each order is one word, the id and its first arrival in microseconds joined by "@". With
        // no later orders the answer is a bare "ok".
        for (auto [id, at] : orders_.arrivalsAfter(after)) out += fmt::format(" {}@{}", id, at);
        return out;
    }
    if (verb == "pin") {
        std::string prefix;
        double bid = 0, ask = 0, delta = 0;
        if (!(in >> prefix >> bid >> ask)) return "error usage: pin <prefix> <bid> <ask> [delta]";
        std::optional<double> d;
        // A delta left out is passed on as absent, not as 0, so the two can be told apart.
        if (in >> delta) d = delta;
        size_t n = world_.pin(prefix, bid, ask, d);
        return n ? fmt::format("ok pinned={}", n) : "error no option " + prefix;
    }
    if (verb == "quit") {
        // Ends the loops and the client sessions, but this control connection stays open long
        // enough to send the answer.
        stop();
        return "ok";
    }
    return "error unknown command '" + verb + "'";
}

}  // namespace kx::sim
