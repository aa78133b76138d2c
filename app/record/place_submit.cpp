// Order placement, second half: the entry order and its bracket exits, ladder
// steps, PEG MID routing, then the preview report or the submission.

#include <array>

#include <fmt/format.h>

#include "app/helpers/money.hpp"
#include "app/orders/builders.hpp"
#include "app/orders/iorder.hpp"
#include "app/orders/tradeorder.hpp"
#include "app/placement/held_lines.hpp"
#include "app/placement/placement.hpp"
#include "app/placement/records_json.hpp"
#include "app/record/connection.hpp"
#include "app/record/record.hpp"
#include "util/log.hpp"
#include "util/log_compiled.hpp"
#include "util/numfmt.hpp"
#include "util/stage_marks.hpp"

namespace kx::app {

using broker::ContractKind;
using broker::Order;
using util::Decimal;
using util::formatNumber;

namespace {

// fmt prints a bool as true or false; the log line shows True or False instead.
const char* pythonBool(bool b) {
    return b ? "True" : "False";
}

// Used for the lines logged after a submission. The doubled braces are fmt's escape for a literal
// one, so the status prints as orderStatus={orderId=..., ...}. Unlike the tradeText declared in
// events_text.hpp, this one shows no fill count.
std::string tradeText(const broker::Trade& t) {
    return fmt::format(
        "Trade(contract={}, order={}, orderStatus={{orderId={}, status='{}', "
        "filled={}, remaining={}}})",
        t.contract, placement::orderFieldsText(t.order), t.orderStatus.orderId,
        t.orderStatus.status, t.orderStatus.filled, t.orderStatus.remaining);
}

}  // namespace

// Ends in one of four ways: a refusal already logged returns monostate, a preview returns its
// report, a submission returns the placement record, and other failures throw to the caller. Lines
// gathered in held are released before anything here logs directly, so the log keeps the order of
// events. A PEG MID order also changes the exchange in p.contract.
boost::asio::awaitable<AppRecord::PlacementResult> AppRecord::placeBuiltOrder(
    placement::Placement& p, placement::HeldLines& held) {
    broker::Contract& contract = p.contract;
    std::optional<Order> profitOrder, lossOrder;
    std::string sideOpen = p.isLong ? "BUY" : "SELL";
    std::string sideClose = p.isLong ? "SELL" : "BUY";
    Order order;

    // 1-8. The entry and its bracket; a failure here sends nothing.
    try {
        int digits = decimals(contract);
        if (digits == 0) digits = 2;
        // Everything is captured by value because the line may be written much later, after these
        // variables have moved on. An order without a limit is shown at price 0. The amount in
        // brackets is quantity times limit times multiplier: 2 at 1.50 with multiplier 100 gives
        // 300.
        held.add([here = util::log::here(), orderType = p.orderType, sideOpen,
                  qty = p.determinedQty, limit = p.limit.value_or(Decimal(0)), digits,
                  multiplier = p.multiplier, outsideRth = p.outsideRth, tif = p.tif] {
            // The numbers go straight into the line, as formatNumber(",.<digits>f") writes them.
            fmt::memory_buffer line;
            fmt::format_to(fmt::appender(line), FMT_COMPILE("[{} :: {}] "), orderType, sideOpen);
            util::appendGroupedFixed(line, qty, 2);
            line.append(std::string_view(" @ $"));
            util::appendGroupedFixed(line, limit, digits);
            line.append(std::string_view(" x "));
            util::appendGroupedFixed(line, multiplier, 0);
            fmt::format_to(fmt::appender(line), FMT_COMPILE(" ({}) ALL_HOURS={} TIF={}"),
                           fmtmoney(qty.toDouble() * limit.toDouble() * multiplier),
                           pythonBool(outsideRth), tif);
            util::log::write("INFO", std::string_view(line.data(), line.size()), here);
        });
        util::mark("order described");
        // Settings, an order type without a builder and a bracket's exits may log.
        if ((p.opts.config && !p.opts.config->empty()) || !findOrderBuilder(p.orderType) ||
            p.opts.bracket)
            held.release();
        // Built even when a ladder is given. The ladder's own steps are then sent in its place,
        // but this order still supplies the type checked for PEG MID and the total quantity in the
        // description.
        IOrder req(
            sideOpen, p.determinedQty,
            {.lmt = p.limit, .tif = p.tif, .outsiderth = p.outsideRth, .config = p.opts.config});
        auto built = req.order(p.orderType);
        if (!built)
            throw util::Error(fmt::format("No order of type {} could be built", p.orderType));
        order = std::move(*built);
        order.account = accountId;
        if (p.opts.bracket) {
            const Bracket& b = *p.opts.bracket;
            // Either exit may be empty, so the code below tests each one separately. The exits
            // take the closing side and the full entry quantity.
            std::tie(profitOrder, lossOrder) = createBracketAttachParent(
                order, sideClose, p.determinedQty, b.profitLimit, b.lossLimit, b.lossStop,
                p.outsideRth, p.tif, b.orderProfit, b.orderLoss);
        }
    } catch (const std::exception& e) {
        held.release();
        util::log::error("ORDER GENERATION FAILED. CANNOT PLACE ORDER! ({})", e.what());
        co_return std::monostate{};
    }

    // 9-12. Ladder steps, each the child of the one before, exits on the last.
    std::vector<std::pair<std::string, Order>> steps;
    // Failures in this block are not caught here: they reach the caller as exceptions, unlike
    // those of the entry above, which are logged and returned as monostate. Nothing has been sent
    // at this point either way.
    if (p.opts.ladder && *p.opts.ladder) {
        held.release();
        const Ladder& ladder = *p.opts.ladder;
        std::optional<placement::OrderConfig> cfg;
        if (p.opts.config) cfg = placement::OrderConfig{*p.opts.config};
        int i = 0;
        for (const LadderStep& step : ladder) {
            // The id is reserved now rather than at sending, because the next step needs it for
            // its parentId. Three steps with ids 7, 8 and 9 get no parent, parent 7 and parent 8.
            int64_t id = ib.getReqId();
            auto built = IOrder(sideOpen, step.qty,
                                {.lmt = step.limit,
                                 .tif = p.tif,
                                 .outsiderth = p.outsideRth,
                                 .config = p.opts.config})
                             .order(p.orderType);
            if (!built)
                throw util::Error(
                    fmt::format("No ladder step of type {} could be built", p.orderType));
            built->account = accountId;
            built->orderId = id;
            // The broker holds an order sent with transmit off until a later one of its group
            // releases it, so no step can start working while the rest are still on their way.
            built->transmit = false;
            if (!steps.empty()) built->parentId = steps.back().second.orderId;
            steps.emplace_back(fmt::format("STEP {}", i++), std::move(*built));
        }
        std::optional<Decimal> profitprice = ladder.profit(), stopprice = ladder.stop();
        if (profitprice || stopprice) {
            // Both exits round the same way, by the side that closes: sells down, buys up. On a
            // 0.05 grid, an exit at 10.07 becomes 10.05 for a long entry and 10.10 for a short
            // one.
            auto dir = p.isLong ? util::ROUND::DOWN : util::ROUND::UP;
            std::array<std::optional<Decimal>*, 2> exits{&profitprice, &stopprice};
            for (auto* price : exits) {
                if (!*price) continue;
                // The grid is that of innerContract, which for a spread is its first leg and not
                // the spread itself.
                auto onGrid =
                    co_await comply(p.innerContract, **price, dir);
                if (!onGrid)
                    throw util::Error(
                        fmt::format("[{}] Cannot put the ladder exit price {} on the tick grid",
                                    p.sym, **price));
                *price = *onGrid;
            }
            // The exits hang on the last step but cover the quantity of the whole ladder. The stop
            // price is passed twice, as the loss order's limit and as its trigger.
            std::tie(profitOrder, lossOrder) = createBracketAttachParent(
                steps.back().second, sideClose, ladder.qty(), profitprice, stopprice, stopprice,
                p.outsideRth, p.tif, ladder.profitAlgo().value_or(""),
                ladder.stopAlgo().value_or(""), cfg ? &*cfg : nullptr);
            if (profitOrder) steps.emplace_back("PROFIT", *profitOrder);
            if (lossOrder) steps.emplace_back("LOSS", *lossOrder);
        } else {
            // With no exits to follow, the last step is the one that sets the whole chain working.
            steps.back().second.transmit = true;
        }
    }

    std::string name = contract.localSymbol.empty() ? contract.symbol : contract.localSymbol;

    // 13-15. PEG MID goes to the exchanges that take it.
    if (order.orderType == "PEG MID") {
        held.release();
        // Decided before the preview branch, so a what-if request uses the same exchange as a real
        // order. Kinds other than options and stocks are refused.
        auto kind = broker::kindOf(contract);
        if (kind == ContractKind::Option) {
            util::log::warning("[{}] Routing order to IBUSOPT for PEG MID", name);
            contract.exchange = "IBUSOPT";
        } else if (kind == ContractKind::Stock) {
            util::log::warning("[{}] Routing order to IBKRATS for PEG MID", name);
            contract.exchange = "IBKRATS";
        } else {
            util::log::error("Peg-to-Midpoint is only valid for Stocks and Options!");
            co_return std::monostate{};
        }
    }

    // 16-17. Description, and a whole quantity sent as an integer.
    std::string desc = name + " :: QTY " + placement::groupedNumber(order.totalQuantity);
    if (order.totalQuantity.isInteger())
        order.totalQuantity = order.totalQuantity.toIntegralValue();

    // 18. Preview: what-if requests only, nothing is placed.
    if (p.opts.preview) {
        held.release();
        std::vector<NamedOrder> runOrders;
        if (steps.empty()) {
            if (profitOrder) runOrders.emplace_back("PROFIT", &*profitOrder);
            if (lossOrder) runOrders.emplace_back("LOSS", &*lossOrder);
            runOrders.emplace_back("TRADE", &order);
        } else {
            // Ladder entries are reported from the end: LOSS, PROFIT, then the highest step down
            // to STEP 0. The list holds pointers into steps, which must not grow until the report
            // is done.
            for (auto it = steps.rbegin(); it != steps.rend(); ++it)
                runOrders.emplace_back(it->first, &it->second);
        }
        auto report = co_await generatePreviewReport(contract, p.bid, p.ask, std::move(runOrders),
                                                     p.multiplier);
        if (!report) co_return std::monostate{};
        co_return std::move(*report);
    }

    // 19-25. Submission: the group is held until its last order arrives.
    std::vector<Order*> group;
    // Parents come before their children. The positions matter later as well: trades is filled in
    // the same order, and the records are picked out by index.
    if (steps.empty()) {
        group.push_back(&order);
        if (profitOrder) group.push_back(&*profitOrder);
        if (lossOrder) group.push_back(&*lossOrder);
    } else {
        for (auto& [n, o] : steps) group.push_back(&o);
    }
    util::mark("order built");
    // The order as the line shows it stays as it is until the line is written:
    // the sends below read it, and nothing changes it before the first is out.
    held.add([here = util::log::here(), &desc, &contract, first = group.front()] {
        util::log::infoAt(here, FMT_COMPILE("[{}] Ordering {} via {}"), desc,
                          broker::toString(contract), placement::orderFieldsText(*first));
    });
    // That line reads this frame's locals: it is written before they go, however
    // this ends.
    struct WrittenAtExit {
        // Declared after order, steps and desc, so it is destroyed before them and the pending
        // line can still read all three.
        placement::HeldLines& lines;
        ~WrittenAtExit() { lines.release(); }
    } writtenAtExit{held};
    util::mark("order logged");
    if (broker::kindOf(contract) == ContractKind::Bag) {
        // The tag step gets pointers to the orders and may change them, so the line describing the
        // first one has to be written beforehand.
        held.release();
        co_await addNonGuaranteeTagsIfRequired(contract, group);
    }

    std::vector<std::shared_ptr<broker::Trade>> trades;
    const std::function<void()> sent = [&held] { held.release(); };
    try {
        for (Order* o : group) {
            if (!contract.isBag()) {
                trades.push_back(ib.placeOrder(contract, *o, sent));
                continue;
            }
            // Looked up for each order, since the exits act on the opposite side from the entry.
            broker::Contract sideContract = co_await contractForOrderSide(*o, contract);
            trades.push_back(ib.placeOrder(sideContract, *o));
        }
    } catch (const std::exception& e) {
        held.release();
        // The orders already sent are held, waiting for the rest of their group:
        // withdraw them rather than leave half a group at the broker.
        for (size_t i = 0; i < trades.size(); ++i) {
            // One failed withdrawal must not stop the others or replace the original error, which
            // is logged and rethrown below.
            try {
                ib.cancelOrder(*group[i]);
            } catch (const std::exception&) {
            }
        }
        // trades grows only after placeOrder returns, so its size counts the orders that went out:
        // a failure on the third of three reads "after 2 of 3".
        util::log::error("[{}] ORDER SUBMISSION FAILED after {} of {} orders: {}", desc,
                         trades.size(), group.size(), e.what());
        throw;
    }

    // Must precede the calls to placed, which move the orders out of group while the pending line
    // still points at the first.
    held.release();
    util::mark("order placed");
    // Call it once per index, because it moves the order out of group.
    auto placed = [&](const char* what, size_t i) {
        const auto& t = trades[i];
        if (!t) throw util::Error(fmt::format("[{}] The broker gave no trade for {}", desc, what));
        util::log::info("[{} :: {} :: {}] {}: {}", t->orderStatus.orderId, t->orderStatus.status,
                        name, what, tradeText(*t));
        // The order as sent, with the id the connection gave it (the group's
        // orders are done with once sent).
        broker::Order sent = std::move(*group[i]);
        sent.orderId = t->order.orderId;
        return TradeOrder(t, std::move(sent));
    };
    // Steps also contains the exits, so they are subtracted. Three steps with both exits make five
    // orders: entries is 3, the profit order is at index 3 and the loss order at 4. Without a
    // ladder the entry is at 0 and the exits follow from 1.
    size_t entries = steps.empty() ? 1 : steps.size() - (profitOrder ? 1 : 0) - (lossOrder ? 1 : 0);
    std::optional<TradeOrder> limitRecord;
    for (size_t i = 0; i < entries; ++i) {
        TradeOrder r = placed("Placed", i);
        // Each ladder step is logged, but only the first becomes the limit record that is
        // returned.
        if (!limitRecord) limitRecord.emplace(std::move(r));
    }
    std::optional<TradeOrder> profitRecord, lossRecord;
    size_t next = entries;
    if (profitOrder) profitRecord.emplace(placed("Profit Order Placed", next++));
    if (lossOrder) lossRecord.emplace(placed("Loss Order Placed", next++));
    co_return FullOrderPlacementRecord(std::move(*limitRecord), std::move(profitRecord),
                                       std::move(lossRecord));
}

}  // namespace kx::app
