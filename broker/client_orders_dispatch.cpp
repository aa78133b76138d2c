// The client's read side for orders: open orders, order status, executions
// and commissions to the trades they change; what-if answers, bars and depth.

#include <algorithm>
#include <cstdio>
#include <sstream>

#include <date/tz.h>

#include "broker/client_impl.hpp"
#include "broker/msg/executions.hpp"
#include "broker/msg/market.hpp"
#include "broker/msg/orders.hpp"
#include "util/log.hpp"

namespace kx::broker {

namespace {

// "20250101 10:00:00 US/Eastern" (older gateways: "20250101  10:00:00", local
// time of the gateway, read as UTC).
TimePoint parseExecTime(const std::string& text) {
    // Reading by words makes one or two spaces between day and clock equal, and leaves zone empty
    // when there is none.
    std::istringstream in(text);
    std::string day, clock, zone;
    in >> day >> clock >> zone;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    // The length is checked because sscanf would also accept a shorter day, such as "202511" with
    // one-digit parts. Text that does not parse gives the current time instead of an error.
    if (day.size() != 8 || std::sscanf(day.c_str(), "%4d%2d%2d", &y, &mo, &d) != 3 ||
        std::sscanf(clock.c_str(), "%d:%d:%d", &h, &mi, &sec) != 3) {
        return std::chrono::system_clock::now();
    }
    auto ymd = date::year(y) / mo / d;
    date::local_seconds local{date::local_days(ymd).time_since_epoch() + std::chrono::hours(h) +
                              std::chrono::minutes(mi) + std::chrono::seconds(sec)};
    if (!zone.empty()) {
        try {
            // "20250101 10:00:00 US/Eastern" is five hours behind UTC in January, so the result is
            // 15:00 UTC.
            return date::make_zoned(zone, local).get_sys_time();
        } catch (const std::exception&) {
            util::log::debug("Execution time zone '{}' unknown", zone);
        }
    }
    // Reached without a zone or when the conversion threw. The clock reading is then taken as UTC,
    // so 10:00:00 stays 10:00.
    return TimePoint(local.time_since_epoch());
}

// Decides whether listeners hear of a status message. The permanent id, last fill price and cap
// price are not compared, so a change in those alone is stored without an event.
bool sameStatus(const OrderStatus& a, const OrderStatus& b) {
    return a.status == b.status && a.filled == b.filled && a.remaining == b.remaining &&
           a.avgFillPrice == b.avgFillPrice && a.whyHeld == b.whyHeld;
}

// Insert, update or delete one row of a depth book side.
void applyDepth(std::vector<DOMLevel>& side, int position, int operation, DOMLevel level) {
    // Rows are addressed by position, 0 being the first, and a negative one is ignored before the
    // cast would turn it into a huge index.
    if (position < 0) return;
    auto at = static_cast<size_t>(position);
    switch (operation) {
        case 0:
            // A position past the end is clamped to an append: with three rows, an insert at 5
            // lands at index 3. Later rows move down by one.
            side.insert(side.begin() + static_cast<std::ptrdiff_t>(std::min(at, side.size())),
                        level);
            break;
        case 1:
            // An update just past the end adds the row, and one further out is dropped, since it
            // would leave a gap. With three rows, position 3 appends and position 5 does nothing.
            if (at < side.size()) {
                side[at] = level;
            } else if (at == side.size()) {
                side.push_back(level);
            }
            break;
        case 2:
            // Rows below move up by one, so later messages count positions in the shortened book.
            if (at < side.size()) side.erase(side.begin() + static_cast<std::ptrdiff_t>(at));
            break;
        default:
            break;
    }
}

}  // namespace

// Returns true when the message id is one of those handled here, even if the content was then
// ignored, and false for other ids, whose fields are left unread.
bool Client::Impl::dispatchOrders(int id, FieldReader& r) {
    namespace in = msg::in;
    auto now = std::chrono::system_clock::now();
    // The pair of client and order id is tried first, then the permanent id, which also finds
    // orders that have no order id. Zero means not given for either one, so two orders without ids
    // are never matched to each other.
    auto find = [&](int clientId, int64_t orderId, int64_t permId) -> std::shared_ptr<Trade> {
        if (orderId != 0) {
            if (auto it = orders.byOrderId.find({clientId, orderId}); it != orders.byOrderId.end())
                return it->second;
        }
        if (permId != 0) {
            if (auto it = orders.byPermId.find(permId); it != orders.byPermId.end())
                return it->second;
        }
        return nullptr;
    };
    switch (id) {
        case in::OPEN_ORDER: {
            auto m = decode<msg::OpenOrder>(r);
            const Order& o = m.order;
            // A preview comes back as an open order. It must leave here before the code below,
            // which would record it as a real trade.
            if (o.whatIf) {
                // A gateway may first answer with unknown margins; wait for the real ones.
                auto p = std::dynamic_pointer_cast<Pending<OrderState>>(
                    requests.count(o.orderId) ? requests[o.orderId] : nullptr);
                if (p && m.state.initMarginChange.rfind("1.7976931348623157", 0) != 0) {
                    // The result is set before complete() lets the waiting coroutine go on, and p
                    // keeps the request alive after its entry is erased.
                    p->result = m.state;
                    requests.erase(o.orderId);
                    p->complete();
                }
                return true;
            }
            // Keeps nextId above the order ids seen here: with nextId at 40, an open order 57
            // raises it to 58. A new order given a used id would be taken for a change of the old
            // one.
            if (o.orderId >= nextId) nextId = o.orderId + 1;
            auto trade = find(o.clientId, o.orderId, o.permId);
            if (trade) {
                // Only the order and a missing permanent id are taken over. The status of a known
                // trade is left to the order status messages.
                trade->order = o;
                if (trade->orderStatus.permId == 0) trade->orderStatus.permId = o.permId;
            } else {
                // An order not placed through this object, for instance one from an earlier
                // session or another client. The trade starts with the status in the message and
                // the full quantity as remaining.
                trade = std::make_shared<Trade>();
                trade->contract = m.contract;
                trade->order = o;
                trade->orderStatus.orderId = o.orderId;
                trade->orderStatus.clientId = o.clientId;
                trade->orderStatus.permId = o.permId;
                trade->orderStatus.status = m.state.status;
                trade->orderStatus.remaining = o.totalQuantity;
                trade->log.push_back(
                    {.time = now, .status = m.state.status, .message = "", .errorCode = 0});
                orders.all.push_back(trade);
                if (o.orderId != 0) orders.byOrderId[{o.clientId, o.orderId}] = trade;
            }
            // Known trades are indexed here as well, because placeOrder has no permanent id yet
            // when it records them.
            if (o.permId != 0) orders.byPermId[o.permId] = trade;
            if (!m.state.warningText.empty()) {
                util::log::warning("Order {}: {}", o.orderId, m.state.warningText);
            }
            self.openOrderEvent.emit(*trade);
            return true;
        }
        case in::COMPLETED_ORDER: {
            auto m = decode<msg::CompletedOrder>(r);
            // The order id is passed as 0 on purpose, so the match rests on the permanent id
            // alone.
            if (auto known = find(m.order.clientId, 0, m.order.permId)) {
                // A trade kept from an earlier session that ended while the client
                // was away: this is the one message that tells.
                orders.completed.insert(known.get());
                if (!known->isDone()) endedWhileAway(*known, m);
                return true;
            }
            auto trade = std::make_shared<Trade>();
            trade->contract = m.contract;
            trade->order = m.order;
            trade->orderStatus.permId = m.order.permId;
            trade->orderStatus.status = m.state.status;
            // A quantity that is not a number means none was given, and the default of the new
            // trade then stays.
            if (!m.order.filledQuantity.isNaN()) trade->orderStatus.filled = m.order.filledQuantity;
            trade->log.push_back({.time = now,
                                  .status = m.state.status,
                                  .message = m.state.completedStatus,
                                  .errorCode = 0});
            orders.all.push_back(trade);
            orders.completed.insert(trade.get());
            if (m.order.permId != 0) orders.byPermId[m.order.permId] = trade;
            return true;
        }
        case in::ORDER_BOUND: {
            int64_t permId = 0, orderId = 0;
            int clientId = 0;
            // The fields have to be read in the order they come on the wire: permanent id, client
            // id, order id.
            r.i(permId);
            r.i(clientId);
            r.i(orderId);
            // The order gets its client and order id only now, so the permanent id is the one way
            // to find it. Once indexed below, it can be found, changed and cancelled by order id.
            if (auto trade = find(0, 0, permId)) {
                trade->order.clientId = trade->orderStatus.clientId = clientId;
                trade->order.orderId = trade->orderStatus.orderId = orderId;
                orders.byOrderId[{clientId, orderId}] = trade;
            }
            return true;
        }
        case in::ORDER_STATUS: {
            auto m = decode<msg::OrderStatusMsg>(r);
            auto& s = m.status;
            auto trade = find(s.clientId, s.orderId, s.permId);
            if (!trade) {
                util::log::debug("orderStatus: No order found for orderId {} and clientId {}",
                                 s.orderId, s.clientId);
                return true;
            }
            // The new status is built on a copy, so it can be compared with the old one and fields
            // the message does not carry are kept. A permanent id of 0 does not overwrite a known
            // one.
            OrderStatus next = trade->orderStatus;
            next.status = s.status;
            next.filled = s.filled;
            next.remaining = s.remaining;
            next.avgFillPrice = s.avgFillPrice;
            next.permId = s.permId ? s.permId : next.permId;
            next.parentId = s.parentId;
            next.lastFillPrice = s.lastFillPrice;
            next.clientId = s.clientId;
            next.whyHeld = s.whyHeld;
            next.mktCapPrice = s.mktCapPrice;
            if (s.permId != 0) {
                trade->order.permId = s.permId;
                orders.byPermId[s.permId] = trade;
            }
            // Both comparisons need the old status and so must be made before it is replaced.
            const bool same = sameStatus(next, trade->orderStatus);
            const bool statusChanged = next.status != trade->orderStatus.status;
            trade->orderStatus = next;
            // Has to come before the return for an unchanged status. endTrade has already set
            // "Cancelled" locally, so the broker's confirmation may look like a repeat, and the id
            // would then stay in chainCancels and be cancelled again.
            if (trade->isDone() && s.clientId == options.clientId) chainCancels.erase(s.orderId);
            if (same) return true;
            // A partial fill from 40 to 70 under the same status sends both events but adds no log
            // entry.
            if (statusChanged) {
                trade->log.push_back(
                    {.time = now, .status = s.status, .message = "", .errorCode = 0});
            }
            trade->statusEvent.emit(*trade);
            self.orderStatusEvent.emit(*trade);
            return true;
        }
        case in::EXECUTION_DATA: {
            auto m = decode<msg::ExecutionData>(r);
            Execution& e = m.execution;
            e.time = parseExecTime(m.time);
            // A row with a negative request id, or an id no longer pending, answers no request and
            // is treated as news.
            auto pending =
                m.reqId >= 0 && requests.count(m.reqId)
                    ? std::dynamic_pointer_cast<Pending<std::vector<Fill>>>(requests[m.reqId])
                    : nullptr;
            bool known = orders.fills.count(e.execId) > 0;
            // A repeated execution takes the commission already stored, so the answer to a request
            // does not lose it.
            Fill fill{.contract = m.contract,
                      .execution = e,
                      .commissionReport =
                          known ? orders.fills[e.execId].commissionReport : CommissionReport{},
                      .time = e.time};
            if (pending) pending->result.push_back(fill);
            // A known execution goes into the answer and no further, so a repeated fetch neither
            // doubles the trade's fills nor raises events again.
            if (known) return true;
            // The map and the order list grow together, which fills() and executions() depend on.
            // This happens before the trade is looked up, so fills of orders not held here are
            // kept too.
            orders.fills[e.execId] = fill;
            orders.fillOrder.push_back(e.execId);
            auto trade = find(e.clientId, e.orderId, e.permId);
            if (!trade) return true;
            trade->fills.push_back(fill);
            trade->log.push_back({.time = e.time,
                                  .status = trade->orderStatus.status,
                                  .message = fmt::format("Fill {}@{}", e.shares, e.price),
                                  .errorCode = 0});
            // Events are for live fills only. Rows that answer reqExecutions reach the caller
            // through its result.
            if (!pending) {
                trade->statusEvent.emit(*trade);
                self.execDetailsEvent.emit(*trade, fill);
            }
            return true;
        }
        case in::EXECUTION_DATA_END:
            // No more rows follow, so the request is ended with the fills gathered so far, which
            // may be none.
            endRequest(decode<msg::ExecutionDataEnd>(r).reqId);
            return true;
        case in::COMMISSION_REPORT: {
            auto m = decode<msg::CommissionReportMsg>(r);
            CommissionReport& c = m.report;
            // Values marked as unset become 0, so that handlers can add them up without a check of
            // their own.
            if (isUnset(c.realizedPNL)) c.realizedPNL = 0;
            if (isUnset(c.yield)) c.yield = 0;
            // Reports are matched by execution id, so the execution must have been recorded first.
            // A report without one is logged and goes no further.
            auto it = orders.fills.find(c.execId);
            if (it == orders.fills.end()) {
                util::log::debug("commissionReport: No execution found for {}", c.execId);
                return true;
            }
            // A reference to the stored fill, not a copy: reqExecutions and later repeats of the
            // execution read the report from there.
            Fill& fill = it->second;
            fill.commissionReport = c;
            const Execution& e = fill.execution;
            auto trade = find(e.clientId, e.orderId, e.permId);
            if (!trade) {
                // An execution of an order this connection does not hold (another
                // client's, or one that ended before it connected): the report still
                // reaches the application, with a trade made from the fill.
                Trade standIn;
                standIn.contract = fill.contract;
                standIn.order.orderId = standIn.orderStatus.orderId = e.orderId;
                standIn.order.clientId = standIn.orderStatus.clientId = e.clientId;
                standIn.order.permId = standIn.orderStatus.permId = e.permId;
                standIn.fills.push_back(fill);
                self.commissionReportEvent.emit(standIn, fill, c);
                return true;
            }
            // The trade holds its own copies of the fills, so the report has to be written there
            // as well.
            for (auto& f : trade->fills) {
                if (f.execution.execId == c.execId) f.commissionReport = c;
            }
            self.commissionReportEvent.emit(*trade, fill, c);
            return true;
        }
        case in::HISTORICAL_DATA: {
            auto m = decode<msg::HistoricalData>(r);
            if (auto it = requests.find(m.reqId); it != requests.end()) {
                // The cast is null when the id belongs to another kind of request. The bars are
                // then dropped, but the request is ended all the same.
                if (auto p = std::dynamic_pointer_cast<Pending<std::vector<BarData>>>(it->second)) {
                    p->result = std::move(m.bars);
                }
            }
            endRequest(m.reqId);
            return true;
        }
        case in::MARKET_DEPTH:
        case in::MARKET_DEPTH_L2: {
            msg::MarketDepthL2 m;
            // The plain depth message is turned into the fuller form, without a market maker, so
            // one path below serves both.
            if (id == in::MARKET_DEPTH) {
                auto d = decode<msg::MarketDepth>(r);
                m = {.reqId = d.reqId,
                     .position = d.position,
                     .marketMaker = "",
                     .operation = d.operation,
                     .side = d.side,
                     .price = d.price,
                     .size = d.size,
                     .isSmartDepth = false};
            } else {
                m = decode<msg::MarketDepthL2>(r);
            }
            auto it = orders.depthByReqId.find(m.reqId);
            // Rows may still arrive after cancelMktDepth has removed the subscription; they are
            // dropped here.
            if (it == orders.depthByReqId.end()) return true;
            auto& t = it->second;
            // Side 1 is the bids, and other values go to the asks.
            applyDepth(m.side == 1 ? t->domBids : t->domAsks, m.position, m.operation,
                       {.price = m.price, .size = m.size, .marketMaker = m.marketMaker});
            // A ticker is listed once per batch, however many of its rows changed.
            if (std::find(batch.begin(), batch.end(), t) == batch.end()) batch.push_back(t);
            return true;
        }
        default:
            return false;
    }
}

// The id of an error may name a depth subscription, a request or an order, and they are tried in
// that order. The result is true only when the error ends a pending preview or history request;
// trades are updated here and still give false.
bool Client::Impl::onOrderError(const msg::ErrMsg& e) {
    if (e.reqId < 0) return false;
    if (auto it = orders.depthByReqId.find(e.reqId); it != orders.depthByReqId.end()) {
        // This code empties both sides of the book, so the rows that follow build it again from
        // nothing.
        if (e.errorCode == 317) {
            it->second->domBids.clear();
            it->second->domAsks.clear();
        }
        return false;
    }
    if (auto it = requests.find(e.reqId); it != requests.end()) {
        // A what-if or a history request ends on any error but the farm notices
        // (a rejected preview or query never answers otherwise).
        const auto& p = it->second;
        bool ends = std::dynamic_pointer_cast<Pending<OrderState>>(p) ||
                    std::dynamic_pointer_cast<Pending<std::vector<BarData>>>(p);
        // Codes 2100 to 2199 leave the request waiting: with 2104 it goes on, with 200 it ends.
        // Other kinds of request, such as executions, give false for any code.
        return ends && !(e.errorCode >= 2100 && e.errorCode < 2200);
    }
    // The broker no longer holds it: nothing left to cancel.
    if (e.errorCode == 10147 || e.errorCode == 10148) chainCancels.erase(e.reqId);
    // Errors carry no client id, so the order is looked up under this client's own.
    auto t = orders.byOrderId.find({options.clientId, e.reqId});
    if (t == orders.byOrderId.end()) return false;
    auto trade = t->second;
    trade->advancedError = e.advancedOrderRejectJson;
    auto now = std::chrono::system_clock::now();
    // Only an error that is no warning ends a live order. With 10148 on a trade in
    // "PendingCancel", the message is logged under that status and the trade keeps it, since the
    // order may have been filled and its real end comes in a status message.
    bool ends = !isWarningCode(e.errorCode) && e.errorCode != 161 && e.errorCode != 10148 &&
                !trade->isDone();
    std::string status = ends ? "Cancelled" : trade->orderStatus.status;
    trade->log.push_back(
        {.time = now, .status = status, .message = e.errorString, .errorCode = e.errorCode});
    if (ends) {
        trade->orderStatus.status = status;
        util::log::warning("Order {} ended by error {}: {}", e.reqId, e.errorCode, e.errorString);
    }
    // Sent for warnings too, as the log and the advanced error text have changed even when the
    // status has not.
    trade->statusEvent.emit(*trade);
    self.orderStatusEvent.emit(*trade);
    return false;
}

// Brings a kept trade up to the final state in the completed order. The caller checks that it is
// not done yet, so listeners are told of the end once.
void Client::Impl::endedWhileAway(Trade& trade, const msg::CompletedOrder& m) {
    OrderStatus& s = trade.orderStatus;
    s.status = m.state.status;
    // Of 100 ordered and 40 filled, 60 remain. If either quantity is not a number, remaining is
    // left as it was, because the subtraction would give nothing usable.
    if (!m.order.filledQuantity.isNaN()) {
        s.filled = m.order.filledQuantity;
        if (!trade.order.totalQuantity.isNaN()) s.remaining = trade.order.totalQuantity - s.filled;
    }
    // "Filled" means nothing is left, even when the message gave no filled quantity to work it out
    // from.
    if (s.status == "Filled") s.remaining = Decimal(0);
    trade.log.push_back({.time = std::chrono::system_clock::now(),
                         .status = s.status,
                         .message = m.state.completedStatus,
                         .errorCode = 0});
    util::log::info("Order {} ended while disconnected: {}", s.orderId, s.status);
    trade.statusEvent.emit(trade);
    self.orderStatusEvent.emit(trade);
}

void Client::Impl::onOrdersClosed() {
    // Depth subscriptions end with the session; trades stay and are matched
    // again by the next session's start-up fetch.
    orders.depthByReqId.clear();
    orders.depthReqIdByContract.clear();
}

}  // namespace kx::broker
