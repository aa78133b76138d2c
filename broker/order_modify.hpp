#pragma once
// A live order turned into a modification that is safe to send back under its
// order id: the values a gateway fills into the orders it reports are cleared.

#include "broker/order.hpp"

namespace kx::broker {

// A copy of `live` with IBALGO as LMT, no volatility unless a VOL order, no
// parent, transmit on, and adjustedOrderType, clearingIntent,
// deltaNeutralOrderType, displaySize, dontUseAutoPriceForHedge,
// trailStopPrice and volatilityType unset.
Order modificationOf(const Order& live);

}  // namespace kx::broker
