// The record's broker event wiring and its order, error and news handlers.

#include <fmt/format.h>

#include "app/core/duplicate_messages.hpp"
#include "app/helpers/readablehtml.hpp"
#include "app/orders/position_complete.hpp"
#include "app/record/connection.hpp"
#include "app/record/events_text.hpp"
#include "app/record/record.hpp"
#include "util/log.hpp"

namespace kx::app {

namespace log = util::log;

// Call once per record: a second call would connect every handler again. The lambdas capture this,
// so the connections kept in subscriptions_ must not outlive the record.
void AppRecord::subscribeEvents() {
    auto& s = subscriptions_;
    s.push_back(ib.accountSummaryEvent.connect(
        [this](const broker::AccountValue& v) { updateSummary(v); }));
    s.push_back(ib.pnlEvent.connect([this](const broker::PnL& v) { updatePNL(v); }));
    s.push_back(ib.orderStatusEvent.connect([this](const broker::Trade& t) { updateOrder(t); }));
    s.push_back(ib.errorEvent.connect([this](const broker::ErrorEvent& e) {
        errorHandler(e.reqId, e.errorCode, e.errorString, e.contract);
    }));
    s.push_back(ib.cancelOrderEvent.connect([this](const broker::Trade& t) { cancelHandler(t); }));
    s.push_back(ib.commissionReportEvent.connect(
        [this](const broker::Trade& t, const broker::Fill& f, const broker::CommissionReport& c) {
            commissionHandler(t, f, c);
        }));
    s.push_back(
        ib.newsBulletinEvent.connect([this](const broker::NewsBulletin& n) { newsBHandler(n); }));
    s.push_back(ib.tickNewsEvent.connect(
        [this](const broker::Ticker&, const broker::NewsTick& n) { newsTHandler(n); }));
    s.push_back(ib.pendingTickersEvent.connect(
        [this](const std::vector<std::shared_ptr<broker::Ticker>>& t) { tickersUpdate(t); }));
    s.push_back(ib.execDetailsEvent.connect(
        [this](const broker::Trade& t, const broker::Fill& f) { orderExecuteHandler(t, f); }));
    s.push_back(
        ib.positionEvent.connect([this](const broker::Position& p) { positionEventHandler(p); }));
    // The position automation depends on this event: without it the completion percentage would
    // never change and its loop would wait forever.
    s.push_back(ib.updatePortfolioEvent.connect(
        [this](const broker::PortfolioItem& item) { updatePositionRecords(item); }));
}

// Logs the change and, on a complete fill, wakes whoever awaits the contract's entry in fillers.
// While the record is not connected, updates are dropped entirely, notice included.
void AppRecord::updateOrder(const broker::Trade& trade) {
    if (!connected) return;
    log::warning("[{} :: {} :: {}] Order update: {}", trade.orderStatus.orderId,
                 trade.orderStatus.status, trade.contract.localSymbol, tradeText(trade));
    // An order that ended unfilled says why (never sent, say).
    if (trade.isDone() && trade.orderStatus.status != "Filled" && !trade.log.empty() &&
        !trade.log.back().message.empty())
        log::warning("[{} :: {} :: {}] {}", trade.orderStatus.orderId, trade.orderStatus.status,
                     trade.contract.localSymbol, trade.log.back().message);
    // Both conditions must hold, so partial fills wake nobody: an order for 10 with 4 filled still
    // has 6 remaining and returns here.
    if (trade.log.empty() || trade.log.back().status != "Filled" ||
        !trade.orderStatus.remaining.isZero())
        return;
    // The notice holds the connection's live trade of the order when it has one.
    std::shared_ptr<broker::Trade> live;
    // Order ids are unique only within one client, so the client id must match as well.
    for (const auto& t : ib.trades())
        if (t && t->order.orderId == trade.order.orderId &&
            t->orderStatus.clientId == trade.orderStatus.clientId) {
            live = t;
            break;
        }
    CompleteTradeNotification& notice = fillers[trade.contract];
    // Without a live trade the notice gets its own copy, because the event's reference need not
    // last beyond this call. The trade is stored before set(), since the woken coroutine reads its
    // average fill price.
    notice.trade = live ? live : std::make_shared<broker::Trade>(trade);
    notice.set();
}

void AppRecord::cancelHandler(const broker::Trade& trade) {
    log::warning("Order canceled: {}", tradeText(trade));
}

void AppRecord::errorHandler(int64_t reqId, int errorCode, const std::string& errorString,
                                  const std::optional<broker::Contract>& contract) {
    // These codes are logged as status at info level and skip the duplicate handling below.
    switch (errorCode) {
        case 1102:
        case 2104:
        case 2106:
        case 2107:
        case 2108:
        case 2119:
        case 2152:
        case 2158:
            log::info("API Status [code {}]: {}", errorCode, errorString);
            return;
        default:
            break;
    }
    // A positive request id is taken as an order id except for codes 321 and 366. So id 7 with
    // code 201 starts "Order Error [orderId 7]", while id -1, or id 7 with code 321, starts "API
    // Error".
    std::string who = reqId > 0 && errorCode != 321 && errorCode != 366
                          ? fmt::format("Order Error [orderId {}]", reqId)
                          : "API Error";
    std::string text = fmt::format("{} [code {}]: {}{}", who, errorCode, readableHTML(errorString),
                                   contract ? " for " + broker::toString(*contract) : "");
    // The finished text goes to the duplicate handler, with id, code and contract in it, so the
    // same error on two orders makes two different messages. The callback does the actual logging.
    duplicateMessageHandler.handle_message(text, std::nullopt,
                                           [](const std::string& m) { log::error("{}", m); });
}

// Bulletins can contain markup, so the text is made readable before it is logged, as for broker
// errors.
void AppRecord::newsBHandler(const broker::NewsBulletin& news) {
    log::warning("News Bulletin: {}", readableHTML(news.message));
}

void AppRecord::newsTHandler(const broker::NewsTick& news) {
    log::warning("News Tick: {}", newsTickText(news));
}

}  // namespace kx::app
