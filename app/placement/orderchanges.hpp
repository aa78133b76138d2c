#pragma once
// The field changes of an order modification, by broker field name.

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "util/decimal.hpp"

namespace kx::app::placement {

// A new value for one broker order field. Decimal fields also take doubles
// (through their shortest text) and integers; double fields take any number.
using OrderFieldValue = std::variant<util::Decimal, double, int64_t, bool, std::string>;
// Field changes by broker field name ("lmtPrice", "auxPrice", "totalQuantity", ...).
using OrderChanges = std::vector<std::pair<std::string, OrderFieldValue>>;

}  // namespace kx::app::placement
