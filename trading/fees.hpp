#pragma once
// Estimate of the regulatory fees (SEC, TAF, ORF, OCC) of an option order or a
// multi-leg option spread, from the contract counts and per-contract prices of
// the bought and the sold legs. Money is in dollars as floating point; nothing
// is rounded except by mn() for display.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/error.hpp"

namespace kx::trading {

// A derived amount read a leg list that is absent.
class FeesError : public util::Error {
  public:
    using util::Error::Error;
};

struct OptionFees {
    using Leg = std::pair<int64_t, double>;  // contract count, price of one contract
    using Legs = std::vector<Leg>;

    double rate_sec = 2.78e-05;  // per dollar of money value sold
    double rate_taf = 0.00279;   // per contract sold
    double rate_orf = 0.02685;   // per contract
    double rate_occ = 0.02;      // per contract
    std::optional<Legs> legs_buy;
    std::optional<Legs> legs_sell;

    // One bought and one sold leg of `count` contracts.
    static OptionFees legsTwo(int64_t count, double buy, double sell);
    // Two bought and two sold legs, prices in the order bought, sold, bought, sold.
    static OptionFees legsFour(int64_t count, double buy1, double sell1, double buy2, double sell2);

    // The legs transposed: their counts, then their prices; absent without legs.
    using Transposed = std::optional<std::pair<std::vector<int64_t>, std::vector<double>>>;
    Transposed buys() const;
    Transposed sells() const;

    int64_t abuys() const;
    int64_t asells() const;
    int64_t contracts() const;
    // Money paid and received: each leg's price x 100 x its own count, summed.
    double buyPrice() const;
    double sellPrice() const;
    double netPrice() const;
    double sec() const;
    double taf() const;
    double orf() const;
    double occ() const;
    double total() const;

    // Sum of the legs' prices x 100 (counts not used).
    double priceOf(const Legs& legs) const;
    double mathPerLeg(const Legs& legs, const std::function<double(const Leg&)>& evalUsing) const;

    // Nine-line report of counts, money and fees.
    std::string repr() const;

    bool operator==(const OptionFees&) const = default;
};

// "$1,234.50"; a negative amount reads "-$1,234.50".
std::string mn(double amount);

}  // namespace kx::trading
