// One client connection of the simulated gateway: orders, executions,
// historical bars and market depth.

#include <cmath>

#include <spdlog/spdlog.h>
#include <boost/asio/steady_timer.hpp>

#include "broker/codec.hpp"
#include "broker/msg/events.hpp"
#include "broker/msg/executions.hpp"
#include "broker/msg/market.hpp"
#include "broker/msg/orders.hpp"
#include "broker/msg/requests.hpp"
#include "tools/gateway-sim/history.hpp"
#include "tools/gateway-sim/server.hpp"
#include "tools/gateway-sim/session.hpp"

namespace kx::sim {

namespace msg = broker::msg;
using broker::decode;
using broker::FieldReader;

namespace {
// Row k of a smart-depth side takes entry k % 7, so on a ten-row side rows 7 to 9 repeat the first
// three names. The 7 must follow the length of this list.
const char* const MARKET_MAKERS[] = {"NSDQ", "ARCA", "BATS", "EDGX", "IEX", "NYSE", "AMEX"};

// A book price on the tick grid, as the gateway sends it (no binary remainders).
double bookPrice(double price, double tick) {
    // A tick of zero would make the division below meaningless, so the price goes out as it came.
    if (tick <= 0) return price;
    // The inner round finds the whole number of ticks; the outer one cuts the product to eight
    // decimals, which drops its binary tail. With a tick of 0.05, a price of 15.62 is 312.4 steps,
    // becomes 312 and leaves as 15.6.
    return std::round(std::round(price / tick) * tick * 1e8) / 1e8;
}

// Built afresh from the order's present state at each call, so a status sent alone, after an open
// order or after a fill reports the figures of that moment.
broker::OrderStatus statusOf(const SimOrder& o) {
    broker::OrderStatus s;
    s.orderId = o.order.orderId;
    s.status = o.status;
    s.filled = o.filled;
    s.remaining = o.remaining();
    s.avgFillPrice = o.avgFillPrice;
    s.permId = o.order.permId;
    s.parentId = o.order.parentId;
    s.lastFillPrice = o.lastFillPrice;
    s.clientId = o.clientId;
    // The reason needs both the status PreSubmitted and a non-zero parentId. Once the status moves
    // on the reason goes blank, although parentId stays set.
    s.whyHeld = o.status == "PreSubmitted" && o.order.parentId ? "child" : "";
    s.mktCapPrice = 0;
    return s;
}
}  // namespace

// Each handled id decodes its message from the reader, even where no field of it is used. A
// request answered with an error still counts as handled and returns true; an id not listed
// returns false with the reader untouched, so the caller can go on with it.
bool Session::orderRequest(int id, FieldReader& r) {
    namespace out = msg::out;
    OrderBook& book = server_.orders();
    switch (id) {
        case out::PLACE_ORDER:
            // The book gets the time the read returned, not the present time, so any delay between
            // reading and handling the order is part of what it can measure.
            book.place(clientId_, decode<msg::PlaceOrder>(r), readAt_);
            return true;
        case out::CANCEL_ORDER:
            book.cancel(clientId_, decode<msg::CancelOrder>(r).orderId);
            return true;
        case out::REQ_OPEN_ORDERS:
        case out::REQ_ALL_OPEN_ORDERS: {
            if (id == out::REQ_OPEN_ORDERS) {
                decode<msg::ReqOpenOrders>(r);
            } else {
                decode<msg::ReqAllOpenOrders>(r);
            }
            // Client 0 sees the orders of every client.
            bool all = id == out::REQ_ALL_OPEN_ORDERS || clientId_ == 0;
            // The book is asked with -1 for the orders of every client. Client 3 sending
            // REQ_OPEN_ORDERS passes 3, while client 0 passes -1.
            for (const SimOrder* o : book.open(all ? -1 : clientId_)) {
                sendOpenOrder(*o);
            }
            // Goes out even when the loop sent nothing, so the client can tell an empty answer
            // from one still under way.
            send(msg::OpenOrderEnd{});
            return true;
        }
        case out::REQ_AUTO_OPEN_ORDERS:
            decode<msg::ReqAutoOpenOrders>(r);
            return true;
        case out::REQ_COMPLETED_ORDERS: {
            decode<msg::ReqCompletedOrders>(r);
            for (const SimOrder* o : book.completed()) {
                // The message holds its own copy of the order, so setting filledQuantity below
                // does not touch the book.
                msg::CompletedOrder m{.contract = o->contract, .order = o->order, .state = {}};
                m.order.filledQuantity = o->filled;
                m.state.status = o->status;
                m.state.completedStatus = o->status;
                m.state.completedTime = "";
                send(m);
            }
            send(msg::CompletedOrdersEnd{});
            return true;
        }
        case out::REQ_EXECUTIONS: {
            auto m = decode<msg::ReqExecutions>(r);
            // Read once for the whole request: the loop and the block after the end message must
            // take the same branch, or reports would be collected and not sent.
            const auto late = server_.lateCommissions();
            std::vector<broker::CommissionReport> reports;
            for (const SimExecution* e : book.executions(m.filter)) {
                if (!late) {
                    sendExecution(nullptr, *e, m.reqId);
                    continue;
                }
                send(msg::ExecutionData{.reqId = m.reqId,
                                        .contract = e->contract,
                                        .execution = e->execution,
                                        .time = e->time});
                // Kept by value, so the delayed send does not depend on the book's execution
                // records still being there.
                reports.push_back(e->report);
            }
            send(msg::ExecutionDataEnd{.reqId = m.reqId});
            if (late) {
                // As a gateway may: the reports come a while after the end.
                auto timer =
                    std::make_shared<boost::asio::steady_timer>(socket_.get_executor(), *late);
                // The handler holds both the timer and the session. Without the timer in the
                // capture, its last owner would go away at the end of this case and the wait would
                // be cancelled; without self, the session could be gone when the reports are due.
                timer->async_wait([self = shared_from_this(), timer, reports = std::move(reports)](
                                      const boost::system::error_code& ec) {
                    if (ec) return;
                    for (const auto& report : reports)
                        self->send(msg::CommissionReportMsg{.report = report});
                });
            }
            return true;
        }
        case out::REQ_HISTORICAL_DATA: {
            auto m = decode<msg::ReqHistoricalData>(r);
            auto found = server_.world().match(m.contract);
            // None and several are both answered with 200. SHOP as STK without a currency finds
            // the USD and the CAD listing, so it ends here.
            if (found.size() != 1) {
                error(m.reqId, 200, "No security definition has been found for the request");
                return true;
            }
            auto result = historicalBars(*found.front(), m.endDateTime, m.durationStr,
                                         m.barSizeSetting, m.formatDate);
            // The result carries either an answer or an error text, so the answer may be read only
            // after this test.
            if (!result.answer) {
                error(m.reqId, 321, "Error validating request.-'bP' : cause - " + result.error);
                return true;
            }
            send(msg::HistoricalData{.reqId = m.reqId,
                                     .startDate = result.answer->startDate,
                                     .endDate = result.answer->endDate,
                                     .bars = std::move(result.answer->bars)});
            return true;
        }
        case out::CANCEL_HISTORICAL_DATA:
            decode<msg::CancelHistoricalData>(r);
            return true;
        case out::REQ_MKT_DEPTH: {
            auto m = decode<msg::ReqMktDepth>(r);
            auto found = server_.world().match(m.contract);
            if (found.size() != 1) {
                error(m.reqId, 200, "No security definition has been found for the request");
                return true;
            }
            // The row count is forced into 1 to 10: a request for 0 rows gets 1, one for 50 gets
            // 10. The instrument is kept by pointer, so later depth steps read its current quote.
            Depth d{found.front(), std::clamp(m.numRows, 1, 10), m.isSmartDepth};
            // A second request under the same id replaces the first one, and the new book is sent
            // in full.
            depth_[m.reqId] = d;
            // The initial book: inserts, best first.
            const auto& q = d.instrument->quote;
            double tick = d.instrument->details.minTick;
            for (int side : {1, 0}) {
                for (int k = 0; k < d.rows; ++k) {
                    // Side 1 is the bid and walks down, side 0 the ask and walks up. With 189.49
                    // and 189.51 and a tick of 0.01, row 2 is 189.47 and 189.53.
                    double price = bookPrice(side == 1 ? q.bid - k * tick : q.ask + k * tick, tick);
                    // Sizes grow with depth: a quoted size of 100 gives rows of 200, 300, 400 and
                    // so on.
                    double size = 100.0 * (k + 1) + (side ? q.bidSize : q.askSize);
                    if (d.smart) {
                        send(msg::MarketDepthL2{.reqId = m.reqId,
                                                .position = k,
                                                .marketMaker = MARKET_MAKERS[k % 7],
                                                .operation = 0,
                                                .side = side,
                                                .price = price,
                                                .size = size,
                                                .isSmartDepth = true});
                    } else {
                        send(msg::MarketDepth{.reqId = m.reqId,
                                              .position = k,
                                              .operation = 0,
                                              .side = side,
                                              .price = price,
                                              .size = size});
                    }
                }
            }
            return true;
        }
        case out::CANCEL_MKT_DEPTH:
            // Erasing an id that has no subscription does nothing, so a repeated cancel is
            // harmless.
            depth_.erase(decode<msg::CancelMktDepth>(r).reqId);
            return true;
        default:
            return false;
    }
}

// Each step moves the top of both books.
void Session::sendDepthStep() {
    // Operation 1 updates a row that the initial inserts created, so only position 0 changes and
    // the deeper rows keep what reqMktDepth's answer gave them. The quote is read at the moment of
    // the call, hence after the world has stepped.
    for (const auto& [reqId, d] : depth_) {
        const auto& q = d.instrument->quote;
        for (int side : {1, 0}) {
            double price = bookPrice(side == 1 ? q.bid : q.ask, d.instrument->details.minTick);
            double size = side == 1 ? q.bidSize : q.askSize;
            if (d.smart) {
                send(msg::MarketDepthL2{.reqId = reqId,
                                        .position = 0,
                                        .marketMaker = MARKET_MAKERS[0],
                                        .operation = 1,
                                        .side = side,
                                        .price = price,
                                        .size = size,
                                        .isSmartDepth = true});
            } else {
                send(msg::MarketDepth{.reqId = reqId,
                                      .position = 0,
                                      .operation = 1,
                                      .side = side,
                                      .price = price,
                                      .size = size});
            }
        }
    }
}

// Works on a copy of the order, so the values filled in for the wire do not reach the book. The
// order's status follows each open order as a second message.
void Session::sendOpenOrder(const SimOrder& o) {
    msg::OpenOrder m{.contract = o.contract, .order = o.order, .state = {}};
    m.state.status = o.status;
    // An unset auxPrice goes out as 0, except where the order's rule has a trigger: there it stays
    // unset.
    if (m.order.auxPrice.isNaN() && !ruleOf(m.order).trigger) m.order.auxPrice = broker::Decimal(0);
    if (m.order.cashQty.isNaN()) m.order.cashQty = broker::Decimal(0);
    send(m);
    sendOrderStatus(o);
}

void Session::sendOrderStatus(const SimOrder& o) {
    send(msg::OrderStatusMsg{.status = statusOf(o)});
}

// The execution goes first, since the commission report that ends the sequence refers to it; with
// an order given, its status goes between the two.
void Session::sendExecution(const SimOrder* o, const SimExecution& e, int64_t reqId) {
    send(msg::ExecutionData{
        .reqId = reqId, .contract = e.contract, .execution = e.execution, .time = e.time});
    if (o) sendOrderStatus(*o);
    send(msg::CommissionReportMsg{.report = e.report});
}

void Session::sendWhatIf(const Contract& c, const broker::Order& o, const broker::OrderState& s) {
    // As a real gateway may: first the state with the margins not yet known.
    const std::string unknown = "1.7976931348623157E308";
    msg::OpenOrder m{.contract = c, .order = o, .state = {}};
    m.order.whatIf = true;
    m.state.status = s.status;
    for (auto* text :
         {&m.state.initMarginBefore, &m.state.maintMarginBefore, &m.state.equityWithLoanBefore,
          &m.state.initMarginChange, &m.state.maintMarginChange, &m.state.equityWithLoanChange,
          &m.state.initMarginAfter, &m.state.maintMarginAfter, &m.state.equityWithLoanAfter}) {
        *text = unknown;
    }
    send(m);
    // Replaces the whole state, so none of the nine placeholders survives into the second message.
    // Contract, order and the whatIf flag are the same in both.
    m.state = s;
    send(m);
}

void Session::onPositionChanged(int64_t conId) {
    const World& w = server_.world();
    const Instrument* i = w.byConId(conId);
    if (!i) return;
    // Starts as an empty position, so a holding that was closed and is no longer in the list is
    // still reported, with position 0.
    Holding h{.conId = conId, .position = 0, .averageCost = 0};
    for (const auto& x : w.holdings()) {
        if (x.conId == conId) h = x;
    }
    if (positions_) {
        broker::Position p;
        p.account = w.account();
        p.contract = i->details.contract;
        p.position = h.position;
        p.avgCost = h.averageCost;
        send(msg::PositionData{.position = p});
    }
    if (accountUpdates_) {
        broker::PortfolioItem item;
        if (h.position != 0) {
            item = w.portfolioItem(h);
        } else {
            // A closed position is put together by hand: the contract, the last price and the
            // account are set, and the other fields keep their defaults.
            item.contract = i->details.contract;
            item.contract.exchange.clear();
            // Same contract form as World::portfolioItem gives, so the client sees one contract
            // before and after the close.
            if (item.contract.primaryExchange.empty())
                item.contract.primaryExchange = i->details.contract.exchange;
            item.marketPrice = i->quote.last;
            item.account = w.account();
        }
        send(msg::PortfolioValue{.item = item});
        for (const auto& v : w.accountValues()) send(msg::AcctValue{.value = v});
    }
}

}  // namespace kx::sim
