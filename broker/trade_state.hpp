#pragma once
// The client's order state, shared by its source files (not for other users):
// trades by (clientId, orderId) and by permId, fills by execution id, depth
// subscriptions.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "broker/contract.hpp"
#include "broker/order.hpp"
#include "broker/ticker.hpp"

namespace kx::broker {

struct TradeState {
    std::map<std::pair<int, int64_t>, std::shared_ptr<Trade>> byOrderId;
    std::unordered_map<int64_t, std::shared_ptr<Trade>> byPermId;
    std::vector<std::shared_ptr<Trade>> all;  // in the order they became known
    // The trades the broker listed among its completed orders: never open again.
    std::unordered_set<const Trade*> completed;
    std::unordered_map<std::string, Fill> fills;
    std::vector<std::string> fillOrder;  // execution ids as they arrived
    std::unordered_map<int64_t, std::shared_ptr<Ticker>> depthByReqId;
    std::unordered_map<Contract, int64_t> depthReqIdByContract;
};

}  // namespace kx::broker
