#pragma once
// What the open orders that would close a position stand at: one price when a
// single order closes the whole position, else every closing entry
// (remaining quantity, price) by ascending absolute price.

#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include "util/decimal.hpp"

namespace kx::app::placement {

// A single contract: integer remaining quantities and prices signed against the
// position (negative: the closing order sells).
using ClosingPrices = std::variant<double, std::vector<std::pair<int64_t, double>>>;
// A spread: remaining quantities and limit prices as the bag orders carry them.
using SpreadClosingPrices =
    std::variant<util::Decimal, std::vector<std::pair<util::Decimal, util::Decimal>>>;

}  // namespace kx::app::placement
