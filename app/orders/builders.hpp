#pragma once
// The dispatch table of IOrder::order: the 25 order-type names and their
// builders, in table order. Names are the broker's order-type texts and the
// system's composite names of algorithmic and combination orders; they are
// matched exactly and case-sensitively.

#include <array>
#include <string_view>
#include <utility>

#include "app/orders/iorder.hpp"

namespace kx::app {

using OrderBuilder = broker::Order (IOrder::*)() const;

inline constexpr size_t ORDER_TYPE_COUNT = 25;

const std::array<std::pair<std::string_view, OrderBuilder>, ORDER_TYPE_COUNT>& ORDER_TYPES();

// The builder of a name; nullptr when the name is not in the table.
OrderBuilder findOrderBuilder(std::string_view orderType);

}  // namespace kx::app
