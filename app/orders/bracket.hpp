#pragma once
// The exits of one single entry order: a take-profit at `profitLimit` with
// the order type `orderProfit`, and a stop-loss at the limit `lossLimit`
// triggered at `lossStop` with the order type `orderLoss` (names of
// IOrder::order). A stop without a price of its own (none or zero) takes
// `lossLimit` at construction; a later change of `lossLimit` does not move it.
//
//   Bracket b({.lossLimit = Decimal(95)});  // lossStop 95, orderLoss "STP LMT"

#include <optional>
#include <string>

#include "util/decimal.hpp"

namespace kx::app {

struct Bracket {
    struct Fields {
        std::optional<util::Decimal> profitLimit = std::nullopt;
        std::optional<util::Decimal> lossLimit = std::nullopt;
        std::string orderProfit = "LMT";
        std::string orderLoss = "STP LMT";
        std::optional<util::Decimal> lossStop = std::nullopt;
    };

    Bracket();
    explicit Bracket(Fields f);

    std::optional<util::Decimal> profitLimit;
    std::optional<util::Decimal> lossLimit;
    std::string orderProfit;
    std::string orderLoss;
    std::optional<util::Decimal> lossStop;
};

}  // namespace kx::app
