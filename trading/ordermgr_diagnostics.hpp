#pragma once
// Read-only diagnostics of a position book: a health check of the whole book
// (direction, sign and average-price rules) and a trade-by-trade analysis of
// one position with running totals. Nothing is caught: an error raised while
// a record is read reaches the caller.

#include <optional>
#include <string>
#include <vector>

#include "trading/ordermgr_records.hpp"

namespace kx::trading {

class OrderMgr;

struct SystemHealthReport {
    std::string status;  // "healthy" or "warnings" ("errors" is never produced)
    int64_t total_positions = 0;
    int64_t total_trades = 0;
    std::vector<std::string> warnings;  // the violations, then the arithmetic mismatches
    std::vector<std::string> errors;    // always empty
    std::vector<std::string> violations;
};

// One trade of an analysed position, in time order, with the totals after it.
struct TradeFlowEntry {
    OrderId orderid;
    Timestamp timestamp;
    Price price;
    Qty qty;
    Price commission;
    Qty running_qty;
    Price running_cost;
    Price running_avg;
};

struct PositionCalculations {
    Qty final_qty;
    Price final_cost;
    Price final_avg_price;
    Qty position_qty;
    Price position_avg_price;
    bool qty_matches = false;
    bool avg_price_matches = false;
};

struct PositionAnalysis {
    Key key;
    Qty qty;
    Price average_price;
    bool is_long = false;
    Price total_commission;
    bool empty = false;
    Timestamp started;
    std::vector<TradeFlowEntry> trade_flow;
    PositionCalculations calculations;
    std::vector<std::string> consistency_errors;
};

// Over one book, which must outlive it.
class SystemDiagnostics {
  public:
    explicit SystemDiagnostics(const OrderMgr& order_mgr) : order_mgr(order_mgr) {}

    SystemHealthReport health_check() const;
    std::vector<std::string> _check_data_consistency() const;
    std::vector<std::string> _check_mathematical_consistency() const;
    // None for a key the book does not hold.
    std::optional<PositionAnalysis> analyze_position(const Key& key) const;

    const OrderMgr& order_mgr;

    // Recomputed values may differ from stored ones by this much.
    static inline const Price TOLERANCE{"0.001"};
};

}  // namespace kx::trading
