#pragma once
// One held portfolio item to act on: its contract, the signed quantity to act
// on (never more than held) and its market price.

#include "broker/contract.hpp"

namespace kx::app::placement {

struct HeldContract {
    broker::Contract contract;
    double qty = 0;
    double marketPrice = 0;
};

}  // namespace kx::app::placement
