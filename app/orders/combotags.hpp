#pragma once
// Smart combo routing tags for spread orders whose legs may execute one by one.

#include "broker/order.hpp"

namespace kx::app {

// Appends the tags NonGuaranteed=1, LeginPrio=0, DontLeginNext=1 to the
// order's smartComboRoutingParams, after any pairs already there (a second
// call appends them again). Looks at neither the order type nor a contract:
// the caller chooses the spread orders that need them.
void markOrderNotGuaranteed(broker::Order& order);

}  // namespace kx::app
