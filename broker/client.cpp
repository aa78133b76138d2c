/*
 * Runs one API session with the broker and reports its ticker changes. The public methods forward
 * to an Impl, which holds the connection, the account records, the ticker slots and the tables of
 * waiters. connect() opens the socket, starts the API, can fetch the start-up state, and only then
 * marks the client connected. From then on the connection calls back: a message goes to handle(),
 * the end of a read to flushBatch(), which emits the changed tickers, and a close to onClosed(),
 * which fails what still waits and empties the session's tables.
 */
#include "broker/client.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "broker/client_impl.hpp"
#include "broker/msg/requests.hpp"
#include "broker/ticker_update.hpp"
#include "util/log.hpp"

namespace kx::broker {

namespace asio = boost::asio;

namespace {
// A read that changed many tickers reports them in events of at most this many.
// What an event starts (a fired order and each of its steps) runs between events,
// so an event is kept to the work of a few tickers.
constexpr size_t TICKERS_PER_EVENT = 2;
}  // namespace

// The adjacent literals join into one string with nothing put between them, so each line but the
// last must end in its own comma.
const char* const ACCOUNT_SUMMARY_TAGS =
    "AccountType,NetLiquidation,TotalCashValue,SettledCash,AccruedCash,BuyingPower,"
    "EquityWithLoanValue,PreviousDayEquityWithLoanValue,GrossPositionValue,RegTEquity,"
    "RegTMargin,SMA,InitMarginReq,MaintMarginReq,AvailableFunds,ExcessLiquidity,Cushion,"
    "FullInitMarginReq,FullMaintMarginReq,FullAvailableFunds,FullExcessLiquidity,"
    "LookAheadNextChange,LookAheadInitMarginReq,LookAheadMaintMarginReq,"
    "LookAheadAvailableFunds,LookAheadExcessLiquidity,HighestSeverity,DayTradesRemaining,"
    "DayTradesRemainingT+1,DayTradesRemainingT+2,DayTradesRemainingT+3,"
    "DayTradesRemainingT+4,Leverage,$LEDGER:ALL";

// Each code listed here also passes isWarningCode (1102 by name, the others by its range), so a
// caller that tells the two apart has to ask this one first.
bool isNoticeCode(int code) {
    switch (code) {
        case 1102:
        case 2104:
        case 2106:
        case 2107:
        case 2108:
        case 2119:
        case 2152:
        case 2158:
            return true;
        default:
            return false;
    }
}

bool isWarningCode(int code) {
    // The range is half open: 2100 to 2199 pass here, while 2200 falls through to the list and is
    // refused.
    if (code >= 2100 && code < 2200) return true;
    switch (code) {
        case 105:
        case 110:
        case 165:
        case 321:
        case 329:
        case 399:
        case 404:
        case 434:
        case 492:
        case 1102:
        case 10167:
            return true;
        default:
            return false;
    }
}

// Impl gets a reference to this client and emits events through it, so the client has to stay at
// its address.
Client::Client(asio::any_io_executor ex) : impl_(std::make_unique<Impl>(*this, std::move(ex))) {}

Client::~Client() {
    // No events from a client being destroyed.
    impl_->conn.reset();
}

// Tests `ready`, not `connected`: requests already pass while connect() is still in its start-up
// fetch and isConnected() says false. No session and a full send queue throw different types, so a
// caller can tell them apart.
void Client::Impl::requireConnected(SendClass cls, size_t frames) const {
    if (!conn || !conn->isOpen() || !ready) throw ConnectionError("Not connected");
    if (!conn->hasRoom(cls, frames))
        throw SendQueueFullError(fmt::format(
            "Broker send queue full ({} messages waiting to be sent at 45 a second); request "
            "not sent",
            conn->queued()));
}

// The options are taken by value because the coroutine reads them after suspending, when a
// caller's temporary could be gone.
asio::awaitable<void> Client::connect(ConnectOptions options) {
    auto& m = *impl_;
    if (m.conn && m.conn->isOpen()) throw ConnectionError("Already connected");
    m.options = options;
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    // The waits share one deadline. With a limit of 4000 ms and 1500 ms spent on opening, the API
    // start has 2500 ms left, and the fetch what remains after that.
    auto left = [&] {
        auto d = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
        // A zero limit means "none" to a waiter: keep at least one millisecond.
        return std::max(d, Millis(1));
    };
    // Done here as well as on close because onClosed() does not itself clear the account values,
    // portfolio and positions, which would otherwise mix with the new session's.
    m.resetSessionState();
    m.conn = std::make_unique<Connection>(m.ex);
    util::log::info("Connecting to {}:{} with clientId {}...", options.host, options.port,
                    options.clientId);
    try {
        co_await m.conn->open(options.host, options.port, options.timeout);
        m.serverVersion = m.conn->serverVersion();
        util::log::info("Connected: server version {}, connection time {}", m.serverVersion,
                        m.conn->connectionTime());
        Impl* impl = &m;
        m.conn->start({.frame = [impl](std::string_view p) { impl->handle(p); },
                       .batchEnd = [impl] { return impl->flushBatch(TICKERS_PER_EVENT); },
                       .closed = [impl](const std::string& why) { impl->onClosed(why); },
                       .unsent =
                           [impl](const std::vector<int64_t>& tags) {
                               impl->unsentFrames.insert(impl->unsentFrames.end(), tags.begin(),
                                                         tags.end());
                           },
                       .idle =
                           [impl] {
                               util::log::debug("Quiet broker: asking for its time");
                               impl->send(msg::ReqCurrentTime{});
                           }},
                      {.idle = options.idle, .answer = options.idleAnswer});
        // Set before StartApi goes out, since checkReady() completes the waiter only if it exists
        // when the last of the two awaited messages arrives.
        m.readyWaiter = std::make_shared<Pending<Unit>>(m.ex);
        m.send(msg::StartApi{.clientId = options.clientId, .optionalCapabilities = ""});
        co_await m.readyWaiter->wait(left(), "API start");
        m.readyWaiter.reset();
        util::log::info("API connection ready");
        // Before the start-up fetch lists them as open.
        m.sendChainCancels();

        if (options.fetchStartup) {
            // The requests are all sent before the first wait, so the fetch takes about as long as
            // its slowest answer, not the sum. An answer may therefore complete its Pending before
            // anyone waits on it.
            std::vector<std::shared_ptr<Pending<Unit>>> ends;
            auto positions = std::make_shared<Pending<std::vector<Position>>>(m.ex);
            m.positionWaiters.push_back(positions);
            m.send(msg::ReqPositions{});
            // The broker lets only client id 0 take over orders entered by hand, so other ids skip
            // this request, as does a read-only session.
            if (options.clientId == 0 && !options.readonly) {
                m.send(msg::ReqAutoOpenOrders{.autoBind = true});
            }
            auto openEnd = std::make_shared<Pending<Unit>>(m.ex);
            m.openOrderEndWaiters.push_back(openEnd);
            m.send(msg::ReqOpenOrders{});
            auto completedEnd = std::make_shared<Pending<Unit>>(m.ex);
            m.completedOrderEndWaiters.push_back(completedEnd);
            m.send(msg::ReqCompletedOrders{.apiOnly = false});
            // The account list is known by now, because the API does not count as ready without
            // it. An empty option means the first managed account.
            std::string account = options.account.empty() && !m.accounts.empty()
                                      ? m.accounts.front()
                                      : options.account;
            auto download = std::make_shared<Pending<Unit>>(m.ex);
            m.downloadWaiters.emplace(account, download);
            m.send(msg::ReqAcctData{.subscribe = true, .account = account});
            ends = {openEnd, completedEnd, download};
            // One request for each managed account, each under its own id: with two accounts
            // `ends` holds five waiters. Positions are waited for separately, as their Pending
            // carries a different type.
            for (const auto& acct : m.accounts) {
                auto multi = std::make_shared<Pending<Unit>>(m.ex);
                int64_t id = m.newId();
                                m.sendRequest(id, multi, msg::ReqAccountUpdatesMulti{
                    .reqId = id, .account = acct, .modelCode = "", .ledgerAndNLV = false});
                ends.push_back(multi);
            }
            co_await positions->wait(left(), "positions");
            for (auto& e : ends) co_await e->wait(left(), "start-up fetch");
        }
    } catch (const std::exception& e) {
        std::string why = e.what();
        // Close comes before reset because onClosed() still reads the connection's host and
        // counters. `connected` is not yet set, so a failed connect throws and emits no
        // disconnectedEvent.
        if (m.conn) m.conn->close("connect failed");
        m.conn.reset();
        m.ready = m.connected = false;
        m.failAll("connect failed");
        util::log::error("API connection failed: {}", why);
        // A ConnectionError is rethrown as it is, keeping its derived type; other standard
        // exceptions, such as a failed wait, are wrapped so that callers need to catch one type.
        if (dynamic_cast<const ConnectionError*>(&e)) throw;
        throw ConnectionError(why);
    }
    // Set before the event, so that its handlers find isConnected() true.
    m.connected = true;
    connectedEvent.emit();
}

std::optional<std::string> Client::disconnect() {
    auto& m = *impl_;
    if (!m.conn || !m.conn->isOpen()) return std::nullopt;
    // onClosed() runs inside close() and leaves its summary in closeText. Clearing it first keeps
    // an earlier session's text from being returned.
    m.closeText.clear();
    m.conn->close("disconnect requested");
    return m.closeText;
}

bool Client::isConnected() const {
    return impl_->connected && impl_->conn && impl_->conn->isOpen();
}
int Client::serverVersion() const {
    return impl_->serverVersion;
}
const std::string& Client::connectionTime() const {
    // The method returns a reference, so the empty answer needs an object that outlives the call.
    static const std::string none;
    return impl_->conn ? impl_->conn->connectionTime() : none;
}
int Client::clientId() const {
    return impl_->options.clientId;
}
const std::vector<std::string>& Client::managedAccounts() const {
    return impl_->accounts;
}
int64_t Client::getReqId() {
    return impl_->newId();
}
int64_t Client::peekReqId() const {
    return impl_->nextId;
}
void Client::setRequestTimeout(Millis timeout) {
    impl_->requestTimeout = timeout;
}
Millis Client::requestTimeout() const {
    return impl_->requestTimeout;
}

// Takes the same path as a message read from the connection; the event for the tickers it changes
// comes from endBatch().
void Client::feed(std::string_view payload) {
    impl_->handle(payload);
}
void Client::endBatch() {
    impl_->flushBatch();
}
bool Client::endBatch(size_t most) {
    return impl_->flushBatch(most);
}

// Leaves the waiters alone, since failAll() ends those. `batch` and `batchIds` must be cleared
// together: flushBatch() matches them by order.
void Client::Impl::resetSessionState() {
    ready = connected = gotNextId = gotAccounts = false;
    accounts.clear();
    accountValues.clear();
    summary.clear();
    summaryReqId = 0;
    portfolio.clear();
    positions.clear();
    clearTickerSlots();
    reqIdByContract.clear();
    pnlByReqId.clear();
    pnlSingleByReqId.clear();
    bulletins.clear();
    batch.clear();
    batchIds.clear();
    waiting.clear();
}

// Each table is walked while its waiters are failed and cleared afterwards, so failing a waiter
// must not add to or remove from that table.
void Client::Impl::failAll(const std::string& why) {
    auto error = std::make_exception_ptr(ConnectionError(why));
    auto fail = [&](auto& p) { p->fail(error); };
    for (auto& [id, p] : requests) fail(p);
    requests.clear();
    for (auto& [id, p] : marketRules) fail(p);
    marketRules.clear();
    for (auto& p : currentTimeWaiters) fail(p);
    currentTimeWaiters.clear();
    for (auto& p : idWaiters) fail(p);
    idWaiters.clear();
    for (auto& p : positionWaiters) fail(p);
    positionWaiters.clear();
    for (auto& [a, p] : downloadWaiters) fail(p);
    downloadWaiters.clear();
    for (auto& p : openOrderEndWaiters) fail(p);
    openOrderEndWaiters.clear();
    for (auto& p : completedOrderEndWaiters) fail(p);
    completedOrderEndWaiters.clear();
    if (readyWaiter) fail(readyWaiter);
}

void Client::Impl::onClosed(const std::string& reason) {
    // Remembered before the flags drop. They drop first, so that whatever failAll() wakes already
    // sees the session as closed.
    bool wasConnected = connected;
    ready = connected = false;
    const auto& st = conn->stats();
    auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - st.openedAt);
    std::string text = fmt::format(
        "Disconnected from {}:{} ({}): {} bytes in {} messages sent, {} bytes in {} messages "
        "received, session of {:.1f} s",
        conn->host(), conn->port(), reason, st.bytesSent, st.messagesSent, st.bytesReceived,
        st.messagesReceived, secs.count());
    util::log::info("{}", text);
    closeText = text;
    failAll("Connection lost: " + reason);
    endUnsentOrders();
    onOrdersClosed();
    // Subscriptions end with the session; tickers held by callers stay valid.
    clearTickerSlots();
    reqIdByContract.clear();
    pnlByReqId.clear();
    pnlSingleByReqId.clear();
    summaryReqId = 0;
    batch.clear();
    batchIds.clear();
    waiting.clear();
    // Last, when the tables are already empty, and only for a session whose connect() had
    // finished.
    if (wasConnected) self.disconnectedEvent.emit(text);
}

void Client::Impl::checkReady() {
    // The two messages may come in either order; the `ready` test lets this happen once a session.
    if (!ready && gotNextId && gotAccounts) {
        ready = true;
        if (readyWaiter) readyWaiter->complete();
    }
}

// Emits one event and returns true while more wait. With `most` 2 and A to E freshly changed, the
// first event takes A and B from the front and E from the back, and the next takes C and D. If X
// changes before that next call, it takes X and D, leaving C. SIZE_MAX takes everything at once.
bool Client::Impl::flushBatch(size_t most) {
    // The tickers changed since the last event go first, in an event of their own
    // when bounded: they hold the newest ticks. One still waiting from before
    // keeps its place and carries them too.
    size_t fresh = batch.size();
    if (!batch.empty()) {
        std::vector<Waiting>& latest = freshWaiting;
        size_t next = 0;  // batchIds lists the slotted tickers of batch in order
        // Pairs tickers with request ids in one pass. With batch A, B, C and ids 7 (A) and 9 (C),
        // A gets 7, B gets 0 because it has no slot, and C gets 9. If 7 was cancelled it is
        // skipped, and A gets 0.
        for (auto& t : batch) {
            int64_t id = 0;
            while (next < batchIds.size()) {
                const TickerSlot* slot = tickerByReqId.find(batchIds[next]);
                if (!slot) {
                    ++next;  // cancelled meanwhile
                    continue;
                }
                if (slot->ticker == t) id = batchIds[next++];
                break;
            }
            latest.push_back({id, std::move(t)});
        }
        batch.clear();
        batchIds.clear();
        waiting.insert(waiting.begin(), std::make_move_iterator(latest.begin()),
                       std::make_move_iterator(latest.end()));
        latest.clear();
    }
    if (waiting.empty()) return false;
    auto now = std::chrono::system_clock::now();
    double ts = std::chrono::duration<double>(now.time_since_epoch()).count();
    std::vector<std::shared_ptr<Ticker>> changed;
    // Borrows the spare storage for this event. A flush started from inside a handler finds the
    // spare empty and fills its own vector, leaving this one untouched.
    changed.swap(spareBatch);
    auto take = [&](Waiting w) {
        // Cleared first: a slot may subscribe or cancel while handling the event,
        // and what changes meanwhile goes into a later batch.
        if (w.reqId != 0)
            if (TickerSlot* slot = tickerByReqId.find(w.reqId)) slot->inBatch = false;
        w.ticker->time = now;
        w.ticker->timestamp = ts;
        changed.push_back(std::move(w.ticker));
    };
    size_t n = std::min(most, waiting.size());
    // Older tickers do not fill up a bounded event that has fresh ones; they move on through the
    // single place taken from the back.
    if (most != SIZE_MAX && fresh > 0) n = std::min(n, fresh);
    for (; n > 0; --n) {
        take(std::move(waiting.front()));
        waiting.pop_front();
    }
    // The longest waiting goes along too: however fast changes arrive, every
    // ticker has its event within as many events as there are tickers waiting.
    if (!waiting.empty()) {
        take(std::move(waiting.back()));
        waiting.pop_back();
    }
    self.pendingTickersEvent.emit(changed);
    // Hand the storage back, so that batches stop allocating once they reach their size.
    changed.clear();
    // Keeps the larger of the two, as a nested flush may have handed back its own storage
    // meanwhile.
    if (spareBatch.capacity() < changed.capacity()) spareBatch.swap(changed);
    // `batch` counts too: handlers may have changed tickers during the emit.
    return !waiting.empty() || !batch.empty();
}

}  // namespace kx::broker
