#pragma once
// The client's inner state, shared by its source files (not for other users).

#include <deque>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>

#include "broker/client.hpp"
#include "broker/codec.hpp"
#include "broker/connection.hpp"
#include "broker/msg/events.hpp"
#include "broker/msg/market.hpp"
#include "broker/msg/orders.hpp"
#include "broker/msg/requests.hpp"
#include "broker/pending.hpp"
#include "broker/ticker_slots.hpp"
#include "broker/trade_state.hpp"
#include "util/log.hpp"

namespace kx::broker {

struct Client::Impl {
    using Clock = std::chrono::steady_clock;
    Impl(Client& owner, boost::asio::any_io_executor ex) : self(owner), ex(std::move(ex)) {}

    Client& self;
    boost::asio::any_io_executor ex;
    std::unique_ptr<Connection> conn;
    std::string closeText;  // the text of the last close
    ConnectOptions options;
    int serverVersion = MAX_CLIENT_VERSION;
    bool ready = false;      // nextValidId and managedAccounts arrived
    bool connected = false;  // ready and start-up fetch done
    bool gotNextId = false;
    bool gotAccounts = false;
    std::shared_ptr<Pending<Unit>> readyWaiter;
    std::vector<std::string> accounts;
    int64_t nextId = 1;
    Millis requestTimeout{0};

    // Requests by request id, and those the gateway answers without one.
    std::unordered_map<int64_t, std::shared_ptr<PendingBase>> requests;
    std::multimap<int, std::shared_ptr<Pending<std::vector<PriceIncrement>>>> marketRules;
    std::deque<std::shared_ptr<Pending<int64_t>>> currentTimeWaiters;
    std::deque<std::shared_ptr<Pending<int64_t>>> idWaiters;
    std::vector<std::shared_ptr<Pending<std::vector<Position>>>> positionWaiters;
    std::multimap<std::string, std::shared_ptr<Pending<Unit>>> downloadWaiters;  // by account
    std::vector<std::shared_ptr<Pending<Unit>>> openOrderEndWaiters;
    std::vector<std::shared_ptr<Pending<Unit>>> completedOrderEndWaiters;

    // Market data.
    // Changed only through setTickerSlot, eraseTickerSlot and clearTickerSlots.
    TickerSlots tickerByReqId;
    // The slot of the latest tick's request id (a gateway sends a ticker's ticks
    // together); reset whenever tickerByReqId changes (slots may move).
    int64_t lastTickReqId = 0;
    TickerSlot* lastTickSlot = nullptr;
    TickerSlot* tickerSlot(int64_t reqId) {
        if (lastTickSlot && reqId == lastTickReqId) return lastTickSlot;
        TickerSlot* slot = tickerByReqId.find(reqId);
        if (!slot) return nullptr;
        lastTickReqId = reqId;
        return lastTickSlot = slot;
    }
    void setTickerSlot(int64_t reqId, std::shared_ptr<Ticker> ticker) {
        tickerByReqId.set(reqId, {std::move(ticker), false});
        lastTickSlot = nullptr;
    }
    // The slot of a subscribed id (std::out_of_range when there is none).
    const TickerSlot& tickerSlotOf(int64_t reqId) const {
        const TickerSlot* slot = tickerByReqId.find(reqId);
        if (!slot) throw std::out_of_range("no ticker for request id " + std::to_string(reqId));
        return *slot;
    }
    void eraseTickerSlot(int64_t reqId) {
        tickerByReqId.erase(reqId);
        lastTickSlot = nullptr;
    }
    void clearTickerSlots() {
        tickerByReqId.clear();
        lastTickSlot = nullptr;
    }
    std::unordered_map<Contract, int64_t> reqIdByContract;
    std::vector<std::shared_ptr<Ticker>> batch;  // changed since the last batch ended
    std::vector<int64_t> batchIds;
    // Changed tickers not yet reported, the latest reads' first; a ticker stays
    // listed once (its slot's flag) until its event.
    struct Waiting {
        int64_t reqId = 0;  // 0: a depth ticker, without a slot
        std::shared_ptr<Ticker> ticker;
    };
    std::deque<Waiting> waiting;
    std::vector<std::shared_ptr<Ticker>> spareBatch;  // storage handed back by the last event
    std::vector<Waiting> freshWaiting;  // flushBatch's storage for the latest reads' tickers

    // Account state, keyed (account, tag, currency, modelCode).
    using ValueKey = std::tuple<std::string, std::string, std::string, std::string>;
    std::map<ValueKey, AccountValue> accountValues;
    std::map<ValueKey, AccountValue> summary;
    int64_t summaryReqId = 0;
    std::map<std::string, std::map<int64_t, PortfolioItem>> portfolio;
    std::map<std::string, std::map<int64_t, Position>> positions;
    std::unordered_map<int64_t, std::shared_ptr<PnL>> pnlByReqId;
    std::unordered_map<int64_t, std::shared_ptr<PnLSingle>> pnlSingleByReqId;
    std::vector<NewsBulletin> bulletins;

    // Trades, fills and depth books (client_orders*.cpp).
    TradeState orders;

    // Orders, cancels and modifications go first, market data last.
    template <class M>
    static constexpr SendClass sendClassOf() {
        if constexpr (std::is_same_v<M, msg::PlaceOrder> || std::is_same_v<M, msg::PlaceOrderRef> ||
                      std::is_same_v<M, msg::CancelOrder>)
            return SendClass::Order;
        else if constexpr (std::is_same_v<M, msg::ReqMktData> ||
                           std::is_same_v<M, msg::CancelMktData> ||
                           std::is_same_v<M, msg::ReqMarketDataType> ||
                           std::is_same_v<M, msg::ReqMktDepth> ||
                           std::is_same_v<M, msg::CancelMktDepth> ||
                           std::is_same_v<M, msg::ReqPnLSingle> ||
                           std::is_same_v<M, msg::CancelPnLSingle>)
            return SendClass::Bulk;
        else
            return SendClass::Request;
    }
    // Queues `m`; a frame still queued at `deadline` is dropped unsent. A full queue
    // drops it with a warning (requests check for room first: requireConnected).
    // A non-zero `tag` is collected in unsentFrames when the connection closes
    // before the frame is written. False when nothing was queued.
    template <class M>
    bool send(const M& m, Clock::time_point deadline = Clock::time_point::max(), int64_t tag = 0) {
        if (!conn || !conn->isOpen()) return false;
        if (!conn->send(encode(m, serverVersion), sendClassOf<M>(), deadline, tag)) {
            util::log::warning("Broker send queue full: message {} dropped", M::ID);
            return false;
        }
        return true;
    }
    // send() under `key` (a subscription's request id), which Connection::hurry finds
    // while the frame waits.
    template <class M>
    bool sendKeyed(const M& m, int64_t key) {
        if (!conn || !conn->isOpen()) return false;
        if (!conn->sendKeyed(encode(m, serverVersion), sendClassOf<M>(), key)) {
            util::log::warning("Broker send queue full: message {} dropped", M::ID);
            return false;
        }
        return true;
    }
    // Sends request `m` and registers `p` for its answer under `id`. The answer is
    // read on this thread, so registering after the send misses nothing, and a
    // message that cannot be encoded leaves nothing waiting.
    template <class M>
    void sendRequest(int64_t id, std::shared_ptr<PendingBase> p, const M& m,
                     Clock::time_point deadline = Clock::time_point::max()) {
        send(m, deadline);
        requests[id] = std::move(p);
    }
    // The deadline of a request with time limit `t` (none for zero).
    Clock::time_point deadlineOf(Millis t) const {
        return t.count() > 0 ? Clock::now() + t : Clock::time_point::max();
    }
    // Throws ConnectionError when not connected, SendQueueFullError when the queue
    // of `cls` cannot take `frames` more.
    void requireConnected(SendClass cls = SendClass::Request, size_t frames = 1) const;
    Millis limit(std::optional<Millis> t) const { return t ? *t : requestTimeout; }
    int64_t newId() { return nextId++; }

    // Read side (client_ticks.cpp): the tick messages first, then dispatch().
    void handle(std::string_view payload);
    // The other messages; false for a message id this layer does not handle (skipped whole).
    bool dispatch(int id, FieldReader& r);
    void endRequest(int64_t reqId);
    void onError(const msg::ErrMsg& e);
    void onClosed(const std::string& reason);
    void markChanged(int64_t reqId, TickerSlot& slot);
    // One pending-tickers event for at most `most` waiting tickers; true when
    // some are left for the next.
    bool flushBatch(size_t most = SIZE_MAX);
    void checkReady();
    void resetSessionState();
    void failAll(const std::string& why);
    // Order, execution, history and depth messages; false for other ids.
    bool dispatchOrders(int id, FieldReader& r);
    // An error about an order or a depth book; true when it must end the
    // what-if or history request of that id even though it is a warning.
    bool onOrderError(const msg::ErrMsg& e);
    void onOrdersClosed();
    // What one queued order frame does to its trade, kept to undo it when the
    // frame is never written.
    struct OrderFrame {
        enum class Kind { Place, Modify, Cancel };
        int64_t tag = 0;
        Kind kind = Kind::Place;
        int64_t orderId = 0;
        Order before;              // Modify: the order as it was before the change
        std::string statusBefore;  // Cancel: the status before the cancel, and after it
        std::string statusAfter;
    };
    // The order frames that may still be queued, oldest first (tags ascending):
    // unwritten frames are the newest, never more than the queue holds.
    std::deque<OrderFrame> orderFrames;
    int64_t lastTag = 0;
    // Queues the order frame `m` doing `frame` to its trade; false when nothing was queued.
    template <class M>
    bool sendOrderFrame(const M& m, OrderFrame frame) {
        frame.tag = ++lastTag;
        if (!send(m, Clock::time_point::max(), frame.tag)) return false;
        orderFrames.push_back(std::move(frame));
        while (orderFrames.size() > conn->queued()) orderFrames.pop_front();
        return true;
    }
    // Tags of the order frames still queued when the connection closed; their
    // new orders end unsent and their changes are undone by onClosed.
    std::vector<int64_t> unsentFrames;
    void endUnsentOrders();
    // A log entry at the trade's status and a warning with `why`, and its status
    // events (an unwritten change undone, a trade ended).
    void noteOnTrade(Trade& trade, const std::string& why);
    // Ends a live trade of this client: status Cancelled, noted with `why`.
    void endTrade(Trade& trade, const std::string& why);
    // Every trade of this client linked to `trade` through parent ids (itself too):
    // a bracket's entry and exits, a ladder's steps and their exits.
    std::vector<std::shared_ptr<Trade>> chainOf(const Trade& trade) const;
    // Ends the live orders of the chain of `unsent`, which was never sent: the
    // ones already written wait for it at the broker and are cancelled there.
    void endChainOf(const Trade& unsent);
    // Orders at the broker whose chain was cut by a close (by order id): cancelled
    // on every connect until the broker reports them done or unknown.
    std::set<int64_t> chainCancels;
    void sendChainCancels();
    // A kept trade's end, learned from the start-up fetch of completed orders.
    void endedWhileAway(Trade& trade, const msg::CompletedOrder& m);
};

}  // namespace kx::broker
