/*
 * Turns the unsigned share count into a signed one: 100 sold becomes -100.
 */
#include "app/orders/fillreport.hpp"

#include "trading/orderlang_errors.hpp"

namespace kx::app {

double FillReport::qty() const {
    if (side == "BOT") return shares;
    if (side == "SLD") return -shares;
    throw trading::PreconditionError();
}

}  // namespace kx::app
