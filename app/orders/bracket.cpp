/*
 * Settles the stop trigger once the five fields are moved in, since the fallback reads the
 * finished `lossLimit`.
 */
#include "app/orders/bracket.hpp"

namespace kx::app {

Bracket::Bracket() : Bracket(Fields{}) {}

Bracket::Bracket(Fields f)
    : profitLimit(std::move(f.profitLimit)),
      lossLimit(std::move(f.lossLimit)),
      orderProfit(std::move(f.orderProfit)),
      orderLoss(std::move(f.orderLoss)),
      lossStop(std::move(f.lossStop)) {
    // Without a `lossLimit` the trigger ends up empty too.
    if (!lossStop || lossStop->isNaN() || lossStop->isZero()) lossStop = lossLimit;
}

}  // namespace kx::app
