/*
 * Keeps the latest quantity and cost of each leg of a position and derives its size, average
 * price, exit prices and progress. update() feeds it one leg at a time, and totals and averages
 * are withheld while dataIsSafe() finds a combination only partly refreshed. The sign of
 * averageCost() decides the direction.
 */
#include "app/orders/position.hpp"

#include <cmath>

#include "app/instruments/descriptors.hpp"
#include "app/instruments/instruments.hpp"
#include "trading/orderlang_errors.hpp"
#include "util/numfmt.hpp"

namespace kx::app {

namespace {

using trading::PreconditionError;

// Zero satisfies neither this nor isNegative, except as text, which is judged only by a minus sign
// anywhere in it: "-$500" is negative, "0" positive.
bool isPositive(const PositionQty& q) {
    struct Visitor {
        bool operator()(double v) const { return v > 0; }
        bool operator()(long long v) const { return v > 0; }
        bool operator()(const util::Decimal& v) const { return v > util::Decimal(0); }
        bool operator()(const std::string& v) const { return v.find('-') == std::string::npos; }
    };
    return std::visit(Visitor{}, q.value);
}

bool isNegative(const PositionQty& q) {
    struct Visitor {
        bool operator()(double v) const { return v < 0; }
        bool operator()(long long v) const { return v < 0; }
        bool operator()(const util::Decimal& v) const { return v < util::Decimal(0); }
        bool operator()(const std::string& v) const { return v.find('-') != std::string::npos; }
    };
    return std::visit(Visitor{}, q.value);
}

// A float as its shortest text (10.0), an integer without a point, a decimal
// with its own digits, a text unchanged.
std::string qtyText(const PositionQty& q) {
    struct Visitor {
        std::string operator()(double v) const { return util::reprDouble(v); }
        std::string operator()(long long v) const { return std::to_string(v); }
        std::string operator()(const util::Decimal& v) const { return v.toString(); }
        std::string operator()(const std::string& v) const { return v; }
    };
    return std::visit(Visitor{}, q.value);
}

}  // namespace

void IPosition::update(const broker::Contract& leg, double qty, double cost) {
    auto it = updates.find(leg);
    if (it == updates.end())
        updates[leg] = 1;
    else
        ++it->second;
    // Quantity and cost are replaced, not added up; only the count grows with each report.
    qtycost[leg] = QtyCost{qty, cost};
}

bool IPosition::dataIsSafe() const {
    if (updates.empty()) return true;
    if (contract.isBag()) {
        // Legs report one by one: with two legs, counts of 2 and 1 mean old and new figures would
        // mix. Equal counts are not enough, since a leg may not have reported at all, hence the
        // size check.
        int first = updates.front().second;
        for (const auto& [leg, count] : updates)
            if (count != first) return false;
        return updates.size() == contract.comboLegs.size();
    }
    if (updates.size() != 1) throw PreconditionError();
    return true;
}

// The smallest absolute leg quantity stands for the number of whole spreads: legs of 5 and -10
// give 5.
std::optional<double> IPosition::smallestLeg() const {
    std::optional<double> smallest;
    for (const auto& [leg, qc] : qtycost) {
        double q = std::fabs(qc.first);
        if (!smallest || q < *smallest) smallest = q;
    }
    return smallest;
}

std::optional<double> IPosition::totalSpend() const {
    if (!dataIsSafe()) return std::nullopt;
    double spend = 0.0;
    for (const auto& [leg, qc] : qtycost) spend += qc.first * qc.second;
    return spend;
}

std::optional<double> IPosition::averageCost() const {
    if (!dataIsSafe()) return std::nullopt;
    double sum = 0.0;
    // Legs of 2 at cost 500 and -2 at cost 200, multiplier 100, give 10 - 4 = 6, then 6 / 2 = 3
    // per spread. Swapped signs give -3, so a net credit reads as short.
    for (const auto& [leg, qc] : qtycost) sum += qc.first * qc.second / contractMultiplier(leg);
    std::optional<double> smallest = smallestLeg();
    // No legs, or a leg at quantity 0: no position to take an average over.
    if (!smallest || *smallest == 0.0) return 0.0;
    return sum / *smallest;
}

std::optional<double> IPosition::totalQty() const {
    if (!dataIsSafe()) return std::nullopt;
    return smallestLeg().value_or(0.0);
}

std::optional<double> IPosition::closeQty() const {
    if (!dataIsSafe()) return std::nullopt;
    std::optional<double> ac = averageCost();
    if (!ac || *ac == 0.0) return std::nullopt;
    double size = smallestLeg().value_or(0.0);
    return *ac > 0 ? -size : size;  // a long closes by selling
}

std::optional<bool> IPosition::isLong() const {
    std::optional<double> ac = averageCost();
    if (!ac || *ac == 0.0) return std::nullopt;
    return *ac > 0;
}

std::string IPosition::name() const {
    return nameForContract(contract);
}

std::optional<double> IPosition::closePercent(double percent) const {
    if (!dataIsSafe()) return std::nullopt;
    // value() cannot fail here: averageCost() is empty only when dataIsSafe() is false, which was
    // just ruled out.
    double ac = averageCost().value();
    if (ac == 0.0) throw PreconditionError();
    // fabs makes a positive percent raise the signed price on both sides: with 0.1, 10 becomes 11
    // and -10 becomes -9.
    return ac + std::fabs(ac) * percent;
}

std::optional<double> IPosition::limitLoss(double percent) const {
    if (!dataIsSafe()) return std::nullopt;
    double ac = averageCost().value();
    if (ac == 0.0) throw PreconditionError();
    double closeSide = ac > 0 ? -1.0 : 1.0;
    return ac - ac * percent * closeSide;
}

std::optional<double> IPosition::closeCash(double cash) const {
    if (!dataIsSafe()) return std::nullopt;
    double ac = averageCost().value();
    if (ac == 0.0) throw PreconditionError();
    double tq = totalQty().value();
    if (tq == 0.0) throw PreconditionError();
    // The spread's own multiplier, not its legs'.
    double g = tq * contractMultiplier(contract);
    // With average 3, 2 spreads and multiplier 100, g is 200; a cash target of 100 gives (600 +
    // 100) / 200 = 3.5.
    return (ac * g + cash) / g;
}

std::optional<double> IPosition::percentComplete(const trading::OrderIntent& goal) const {
    std::optional<double> q = totalQty();
    std::optional<double> s = totalSpend();
    std::optional<double> a = averageCost();
    if (!q || !s || !a) return std::nullopt;
    // A goal without a quantity, or of 0, counts as complete, which also keeps zero out of the
    // divisions below.
    if (!goal.qty || goal.qty->value().isZero()) return 1.0;
    double want = goal.qty->value().toDouble();
    if (goal.qty->is<trading::DecimalShares>()) return *q / want;
    // Within half an average cost of the goal counts as reached.
    if (goal.qty->is<trading::DecimalCash>()) return (*s + *a / 2) / want;
    return std::nullopt;
}

std::string IPosition::orderLine(const PositionQty& qty, bool adding) const {
    bool longSide = isLong().value_or(false);
    // Adding to a long buys (positive); adding to a short sells (negative).
    bool wantPositive = adding == longSide;
    // The line says buy in both directions and the sign of qty carries the side, so a wrong sign
    // is refused. Reducing a short needs a positive quantity, reducing a long a negative one.
    if (!(wantPositive ? isPositive(qty) : isNegative(qty))) throw PreconditionError();
    return "buy '" + name() + "' " + qtyText(qty) + " AF";
}

std::string IPosition::accumulate(const PositionQty& qty) const {
    return orderLine(qty, true);
}

std::string IPosition::distribute(const PositionQty& qty) const {
    return orderLine(qty, false);
}

}  // namespace kx::app
