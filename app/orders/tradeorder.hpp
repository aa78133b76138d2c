#pragma once
// Placement results: a broker trade with the order it was placed with, and
// the entry of one placement with its attached exits. Never assigned once
// built; moved, not copied, as they are handed on (an order is 2.5 KB).

#include <memory>
#include <optional>

#include "broker/order.hpp"

namespace kx::app {

struct TradeOrder {
    TradeOrder(std::shared_ptr<broker::Trade> trade, broker::Order order)
        : trade(std::move(trade)), order(std::move(order)) {}
    TradeOrder(TradeOrder&&) = default;
    TradeOrder(const TradeOrder&) = default;
    TradeOrder& operator=(TradeOrder&&) = delete;
    TradeOrder& operator=(const TradeOrder&) = delete;

    std::shared_ptr<broker::Trade> trade;  // live: the connection keeps it current
    broker::Order order;                   // as placed
};

struct FullOrderPlacementRecord {
    explicit FullOrderPlacementRecord(TradeOrder limit,
                                      std::optional<TradeOrder> profit = std::nullopt,
                                      std::optional<TradeOrder> loss = std::nullopt)
        : limit(std::move(limit)), profit(std::move(profit)), loss(std::move(loss)) {}
    FullOrderPlacementRecord(FullOrderPlacementRecord&&) = default;
    FullOrderPlacementRecord(const FullOrderPlacementRecord&) = default;
    FullOrderPlacementRecord& operator=(FullOrderPlacementRecord&&) = delete;
    FullOrderPlacementRecord& operator=(const FullOrderPlacementRecord&) = delete;

    TradeOrder limit;                  // the entry order
    std::optional<TradeOrder> profit;  // the take-profit exit, when placed
    std::optional<TradeOrder> loss;    // the stop-loss exit, when placed
};

}  // namespace kx::app
