#pragma once
// Placement results: a broker trade with the order it was placed with, and
// the entry of one placement with its attached exits. Immutable once built.

#include <memory>
#include <optional>

#include "broker/order.hpp"

namespace kx::app {

struct TradeOrder {
    TradeOrder(std::shared_ptr<broker::Trade> trade, broker::Order order)
        : trade(std::move(trade)), order(std::move(order)) {}

    const std::shared_ptr<broker::Trade> trade;  // live: the connection keeps it current
    const broker::Order order;                   // as placed
};

struct FullOrderPlacementRecord {
    explicit FullOrderPlacementRecord(TradeOrder limit,
                                      std::optional<TradeOrder> profit = std::nullopt,
                                      std::optional<TradeOrder> loss = std::nullopt)
        : limit(std::move(limit)), profit(std::move(profit)), loss(std::move(loss)) {}

    const TradeOrder limit;                  // the entry order
    const std::optional<TradeOrder> profit;  // the take-profit exit, when placed
    const std::optional<TradeOrder> loss;    // the stop-loss exit, when placed
};

}  // namespace kx::app
