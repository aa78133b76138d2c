// Executions and commission reports: position records, fill announcements and
// the position book entry of every fill.

#include <algorithm>
#include <any>

#include <fmt/format.h>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/feeds/tonvik.hpp"
#include "app/helpers/money.hpp"
#include "app/instruments/instruments.hpp"
#include "app/orders/fillreport.hpp"
#include "app/orders/position.hpp"
#include "app/record/connection.hpp"
#include "app/record/events_text.hpp"
#include "app/record/record.hpp"
#include "trading/ordermgr.hpp"
#include "util/log.hpp"
#include "util/numfmt.hpp"

namespace kx::app {

namespace log = util::log;

namespace {

std::string withoutBlanks(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
}

trading::Timestamp bookTime(std::chrono::system_clock::time_point when) {
    return trading::Timestamp(std::chrono::time_point_cast<std::chrono::microseconds>(when));
}

std::string fillBrief(const broker::Fill& fill) {
    const auto& e = fill.execution;
    return fmt::format("[{:>2} :: {} {:>7.2f} of {:>7.2f} :: {}]", e.clientId, e.side,
                       e.shares.toDouble(), e.cumQty.toDouble(), fill.contract.localSymbol);
}

// Speaks (when speech is set up) and logs one fill; `prefix` marks fills that are
// not the broker's ("SIMULATED "). The fill's report for the position book.
FillReport announceFill(AppRecord& r, const broker::Trade& trade, const broker::Fill& fill,
                        const std::string& prefix) {
    const auto& e = fill.execution;
    const auto& report = fill.commissionReport;
    if (r.speak && r.speak->url && !r.speak->url->empty()) {
        std::string text = (prefix.empty() ? "" : "Simulated ") + fillAnnouncement(trade, fill);
        TonvikClient* client = r.speak.get();
        r.task_create(text, [client, text]() -> boost::asio::awaitable<void> {
            co_await client->say("Alex", text);
        });
    }

    const double shares = e.shares.toDouble();
    log::warning(
        "{}[{} :: {} :: {}] Order {} commission: {} {} {} at ${} (total {} of {}) (commission {} "
        "({} each)){}",
        prefix, trade.orderStatus.orderId, trade.orderStatus.status, trade.contract.localSymbol,
        e.orderId, e.side, e.shares.toString(), fill.contract.localSymbol,
        util::formatNumber(e.price, ",.2f"), e.cumQty.toString(),
        trade.order.totalQuantity.toString(), fmtmoney(report.commission),
        fmtmoney(shares != 0 ? report.commission / shares : 0.0),
        report.realizedPNL != 0
            ? fmt::format(" (pnl {})", util::formatNumber(report.realizedPNL, ",.2f"))
            : std::string());

    return FillReport{.orderId = trade.orderStatus.orderId,
                      .conId = trade.contract.conId,
                      .sym = withoutBlanks(trade.contract.localSymbol),
                      .side = e.side,
                      .shares = shares,
                      .price = e.price,
                      .pnl = report.realizedPNL,
                      .commission = report.commission,
                      .when = e.time,
                      .execId = e.execId,
                      .execConId = fill.contract.conId,
                      .multiplier = fill.contract.multiplier};
}

// The position book key of a fill: its executed instrument (a spread's leg).
trading::Key bookKey(int64_t execConId, int64_t conId) {
    return execConId != 0 ? execConId : conId;
}

// The position book's trade of one fill report.
trading::Trade tradeOf(int clientId, const FillReport& fr) {
    trading::Trade t(trading::OrderId(std::pair<int64_t, int64_t>{clientId, fr.orderId}),
                     util::Decimal::fromShortest(fr.price), util::Decimal::fromShortest(fr.qty()),
                     util::Decimal::fromShortest(fr.commission), bookTime(fr.when));
    if (!fr.execId.empty()) t.execids.push_back(fr.execId);
    if (util::Decimal m; util::Decimal::tryParse(fr.multiplier, m) && m > util::Decimal(0))
        t.multiplier = m;
    return t;
}

// Books one fill report into `book` under its executed instrument.
void bookFill(trading::OrderMgr& book, int clientId, const FillReport& fr) {
    if (fr.execConId == 0 && fr.conId == 0) {
        log::warning("Fill without a contract id; not recorded: {} {} {}", fr.sym, fr.side,
                     fr.shares);
        return;
    }
    if (!book.add_trade(bookKey(fr.execConId, fr.conId), tradeOf(clientId, fr),
                        !fr.commissionReported))
        log::error(
            "Fill refused by the position book (a repeated execution or order): {} {} {} "
            "{} at {} of order {}",
            fr.execId.empty() ? "(no execution id)" : fr.execId, fr.sym, fr.side, fr.shares,
            fr.price, fr.orderId);
}

}  // namespace

void AppRecord::orderExecuteHandler(const broker::Trade& trade, const broker::Fill& fill) {
    // Only executions the broker delivers live get here; the history it replays
    // on request does not.
    if (!fill.execution.execId.empty()) liveExecIds_.insert(fill.execution.execId);
    log::warning("[{} :: {}] Trade executed for {}", trade.orderStatus.orderId,
                 trade.orderStatus.status, nameForContract(trade.contract));
    // The first execution of an instrument decides its position record; a
    // spread's legs share the one made for the spread.
    auto position = std::make_shared<IPosition>(trade.contract);
    if (trade.contract.isBag()) {
        for (const auto& leg : trade.contract.comboLegs)
            if (!iposition.count(leg.conId)) iposition[leg.conId] = position;
    } else if (!iposition.count(trade.contract.conId)) {
        iposition[trade.contract.conId] = position;
    }
}

void AppRecord::commissionHandler(const broker::Trade& trade, const broker::Fill& fill,
                                  const broker::CommissionReport& report) {
    const auto& e = fill.execution;
    const bool identified = !e.execId.empty();
    const bool live = identified && liveExecIds_.count(e.execId) > 0;
    if (identified && ordermgr && ordermgr->commissionPending(e.execId)) {
        // Booked from the history before this report came: only the commission is new.
        const trading::Key key = bookKey(fill.contract.conId, trade.contract.conId);
        const double commission = report.commission;
        if (ordermgr->add_execution_commission(key, e.execId,
                                               util::Decimal::fromShortest(commission)))
            log::warning("Commission {} booked for an execution booked before its report ({}): {}",
                         fmtmoney(commission), e.execId, fillBrief(fill));
        else
            log::warning("Commission of an execution whose position has closed ({}): {}", e.execId,
                         fillBrief(fill));
        recordedExecIds_.insert(e.execId);
        return;
    }
    if (loadingCommissions && !live) {
        log::warning("Ignoring commission because bulk loading history: {}", fillBrief(fill));
        return;
    }
    if (identified && recordedExecIds_.count(e.execId)) {
        log::warning("Ignoring commission of an execution already recorded ({}): {}", e.execId,
                     fillBrief(fill));
        return;
    }
    if (identified && !live) {
        // Known to the broker client but never delivered live: history whose
        // commission report came after the end of the history load.
        if (ib.knowsExecution(e.execId)) {
            log::warning("Ignoring commission of an execution from the history ({}): {}", e.execId,
                         fillBrief(fill));
            return;
        }
    }

    FillReport fr = announceFill(*this, trade, fill, "");
    if (identified) recordedExecIds_.insert(e.execId);
    updateAgentAccountStatus("commission", fr);
}

void AppRecord::updateAgentAccountStatus(const std::string& category, const std::any& update) {
    if (category != "commission") return;  // "summary" and the rest: nothing
    const FillReport* fr = std::any_cast<FillReport>(&update);
    if (!fr) throw util::Error("A commission update must be a fill report");
    if (!ordermgr) return;  // a record without stores keeps no position book
    // A combination order's fills are its legs: each leg is its own position,
    // and the legs find each other again through their shared order id.
    bookFill(*ordermgr, clientId, *fr);
}

void AppRecord::simulatedCommissionHandler(const broker::Trade& trade, const broker::Fill& fill) {
    FillReport fr = announceFill(*this, trade, fill, "SIMULATED ");
    if (!ordermgr) return;  // a record without stores keeps no position books
    if (!simulatedOrdermgr)
        simulatedOrdermgr = std::make_unique<trading::OrderMgr>("Simulated Positions");
    bookFill(*simulatedOrdermgr, clientId, fr);
}

boost::asio::awaitable<size_t> AppRecord::bookMissedExecutions() {
    if (!ordermgr) co_return 0;
    size_t booked = 0;
    // In the order they happened, as they would have been booked live.
    std::vector<broker::Fill> fills = ib.fills();
    std::stable_sort(fills.begin(), fills.end(), [](const auto& a, const auto& b) {
        return a.execution.time < b.execution.time;
    });
    std::vector<trading::OrderMgr::Booking> batch;
    std::vector<std::string> batchIds;
    auto flush = [&] {
        if (batch.empty()) return;
        const std::vector<bool> taken = ordermgr->add_trades(batch);
        for (size_t i = 0; i < taken.size(); ++i) {
            if (taken[i])
                ++booked;
            else
                log::error("Fill refused by the position book (a repeated execution or order): {}",
                           batchIds[i]);
        }
        batch.clear();
        batchIds.clear();
    };
    for (const broker::Fill& fill : fills) {
        const auto& e = fill.execution;
        // Booked meanwhile (live, or by a load that ran beside this one): skipped.
        if (e.execId.empty() || ordermgr->booked(e.execId)) continue;
        if (fill.contract.conId == 0) {
            log::warning("Fill without a contract id; not recorded: {}", fillBrief(fill));
            continue;
        }
        FillReport fr{.orderId = e.orderId,
                      .conId = fill.contract.conId,
                      .sym = withoutBlanks(fill.contract.localSymbol),
                      .side = e.side,
                      .shares = e.shares.toDouble(),
                      .price = e.price,
                      .pnl = fill.commissionReport.realizedPNL,
                      .commission = fill.commissionReport.commission,
                      .when = e.time,
                      .execId = e.execId,
                      .execConId = fill.contract.conId,
                      .commissionReported = !fill.commissionReport.execId.empty(),
                      .multiplier = fill.contract.multiplier};
        log::warning("Booking an execution the position book did not hold ({}): {}", e.execId,
                     fillBrief(fill));
        recordedExecIds_.insert(e.execId);
        batch.push_back(
            {bookKey(fr.execConId, fr.conId), tradeOf(clientId, fr), !fr.commissionReported});
        batchIds.push_back(e.execId);
        if (batch.size() < MISSED_FILLS_BATCH) continue;
        flush();
        // Requests and live events are served between batches.
        co_await boost::asio::post(executor_, boost::asio::use_awaitable);
        if (!ordermgr) co_return booked;
    }
    flush();
    co_return booked;
}

}  // namespace kx::app
