/*
 * Works on a copy, so the caller's live order keeps its own values.
 */
#include "broker/order_modify.hpp"

namespace kx::broker {

Order modificationOf(const Order& live) {
    Order o = live;
    if (o.orderType == "IBALGO") o.orderType = "LMT";
    // A substring match: a type with VOL anywhere in it keeps its volatility, yet still loses
    // volatilityType below.
    if (o.orderType.find("VOL") == std::string::npos) o.volatility = UNSET_DOUBLE;
    o.parentId = 0;
    o.transmit = true;
    o.adjustedOrderType.clear();
    o.clearingIntent.clear();
    o.deltaNeutralOrderType.clear();
    o.displaySize = UNSET_INTEGER;
    o.dontUseAutoPriceForHedge = false;
    o.trailStopPrice = Decimal::nan();
    o.volatilityType = UNSET_INTEGER;
    return o;
}

}  // namespace kx::broker
