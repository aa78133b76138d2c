/*
 * Writes through a reference to the order's own list, so nothing needs to be copied back.
 */
#include "app/orders/combotags.hpp"

namespace kx::app {

void markOrderNotGuaranteed(broker::Order& order) {
    auto& params = order.smartComboRoutingParams;
    params.push_back({"NonGuaranteed", "1"});
    params.push_back({"LeginPrio", "0"});
    params.push_back({"DontLeginNext", "1"});
}

}  // namespace kx::app
