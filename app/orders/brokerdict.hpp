#pragma once
// The field mappings of broker records for command results: every field under
// its own name, nested records as objects and lists. Decimal values become
// numbers; an unset value (a NaN Decimal, the broker's unset double, integer or
// long) becomes null.

#include "broker/contract.hpp"
#include "broker/order.hpp"
#include "util/dispatch.hpp"

namespace kx::app {

util::json orderDict(const broker::Order& o);
util::json orderStatusDict(const broker::OrderStatus& s);
util::json contractDict(const broker::Contract& c);

}  // namespace kx::app
