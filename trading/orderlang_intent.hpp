#pragma once
// OrderIntent: one parsed purchase request ("description of a purchase
// request"): what to trade, how much, at what price, with which algorithm and
// exchange, optional take-profit and stop-loss distances, a scale ladder, the
// preview flag and free-form settings. Derived values are computed from the
// current fields on every call; nothing is cached, so a caller may assign a
// field (a new limit) and ask again.

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "trading/buylang.hpp"
#include "trading/orderlang_values.hpp"
#include "util/ordered_map.hpp"

namespace kx::trading {

// A setting's value: absent ("none"), a truth value, text, a number or a calculation.
using ConfigValue = std::variant<std::monostate, bool, std::string, TypedDecimal, Calculation>;
// In the order the settings were written; a repeated key keeps its place and takes the new value.
using ConfigMap = util::OrderedMap<std::string, ConfigValue>;

// Keys "steps", "growth", "points", "percent" (the arguments of ladder()).
using ScaleDesc = std::map<std::string, PriceValue>;

// The arguments of OrderIntent::ladder; absent steps or growth count as 0.
struct LadderArgs {
    std::optional<PriceValue> steps;
    std::optional<PriceValue> growth;
    std::optional<PriceValue> points;
    std::optional<PriceValue> percent;
};

struct OrderIntent {
    std::optional<std::string> symbol;
    std::optional<std::string> algo;
    std::optional<std::string> exchange;
    std::optional<OrderRequest> spread;  // set when the symbol is a written-out spread
    std::optional<OrderQty> qty;         // absent means "all": the caller looks it up
    std::string bracketProfitAlgo = "LMT";
    std::string bracketLossAlgo = "STP";
    std::optional<PriceValue> limit;          // absent means a live price
    std::optional<PriceValue> bracketProfit;  // DecimalPrice points or DecimalPercent
    std::optional<PriceValue> bracketLoss;
    bool preview = false;
    ConfigMap config;
    std::optional<ScaleDesc> scaleDesc;

    // Quantity kind and direction. isLong, isShort and shortFix throw
    // PreconditionError when qty is absent.
    bool isLong() const;
    bool isShort() const { return !isLong(); }
    bool isLive() const { return !limit.has_value(); }
    // limit < 0; throws OrderTypeError when the limit is absent or a calculation.
    bool isCredit() const;
    bool isShares() const;
    bool isMoney() const;
    bool isBracketProfitPercent() const;
    bool isBracketLossPercent() const;
    int shortFix() const { return isLong() ? 1 : -1; }

    // Exit prices measured from the limit; absent without a (non-zero) bracket.
    // A credit measures both from the size of the credit: the take-profit is
    // below it and the stop-loss above it, for points and percent alike.
    std::optional<Decimal> bracketProfitReal() const;
    std::optional<Decimal> bracketLossReal() const;

    // A fraction of qty (0.1 is a tenth) in qty's own class; throws
    // OrderTypeError when qty is absent.
    OrderQty qtyPercent(double pct) const;

    // The ladder described by scaleDesc (empty without one), and one intent at
    // the ladder's quantity-weighted average limit (8 decimal places).
    std::vector<OrderIntent> scale() const;
    OrderIntent scaleAvgRecord() const;
    std::vector<OrderIntent> ladder(const LadderArgs& args) const;

    std::string repr() const;
    bool operator==(const OrderIntent&) const = default;
};

std::string repr(const ConfigValue& v);

}  // namespace kx::trading
