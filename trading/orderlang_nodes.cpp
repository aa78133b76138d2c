/*
 * Maps each grammar rule to its name through a constant table indexed by the rule's enum value.
 */
#include "trading/orderlang_nodes.hpp"

namespace kx::trading {

std::string_view ruleName(OrderRule rule) {
    // Names must stand in the order of the enumerators. The size is fixed, so a name too many does
    // not compile, but one too few leaves the last entry empty.
    static constexpr std::string_view names[kOrderRuleCount] = {
        "cmd",
        "tail",
        "scale_growth",
        "scale_same",
        "scale_grow",
        "scale_steps",
        "scale_pts",
        "scale_pct",
        "symbol",
        "quantity",
        "shares_short",
        "shares_long",
        "cash_amount_long",
        "cash_amount_short",
        "qty_all",
        "orderalgo",
        "algo",
        "limit",
        "credit",
        "exchange",
        "price",
        "calculation",
        "is_percentage",
        "profit",
        "loss",
        "bracket",
        "preview",
        "config",
        "config_item",
        "kvpair",
        "config_truth",
        "string",
    };
    return names[size_t(rule)];
}

}  // namespace kx::trading
