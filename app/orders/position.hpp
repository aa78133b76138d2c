#pragma once
// IPosition: one held position, a single instrument or a spread (a Bag whose
// legs all share one IPosition), kept per leg as the last reported signed
// quantity and unit cost, with how often each leg was updated.
//
// Every reading is computed afresh from the legs. A reading of no value
// means the data is not complete yet (a spread caught between the updates of
// its legs): the caller asks again later. Prices are on one signed scale:
// a short position or a net-credit spread has a negative average cost, and
// a positive move (percent or cash) is the profit side on both sides.
// A failed precondition raises trading::PreconditionError, without message.

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "broker/contract.hpp"
#include "trading/orderlang_intent.hpp"
#include "util/decimal.hpp"
#include "util/ordered_map.hpp"

namespace kx::app {

// A quantity for accumulate and distribute: a number (floating point,
// integer or decimal) or an order-language text ("-10", "$500").
struct PositionQty {
    std::variant<double, long long, util::Decimal, std::string> value;

    PositionQty(double v) : value(v) {}
    PositionQty(int v) : value(static_cast<long long>(v)) {}
    PositionQty(long v) : value(static_cast<long long>(v)) {}
    PositionQty(long long v) : value(v) {}
    PositionQty(util::Decimal v) : value(std::move(v)) {}
    PositionQty(std::string v) : value(std::move(v)) {}
    PositionQty(const char* v) : value(std::string(v)) {}
};

class IPosition {
  public:
    // A leg's last report: signed quantity, and the cost of one unit in
    // account money including the leg's multiplier.
    using QtyCost = std::pair<double, double>;

    explicit IPosition(broker::Contract contract) : contract(std::move(contract)) {}

    broker::Contract contract;  // for a spread, the combination contract
    // Written only by update(); both hold the same legs, in first-report order.
    util::OrderedMap<broker::Contract, QtyCost> qtycost;
    util::OrderedMap<broker::Contract, int> updates;

    // Replaces the leg's report and counts the update.
    void update(const broker::Contract& leg, double qty, double cost);

    // Every leg has reported, and no leg is ahead of the others. True without
    // any leg data. A single instrument holding more than one leg fails.
    bool dataIsSafe() const;

    std::optional<double> totalSpend() const;   // sum of quantity x cost
    std::optional<double> averageCost() const;  // per share of one unit
    std::optional<double> totalQty() const;     // smallest |leg quantity|
    std::optional<double> closeQty() const;     // signed quantity that closes it
    std::optional<bool> isLong() const;
    std::string name() const;  // the instrument's text notation

    // Closing prices a fraction (0.1 is 10 %) or a cash amount of the whole
    // position away from the average cost; fail when it is zero.
    std::optional<double> closePercent(double percent) const;
    std::optional<double> limitLoss(double percent) const;
    std::optional<double> closeCash(double cash) const;

    // The share of the goal's quantity (shares or cash) already held: 1 for
    // a goal without quantity, no value for a quantity of another kind.
    std::optional<double> percentComplete(const trading::OrderIntent& goal) const;

    // The order line "buy '<name>' <qty> AF" that adds to (accumulate) or
    // reduces (distribute) the position; fails when the quantity's sign does
    // not fit the position's side. Builds the line only; places nothing.
    std::string accumulate(const PositionQty& qty) const;
    std::string distribute(const PositionQty& qty) const;

  private:
    // The smallest |quantity| over the legs; no legs give none.
    std::optional<double> smallestLeg() const;
    std::string orderLine(const PositionQty& qty, bool adding) const;
};

}  // namespace kx::app
