// buy: one step of the live limit-price walk: a new limit from the quote, checked
// against the position-cost bound, the exits moved along, then the changed exits
// and entry sent as modifications of the live orders.

#include "app/cmds/orders/buy_run.hpp"
#include "util/log.hpp"
#include "util/numfmt.hpp"

namespace kx::app::cmds::orders {

using util::json;

namespace {

std::string orderText(const broker::Order& o) {
    auto num = [](const Decimal& d) { return d.isNaN() ? std::string("None") : d.toString(); };
    return fmt::format(
        "Order(orderId={}, action='{}', totalQuantity={}, orderType='{}', lmtPrice={}, "
        "auxPrice={}, tif='{}', parentId={}, transmit={})",
        o.orderId, o.action, num(o.totalQuantity), o.orderType, num(o.lmtPrice), num(o.auxPrice),
        o.tif, o.parentId, o.transmit ? "True" : "False");
}

}  // namespace

boost::asio::awaitable<std::optional<json>> BuyRun::priceStep() {
    auto fixed = [&](const Decimal& v) {
        return util::formatNumber(v, fmt::format(",.{}f", digits));
    };

    if (trade->orderStatus.remaining.isZero()) {
        util::log::error("How is remaining quantity zero here if the order is still live?");
        co_return json(true);
    }
    std::optional<Decimal> currentPrice;
    if (!trade->order.lmtPrice.isNaN()) currentPrice = trade->order.lmtPrice;
    util::log::info("Adjusting price for more aggressive fills...");

    std::optional<Decimal> newPrice = co_await livePrice(currentPrice);
    if (!newPrice) {
        util::log::error("Failed to find new midpoint for price updating! Order still active.");
        co_return json(false);
    }
    if (trade->isDone()) {
        util::log::warning("Trade completed while checking live price! Not updating anymore.");
        co_return json(false);
    }
    // Outside the position-cost bound: skip this step, the walk goes on.
    if (!isSafeBounds(0.1, *newPrice).first) co_return std::nullopt;

    Decimal current = currentPrice.value_or(Decimal::nan());
    double spending = newPrice->toDouble() * trade->orderStatus.remaining.toDouble();
    util::log::info("Price changing from {} to {} (difference {}) for spending {}", fixed(current),
                    fixed(*newPrice), fixed(*newPrice - current),
                    util::formatNumber(spending, fmt::format(",.{}f", digits)));
    if (currentPrice && *newPrice == *currentPrice) {
        util::log::error(
            "Not submitting order update because no price change? Order still active!");
        co_return json(false);
    }

    request.limit = trading::TypedDecimal(*newPrice);
    if (bracket) {
        bracket = co_await updateBracket();
        if (!bracket) throw AssertionError();
        if (profitTrade) {
            util::log::info("Updating PROFIT exit: ${}", fixed(*bracket->profitLimit));
            ModifyFields fields{.lmtPrice = bracket->profitLimit};
            const int64_t parent = profitTrade->order.parentId;
            profitTrade->order =
                co_await svc.safeModify(profitTrade->contract, profitTrade->order, fields);
            // An exit stays attached to its unfilled entry: it must never go live alone.
            profitTrade->order.parentId = parent;
        }
        if (lossTrade) {
            util::log::info("Updating LOSS exit: ${}", fixed(*bracket->lossLimit));
            ModifyFields fields{.lmtPrice = bracket->lossLimit, .auxPrice = bracket->lossStop};
            const int64_t parent = lossTrade->order.parentId;
            lossTrade->order =
                co_await svc.safeModify(lossTrade->contract, lossTrade->order, fields);
            lossTrade->order.parentId = parent;
        }
    }

    // Aggregates are built outside co_await expressions (g++ 12 destroys such
    // temporaries twice).
    ModifyFields entryFields{.lmtPrice = *newPrice};
    broker::Order updatedOrder =
        co_await svc.safeModify(trade->contract, trade->order, entryFields);
    if (trade->isDone()) {
        util::log::warning(
            "Trade completed while generating modified order! Not updating anymore.");
        co_return json(false);
    }
    util::log::info("[{} :: {} :: {} of {}] Submitting order update to: {} Using: {}",
                    trade->order.orderId, trade->orderStatus.status, trade->orderStatus.filled,
                    trade->orderStatus.total(), *newPrice, orderText(updatedOrder));
    // Exits first, then the entry: each modifies the live order with its id.
    if (profitTrade) svc.placeOrder(profitTrade->contract, profitTrade->order);
    if (lossTrade) svc.placeOrder(lossTrade->contract, lossTrade->order);
    svc.placeOrder(trade->contract, updatedOrder);
    co_return std::nullopt;
}

}  // namespace kx::app::cmds::orders
