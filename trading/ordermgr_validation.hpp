#pragma once
// Consistency guards of the position book: each check looks at one trade,
// position, summary or the whole book and returns every rule it breaks as a
// message, in rule order. The checks change nothing and catch nothing.

#include <string>
#include <vector>

#include "trading/ordermgr_records.hpp"

namespace kx::trading {

class OrderMgr;

// The outcome for one position; is_valid always ends up as errors.empty().
struct ValidationResult {
    std::string position_key;  // plain text form of the key
    std::vector<std::string> errors;
    bool is_valid = true;

    ValidationResult(std::string position_key, std::vector<std::string> errors, bool is_valid);
    bool operator==(const ValidationResult& o) const = default;
};

class DataValidator {
  public:
    // Price, commission, quantity and order id rules.
    static std::vector<std::string> validate_trade(const Trade& trade);
    // Quantity, direction and average price rules, then each trade's messages.
    static std::vector<std::string> validate_position_consistency(const Position& position);
    static std::vector<std::string> validate_position_summary_consistency(
        const PositionSummary& summary);
    // One result per stored position, in book order.
    static std::vector<ValidationResult> validate_system_consistency(const OrderMgr& order_mgr);

    // Recomputed quantities may differ from stored ones by this much.
    static inline const Qty TOLERANCE{"0.001"};
};

}  // namespace kx::trading
