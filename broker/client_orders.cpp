// The client's order requests: place, modify, cancel, what-if, executions,
// historical bars and market depth, and the trades and fills they keep.

#include <algorithm>

#include <fmt/ranges.h>
#include <boost/asio/use_awaitable.hpp>

#include "broker/client_impl.hpp"
#include "broker/msg/executions.hpp"
#include "broker/msg/market.hpp"
#include "broker/msg/orders.hpp"
#include "util/log.hpp"

namespace kx::broker {

namespace asio = boost::asio;

// The id decides what happens: 0 asks for a new one, and an id already held under this client
// makes the call a modification of that trade. With client id 7, placing order 12 again finds the
// key {7, 12} and changes the trade in place, so earlier holders of the pointer see the new
// fields. A trade that is already done throws, and so does a full send queue, in both cases before
// anything has been recorded.
std::shared_ptr<Trade> Client::placeOrder(const Contract& contract, const Order& asked,
                                          const std::function<void()>& sent) {
    auto& m = *impl_;
    m.requireConnected(SendClass::Order);
    const int64_t orderId = asked.orderId == 0 ? m.newId() : asked.orderId;
    const int clientId = m.options.clientId;
    auto now = std::chrono::system_clock::now();
    auto key = std::pair{clientId, orderId};
    std::shared_ptr<Trade> trade;
    if (auto it = m.orders.byOrderId.find(key); it != m.orders.byOrderId.end()) {
        trade = it->second;
    }
    // Placed again under its id, a done order would be a second order the broker
    // refuses ("Duplicate order id"), not a change.
    if (trade && trade->isDone())
        throw OrderDoneError(fmt::format("Order {} is {}: it can no longer be changed", orderId,
                                         trade->orderStatus.status));
    const bool modify = trade != nullptr;
    // Queued before anything is recorded: an order that cannot be queued leaves no
    // trade behind. A new order still queued when the connection closes ends
    // unsent; a change, undone. The client id is not on the wire, so the caller's
    // order is encoded as it is.
    Impl::OrderFrame frame;
    frame.kind = modify ? Impl::OrderFrame::Kind::Modify : Impl::OrderFrame::Kind::Place;
    frame.orderId = orderId;
    // The order as it stands now is kept in the frame, and must be copied before the trade takes
    // the new fields. endUnsentOrders puts it back if the change never leaves the queue.
    if (modify) frame.before = trade->order;
    if (!m.sendOrderFrame(
            msg::PlaceOrderRef{.orderId = orderId, .contract = contract, .order = asked},
            std::move(frame)))
        throw SendQueueFullError(fmt::format("Broker send queue full; order {} not sent", orderId));
    Order order = asked;
    order.orderId = orderId;
    order.clientId = clientId;
    // The caller's order may not carry the permanent id the broker gave, so it is copied over from
    // the trade. The contract and the status stay as they were; only the order is replaced.
    if (modify) {
        // A modification: same order id, the new fields.
        order.permId = trade->order.permId;
        trade->order = std::move(order);
        trade->log.push_back({.time = now,
                              .status = trade->orderStatus.status,
                              .message = "Modify",
                              .errorCode = 0});
        // Runs once the change is on the trade, so the callback can already look the order up in
        // its new form. The same holds for a new order below.
        if (sent) sent();
        util::log::info("placeOrder: Modify order {}", orderId);
    } else {
        trade = std::make_shared<Trade>();
        trade->contract = contract;
        trade->order = std::move(order);
        const Order& o = trade->order;
        trade->orderStatus.orderId = orderId;
        trade->orderStatus.clientId = clientId;
        trade->orderStatus.status = "PendingSubmit";
        trade->orderStatus.remaining = o.totalQuantity;
        trade->log.push_back(
            {.time = now, .status = "PendingSubmit", .message = "", .errorCode = 0});
        // Both indexes get the same pointer: byOrderId serves lookups for changes, cancels and
        // incoming messages, while the list keeps the order of arrival.
        m.orders.byOrderId[key] = trade;
        m.orders.all.push_back(trade);
        if (sent) sent();
        util::log::info("placeOrder: New order {} {} {} {} on {}", orderId, o.action,
                        o.totalQuantity, o.orderType, contract);
    }
    return trade;
}

// The status is set first because noteOnTrade copies the trade's current status into the log entry
// and then hands the trade to the event handlers.
void Client::Impl::endTrade(Trade& trade, const std::string& why) {
    trade.orderStatus.status = "Cancelled";
    noteOnTrade(trade, why);
}

// Logs under the status the trade has at that moment, so a caller that also changes the status or
// the order must do so before the call. Handlers run inside it, on the trade's own event first and
// then on the client's.
void Client::Impl::noteOnTrade(Trade& trade, const std::string& why) {
    trade.log.push_back({.time = std::chrono::system_clock::now(),
                         .status = trade.orderStatus.status,
                         .message = why,
                         .errorCode = 0});
    util::log::warning("Order {} {} {} {} on {}: {}", trade.order.orderId, trade.order.action,
                       trade.order.totalQuantity, trade.order.orderType, trade.contract, why);
    trade.statusEvent.emit(trade);
    self.orderStatusEvent.emit(trade);
}

// Puts the trades back in line with what the broker really received. New orders that never left
// are ended, unsent changes and cancels are reverted, and last the chains of the ended orders are
// ended too.
void Client::Impl::endUnsentOrders() {
    using Kind = OrderFrame::Kind;
    static const std::string why = std::string(NOT_SENT) + "the broker connection closed";
    static const std::string changeWhy = "Change not sent: the broker connection closed";
    static const std::string cancelWhy = "Cancel not sent: the broker connection closed";
    // A moved-from container is valid but its content is not specified, hence the explicit clear.
    // Both member collections are emptied before noteOnTrade runs any handler.
    auto tags = std::move(unsentFrames);
    unsentFrames.clear();
    // Every frame of the closed connection was written or is among `tags`.
    std::vector<OrderFrame> frames;
    for (int64_t tag : tags) {
        // The binary search relies on orderFrames being sorted by rising tag. A tag without a
        // frame, such as that of a message sent without one, is skipped.
        auto it = std::lower_bound(orderFrames.begin(), orderFrames.end(), tag,
                                   [](const OrderFrame& f, int64_t t) { return f.tag < t; });
        if (it != orderFrames.end() && it->tag == tag) frames.push_back(std::move(*it));
    }
    orderFrames.clear();
    // Looks under this client's own id only, which is enough because placeOrder and cancelOrder
    // attach frames just to this client's orders.
    auto live = [&](int64_t id) -> std::shared_ptr<Trade> {
        auto it = orders.byOrderId.find({options.clientId, id});
        return it == orders.byOrderId.end() ? nullptr : it->second;
    };

    // New orders first: a change of one that never arrived is nothing to undo.
    std::set<int64_t> neverSent;
    std::vector<std::shared_ptr<Trade>> ended;
    for (const auto& f : frames) {
        if (f.kind != Kind::Place) continue;
        // Recorded even if the trade is gone or done, so the second pass skips later changes and
        // cancels of the same order.
        neverSent.insert(f.orderId);
        auto trade = live(f.orderId);
        if (!trade || trade->isDone()) continue;
        endTrade(*trade, why);
        ended.push_back(trade);
    }
    // The first unwritten change of each kind holds what the broker has.
    std::set<std::pair<Kind, int64_t>> undone;
    for (const auto& f : frames) {
        if (f.kind == Kind::Place || neverSent.count(f.orderId)) continue;
        // Take an order of 100 changed to 200 and then to 300, both unsent. The first frame holds
        // 100 and the second 200, so only the first is applied and the trade returns to 100. Kind
        // is part of the key, so a change and a cancel of one order are each undone.
        if (!undone.insert({f.kind, f.orderId}).second) continue;
        auto trade = live(f.orderId);
        if (!trade) continue;
        if (f.kind == Kind::Modify) {
            if (trade->isDone()) continue;
            // The broker may have given the permanent id after the frame took its copy, and
            // restoring the old order would then wipe it. A known id is therefore carried across.
            const int64_t permId = trade->order.permId;
            trade->order = f.before;
            if (permId != 0) trade->order.permId = permId;
            noteOnTrade(*trade, changeWhy);
        } else if (trade->orderStatus.status == f.statusAfter) {
            trade->orderStatus.status = f.statusBefore;
            noteOnTrade(*trade, cancelWhy);
        }
    }
    // Left to the end so that each unsent order is already done by now. endChainOf takes the
    // members that are not done as written to the broker, and would otherwise count unsent
    // siblings among them.
    for (const auto& trade : ended) endChainOf(*trade);
}

// Collects the whole family of an order through the parent ids. With 11 and 12 as children of 10,
// starting from 12 climbs to 10 and returns 10, 11, 12. An order without relatives gives a chain
// of one, and one that is not indexed by its id may give an empty chain.
std::vector<std::shared_ptr<Trade>> Client::Impl::chainOf(const Trade& trade) const {
    const int clientId = trade.orderStatus.clientId;
    auto known = [&](int64_t orderId) -> std::shared_ptr<Trade> {
        if (orderId == 0) return nullptr;
        auto it = orders.byOrderId.find({clientId, orderId});
        return it == orders.byOrderId.end() ? nullptr : it->second;
    };
    // Up to the root (bounded: parent ids may form a loop), then down through
    // the children, parents before their children.
    int64_t root = trade.order.orderId;
    // Ends at the first order whose parent is 0 or not held here. With a loop such as 5 and 6
    // naming each other, it stops after as many steps as there are orders, and the walk down still
    // finds both.
    for (size_t up = 0; up < orders.byOrderId.size(); ++up) {
        auto at = known(root);
        auto parent = at ? known(at->order.parentId) : nullptr;
        if (!parent) break;
        root = parent->order.orderId;
    }
    std::vector<std::shared_ptr<Trade>> chain;
    if (auto first = known(root)) chain.push_back(first);
    // Indexed on purpose: the vector grows while it is walked, and push_back may move its storage,
    // which would break iterators and a range loop.
    for (size_t at = 0; at < chain.size(); ++at) {
        const int64_t parentId = chain[at]->order.orderId;
        for (const auto& t : orders.all) {
            // Order ids are told apart per client, so a parent id matches only among orders of the
            // same client.
            if (t->order.parentId != parentId || t->orderStatus.clientId != clientId) continue;
            // Keeps each trade in the chain once, which also ends the walk when parent ids form a
            // loop.
            if (std::find(chain.begin(), chain.end(), t) == chain.end()) chain.push_back(t);
        }
    }
    return chain;
}

// If 12 was the unsent last child of 10 and 11, both of them are marked cancelled here and their
// ids go to chainCancels for the broker. When a second unsent order belongs to the same chain, its
// call finds the members done and returns without another error line.
void Client::Impl::endChainOf(const Trade& unsent) {
    // A list of its own, taken before endTrade runs handlers, so the loop does not depend on the
    // client's order list staying unchanged.
    const auto chain = chainOf(unsent);
    if (chain.size() < 2) return;
    const int64_t missing = unsent.order.orderId;
    const std::string why =
        fmt::format("{}order {} of its chain did not reach the broker", NOT_SENT, missing);
    std::vector<int64_t> all, atBroker;
    for (const auto& t : chain) {
        all.push_back(t->order.orderId);
        if (t->isDone()) continue;
        // Written, and held until the order that never came: nothing may release it.
        chainCancels.insert(t->order.orderId);
        atBroker.push_back(t->order.orderId);
        endTrade(*t, why);
    }
    if (atBroker.empty()) return;
    util::log::error(
        "Order chain {} on {} ended: order {} was not sent before the broker connection "
        "closed; order(s) {} are cancelled at the broker once connected again",
        fmt::join(all, ", "), unsent.contract, missing, fmt::join(atBroker, ", "));
}

// The ids stay in the set after sending. They leave it when the broker reports the order done or
// answers that it no longer holds it, so a cancel lost with another connection can be sent again.
void Client::Impl::sendChainCancels() {
    for (int64_t id : chainCancels) {
        util::log::info("Order {}: cancelling it at the broker, its chain was not sent whole", id);
        send(msg::CancelOrder{.orderId = id, .manualOrderCancelTime = ""});
    }
}

// The cancel is queued first and the trade changed afterwards, so a full queue throws with the
// status untouched. A done trade is returned unchanged, and for an unknown id the result is null,
// though the cancel has gone out in both cases.
std::shared_ptr<Trade> Client::cancelOrder(const Order& order) {
    auto& m = *impl_;
    m.requireConnected(SendClass::Order);
    if (order.orderId == 0) {
        // A completed order the broker lists without an id: there is nothing to cancel.
        util::log::error("cancelOrder: an order without an order id cannot be cancelled");
        return nullptr;
    }
    // A client id of 0 stands for this connection's own: order 12 with client id 0, on a
    // connection with client id 7, is looked up as {7, 12}.
    int clientId = order.orderId != 0 && order.clientId == 0 ? m.options.clientId : order.clientId;
    auto it = m.orders.byOrderId.find({clientId, order.orderId});
    std::shared_ptr<Trade> trade = it == m.orders.byOrderId.end() ? nullptr : it->second;
    const bool live = trade && !trade->isDone();
    std::string next;
    if (live) {
        const auto& status = trade->orderStatus.status;
        // Held children and inactive orders end at once.
        bool never = (status == "PendingSubmit" && !trade->order.transmit) || status == "Inactive";
        next = never ? "Cancelled" : "PendingCancel";
    }
    // A cancel of a live trade still queued when the connection closes is undone.
    Impl::OrderFrame frame;
    frame.kind = Impl::OrderFrame::Kind::Cancel;
    frame.orderId = order.orderId;
    if (live) {
        // Both statuses travel with the frame. The first is what to return to, the second lets
        // endUnsentOrders see whether anything has changed the trade since.
        frame.statusBefore = trade->orderStatus.status;
        frame.statusAfter = next;
    }
    const msg::CancelOrder cancel{.orderId = order.orderId, .manualOrderCancelTime = ""};
    // Only a live trade of this client gets a tracked frame, since endUnsentOrders looks trades up
    // under this client's id and has nothing to undo for the others.
    if (!(live && clientId == m.options.clientId ? m.sendOrderFrame(cancel, std::move(frame))
                                                 : m.send(cancel)))
        throw SendQueueFullError(
            fmt::format("Broker send queue full; cancel of order {} not sent", order.orderId));
    if (!trade) {
        util::log::error("cancelOrder: Unknown orderId {}", order.orderId);
        return nullptr;
    }
    if (live) {
        trade->orderStatus.status = next;
        trade->log.push_back({.time = std::chrono::system_clock::now(),
                              .status = next,
                              .message = "",
                              .errorCode = 0});
        util::log::info("cancelOrder: order {} now {}", order.orderId, next);
        cancelOrderEvent.emit(*trade);
        trade->statusEvent.emit(*trade);
        orderStatusEvent.emit(*trade);
    }
    return trade;
}

// Contract and order are taken by value because the coroutine outlives the call expression and
// references could dangle while it waits. The answer is set by the open-order branch of
// dispatchOrders. A refusal gives an empty optional, a timeout throws.
asio::awaitable<std::optional<OrderState>> Client::whatIfOrder(Contract contract, Order order,
                                                               std::optional<Millis> timeout) {
    auto& m = *impl_;
    m.requireConnected(SendClass::Order);
    order.whatIf = true;
    // Always a fresh id, even if the caller's order has one, so the preview cannot be taken for a
    // change of a real order.
    order.orderId = m.newId();
    order.clientId = m.options.clientId;
    auto p = std::make_shared<Pending<OrderState>>(m.ex);
    p->contract = contract;
        m.sendRequest(order.orderId, p, msg::PlaceOrder{.orderId = order.orderId, .contract = contract, .order = order},
           m.deadlineOf(m.limit(timeout)));
    std::optional<OrderState> answer;
    try {
        answer = co_await p->wait(m.limit(timeout), "what-if order");
    } catch (const RequestError& e) {
        util::log::warning("whatIfOrder: no answer for {}: {}", contract, e.what());
    } catch (const TimeoutError&) {
        // With the request gone, a late answer finds nothing pending and dispatchOrders drops it.
        m.requests.erase(order.orderId);
        throw;
    }
    co_return answer;
}

std::vector<std::shared_ptr<Trade>> Client::trades() const {
    // The list is a copy but the trades are shared, so they go on changing as messages arrive.
    return impl_->orders.all;
}

std::vector<std::shared_ptr<Trade>> Client::openTrades() const {
    std::vector<std::shared_ptr<Trade>> out;
    for (const auto& t : impl_->orders.all) {
        // A trade the broker has listed as completed is left out even when its status is
        // "Inactive", which the next test would let through.
        if (impl_->orders.completed.count(t.get())) continue;
        if (!t->isDone() || t->orderStatus.status == "Inactive") out.push_back(t);
    }
    return out;
}

std::vector<Fill> Client::fills() const {
    std::vector<Fill> out;
    // fillOrder gives the order of arrival, which the lookup by execution id does not promise.
    // Each id in it must have an entry in fills, or at() throws; dispatchOrders adds both
    // together.
    for (const auto& id : impl_->orders.fillOrder) out.push_back(impl_->orders.fills.at(id));
    return out;
}

bool Client::knowsExecution(const std::string& execId) const {
    return impl_->orders.fills.count(execId) > 0;
}

std::vector<Execution> Client::executions() const {
    std::vector<Execution> out;
    for (const auto& id : impl_->orders.fillOrder) {
        out.push_back(impl_->orders.fills.at(id).execution);
    }
    return out;
}

// Each execution row adds a fill to the pending result and the end message completes it. Fills
// already known are part of the answer too, though they are not recorded twice.
asio::awaitable<std::vector<Fill>> Client::reqExecutions(ExecutionFilter filter,
                                                         std::optional<Millis> timeout) {
    auto& m = *impl_;
    m.requireConnected();
    auto p = std::make_shared<Pending<std::vector<Fill>>>(m.ex);
    int64_t id = m.newId();
        m.sendRequest(id, p, msg::ReqExecutions{.reqId = id, .filter = filter}, m.deadlineOf(m.limit(timeout)));
    try {
        auto fills = co_await p->wait(m.limit(timeout), "executions");
        // Commission reports that arrived with the answer.
        for (auto& f : fills) {
            // The answer holds copies made when each row arrived, while a commission report
            // updates the stored fill. Without this step, the copies would keep the report as it
            // stood at that time.
            if (auto it = m.orders.fills.find(f.execution.execId); it != m.orders.fills.end()) {
                f.commissionReport = it->second.commissionReport;
            }
        }
        co_return fills;
    } catch (const TimeoutError&) {
        // Rows that come in after this are handled like those that belong to no request.
        m.requests.erase(id);
        throw;
    }
}

// Both an error and a timeout end in an empty list and a warning in the log, so an empty result
// does not by itself mean that there were no bars. A missing connection still throws.
asio::awaitable<std::vector<BarData>> Client::reqHistoricalData(
    Contract contract, std::string endDateTime, std::string durationStr, std::string barSizeSetting,
    std::string whatToShow, bool useRTH, int formatDate, std::optional<Millis> timeout) {
    auto& m = *impl_;
    m.requireConnected();
    auto p = std::make_shared<Pending<std::vector<BarData>>>(m.ex);
    p->contract = contract;
    int64_t id = m.newId();
        m.sendRequest(id, p, msg::ReqHistoricalData{.reqId = id,
                                  .contract = contract,
                                  .endDateTime = endDateTime,
                                  .barSizeSetting = barSizeSetting,
                                  .durationStr = durationStr,
                                  .useRTH = useRTH,
                                  .whatToShow = whatToShow,
                                  .formatDate = formatDate,
                                  .keepUpToDate = false,
                                  .chartOptions = ""},
           m.deadlineOf(m.limit(timeout)));
    try {
        co_return co_await p->wait(m.limit(timeout), "historical data");
    } catch (const RequestError& e) {
        util::log::warning("reqHistoricalData: no bars for {}: {}", contract, e.what());
    } catch (const TimeoutError&) {
        m.requests.erase(id);
        // Giving up locally does not stop the broker's work on the query, so it is told as well.
        m.send(msg::CancelHistoricalData{.reqId = id});
        util::log::warning("reqHistoricalData: timed out for {}", contract);
    }
    co_return std::vector<BarData>{};
}

// One subscription per contract: a second call returns the ticker already in use and sends
// nothing, so its numRows and isSmartDepth have no effect until cancelMktDepth is called.
std::shared_ptr<Ticker> Client::reqMktDepth(const Contract& contract, int numRows,
                                            bool isSmartDepth) {
    auto& m = *impl_;
    m.requireConnected(SendClass::Bulk);
    if (auto it = m.orders.depthReqIdByContract.find(contract);
        it != m.orders.depthReqIdByContract.end()) {
        return m.orders.depthByReqId.at(it->second);
    }
    // The depth books live on the contract's ticker when it has one.
    auto t = ticker(contract);
    if (!t) {
        t = std::make_shared<Ticker>();
        t->contract = contract;
    }
    // Rows arrive as edits by position, so the books have to start empty; rows left from an
    // earlier subscription would shift the new ones.
    t->domBids.clear();
    t->domAsks.clear();
    int64_t id = m.newId();
    // Two maps, one for incoming rows by request id and one for callers by contract. They must
    // change together, because the early return above uses at() on the first with an id from the
    // second.
    m.orders.depthByReqId[id] = t;
    m.orders.depthReqIdByContract[contract] = id;
    m.send(msg::ReqMktDepth{.reqId = id,
                            .contract = contract,
                            .numRows = numRows,
                            .isSmartDepth = isSmartDepth,
                            .mktDepthOptions = ""});
    return t;
}

bool Client::cancelMktDepth(const Contract& contract, bool isSmartDepth) {
    auto& m = *impl_;
    auto it = m.orders.depthReqIdByContract.find(contract);
    if (it == m.orders.depthReqIdByContract.end()) {
        util::log::error("cancelMktDepth: No reqId found for contract {}", contract);
        return false;
    }
    m.send(msg::CancelMktDepth{.reqId = it->second, .isSmartDepth = isSmartDepth});
    // This erase reads the id through the iterator, so it has to come before the iterator's own
    // entry is removed.
    m.orders.depthByReqId.erase(it->second);
    m.orders.depthReqIdByContract.erase(it);
    return true;
}

}  // namespace kx::broker
