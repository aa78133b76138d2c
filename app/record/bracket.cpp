// Bracket attachment: the take-profit and stop-loss exits of a parent order,
// linked to it as one group that the exit sent last releases.

#include <fmt/format.h>

#include "app/orders/iorder.hpp"
#include "app/placement/options.hpp"
#include "app/record/connection.hpp"
#include "app/record/record.hpp"

namespace kx::app {

using util::Decimal;

// Changes the parent in place and returns the profit and loss exits, each empty when its limit is
// absent. Nothing is sent here: the caller sends the parent first, then the profit exit, then the
// loss exit.
std::pair<std::optional<broker::Order>, std::optional<broker::Order>>
AppRecord::createBracketAttachParent(broker::Order& order, const std::string& sideClose,
                                          const Decimal& qty, std::optional<Decimal> profitLimit,
                                          std::optional<Decimal> lossLimit,
                                          std::optional<Decimal> lossStopPrice, bool outsideRth,
                                          const std::string& tif,
                                          const std::string& orderTypeProfit,
                                          const std::string& orderTypeLoss,
                                          const placement::OrderConfig* config) {
    // The parent needs its id now, because both exits copy it into parentId. An id already given
    // is kept.
    if (order.orderId == 0) order.orderId = ib.getReqId();
    // Holds the parent back at the broker until its exits have arrived, so it cannot fill
    // unprotected.
    order.transmit = false;

    auto exit = [&](const Decimal& limit, Price aux, const std::string& orderType,
                    const char* what) {
        IOrder req(sideClose, qty,
                   {.lmt = limit,
                    .aux = aux,
                    .tif = tif,
                    .outsiderth = outsideRth,
                    .config = config ? std::optional(config->map) : std::nullopt});
        // Empty when the order type cannot be built; throwing then keeps a parent from going out
        // without an exit that was asked for.
        std::optional<broker::Order> o = req.order(orderType);
        if (!o)
            throw util::Error(fmt::format("Cannot build the {} exit of order {} as {}", what,
                                          order.orderId, orderType));
        o->account = accountId;
        // Each exit takes its own id: if getReqId() yields 10, 11 and 12, the parent is 10, the
        // profit exit 11 and the loss exit 12, both with parentId 10.
        o->orderId = ib.getReqId();
        o->parentId = order.orderId;
        o->transmit = false;
        return o;
    };

    std::optional<broker::Order> profitOrder, lossOrder;
    if (profitLimit) profitOrder = exit(*profitLimit, Decimal(0), orderTypeProfit, "profit");
    if (lossLimit) {
        // The stop price is the trigger and the limit the worst price accepted after it, for
        // example stop 95 with limit 94.5 on a long position. NaN and zero count as missing.
        if (!lossStopPrice || lossStopPrice->isNaN() || lossStopPrice->isZero())
            throw util::Error(
                fmt::format("The loss exit of order {} needs a stop price besides its limit {}",
                            order.orderId, *lossLimit));
        lossOrder = exit(*lossLimit, *lossStopPrice, orderTypeLoss, "loss");
    }

    // Only the exit sent last transmits, releasing the whole group.
    if (lossOrder)
        lossOrder->transmit = true;
    else if (profitOrder)
        profitOrder->transmit = true;
    return {std::move(profitOrder), std::move(lossOrder)};
}

}  // namespace kx::app
