#pragma once
// A scale ladder: one instrument bought or sold in several steps, with one
// exit pair for the whole position computed from the steps' quantity-weighted
// average price: a take-profit `profitPct` beyond it and a stop `stopPct`
// against it (both fractions, negative for a short ladder).
//
// Decimal arithmetic under the thread's decimal context (10 digits). A ladder
// is not changed once built; its derived values are computed at first read.

#include <optional>
#include <string>
#include <vector>

#include "trading/orderlang_intent.hpp"
#include "util/decimal.hpp"

namespace kx::app {

// One step: its quantity and limit price. Refuses a NaN (no value) in
// either with trading::PreconditionError, quantity first.
struct LadderStep {
    LadderStep(util::Decimal qty, util::Decimal limit);

    util::Decimal qty;
    util::Decimal limit;
};

class Ladder {
  public:
    struct Fields {
        std::optional<util::Decimal> stopPct = std::nullopt;
        std::optional<util::Decimal> profitPct = std::nullopt;
        std::optional<std::string> stopAlgo = "STP";
        std::optional<std::string> profitAlgo = "LMT";
        std::vector<LadderStep> steps = {};
    };

    Ladder();
    explicit Ladder(Fields fields) : f_(std::move(fields)) {}

    // The steps of the request's scale description and its percentage
    // brackets (price brackets are left out); exit order types through
    // ALGOMAP, no value for an abbreviation it lacks. Errors of the request's
    // scale expansion and of isShort pass out.
    static Ladder fromOrderIntent(const trading::OrderIntent& oi);

    const std::optional<util::Decimal>& stopPct() const { return f_.stopPct; }
    const std::optional<util::Decimal>& profitPct() const { return f_.profitPct; }
    const std::optional<std::string>& stopAlgo() const { return f_.stopAlgo; }
    const std::optional<std::string>& profitAlgo() const { return f_.profitAlgo; }
    const std::vector<LadderStep>& steps() const { return f_.steps; }

    explicit operator bool() const { return !f_.steps.empty(); }
    size_t size() const { return f_.steps.size(); }
    auto begin() const { return f_.steps.begin(); }
    auto end() const { return f_.steps.end(); }

    const util::Decimal& qty() const;                    // sum of the steps' quantities
    const util::Decimal& avgPrice() const;               // 0 without steps
    const std::optional<util::Decimal>& stop() const;    // none when stopPct is none or 0
    const std::optional<util::Decimal>& profit() const;  // none when profitPct is none or 0

  private:
    struct Derived {
        util::Decimal qty;
        util::Decimal avgPrice;
        std::optional<util::Decimal> stop;
        std::optional<util::Decimal> profit;
    };
    const Derived& derived() const;

    Fields f_;
    mutable std::optional<Derived> derived_;
};

}  // namespace kx::app
