#pragma once
// The optional arguments of order placement, kept apart from the record's
// header so that it needs no order-language types.
//
//   r.placeOrderForContract(sym, true, contract, qty, limit, "LMT",
//                           {.preview = true, .bracket = Bracket({.lossLimit = stop})});

#include <optional>

#include "app/orders/bracket.hpp"
#include "app/orders/ladder.hpp"
#include "app/placement/held_lines.hpp"
#include "trading/orderlang_intent.hpp"

namespace kx::app::placement {

// Order settings by IOrder field name, handed to the orders a placement builds.
struct OrderConfig {
    trading::ConfigMap map;
};

struct PlaceOptions {
    bool preview = false;                           // the what-if report instead of placing
    std::optional<Bracket> bracket = {};            // take-profit and stop-loss exits
    std::optional<trading::ConfigMap> config = {};  // settings of the entry (not of its bracket)
    std::optional<Ladder> ladder = {};              // scale steps, with the exits of their own
    HeldLines* held = nullptr;  // the caller's lines waiting for the first frame, ours join them
};

}  // namespace kx::app::placement
