// The position acquisition and exit automation of the application record:
// a first lot, then one-shot predicates that buy the next slice as the
// midpoint moves away from the last fill, then one exit predicate.

#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/format.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/orders/position.hpp"
#include "app/orders/position_complete.hpp"
#include "app/placement/errors.hpp"
#include "app/record/record.hpp"
#include "broker/account.hpp"
#include "trading/orderlang_values.hpp"
#include "util/log.hpp"
#include "util/numfmt.hpp"

namespace kx::app {

namespace {

using placement::PlacementAssertionError;

// Suspends the calling coroutine for one millisecond on its own executor. The loop below needs
// this gap: portfolio updates reach updatePositionRecords() through event handlers, and a loop
// that never suspended would keep an executor they share from running them.
boost::asio::awaitable<void> pollPause() {
    auto ex = co_await boost::asio::this_coro::executor;
    boost::asio::steady_timer t(ex, std::chrono::milliseconds(1));
    co_await t.async_wait(boost::asio::use_awaitable);
}

// A price counts as set only when it holds a TypedDecimal that is neither zero nor NaN. An empty
// optional, another alternative of the variant, 0 and NaN all mean "no bracket".
bool isSet(const std::optional<trading::PriceValue>& v) {
    const auto* d = v ? std::get_if<trading::TypedDecimal>(&*v) : nullptr;
    return d && !d->value().isZero() && !d->value().isNaN();
}

// Crypto and currency pairs trade in fractions; every other instrument in units.
bool tradesWholeUnits(const broker::Contract& c) {
    return c.secType != "CRYPTO" && c.secType != "CASH";
}

// Call this only after isSet() has returned true: it dereferences the optional unchecked, and
// std::get throws for any other alternative.
double valueOf(const std::optional<trading::PriceValue>& v) {
    return std::get<trading::TypedDecimal>(*v).value().toDouble();
}

}  // namespace

// Feeds broker portfolio updates into the positions under automation. Items whose contract id has
// no entry in iposition are ignored, so holdings that were never registered there cost one lookup.
void AppRecord::updatePositionRecords(const broker::PortfolioItem& item) {
    auto it = iposition.find(item.contract.conId);
    if (it == iposition.end() || !it->second) return;
    it->second->update(item.contract, item.position, item.averageCost);
}

// Contract and target are taken by value because the coroutine outlives the call expression; the
// reference to localSymbol below points into this frame's own copy.
boost::asio::awaitable<void> AppRecord::positionActiveLifecycleDoctrine(
    broker::Contract contract, trading::OrderIntent target, util::Decimal upTick,
    util::Decimal downTick) {
    // The position must be in iposition before the loop starts, since updatePositionRecords()
    // finds it there by contract id. The local shared_ptr keeps it alive across suspensions even
    // if the map entry is replaced.
    auto position = std::make_shared<IPosition>(contract);
    iposition[contract.conId] = position;
    CompleteTradeNotification& f = fillers[contract];
    const std::string name = nameForContract(contract);
    const bool isPreview = target.preview;
    // The target quantity is the base of every percentage and slice below, so a missing or zero
    // one is refused before any order is built.
    if (!target.qty || target.qty->value().isZero()) throw PlacementAssertionError();
    const std::string& local = contract.localSymbol;
    std::optional<double> prevCompletePct;

    while (true) {
        // Empty until the position has received its updates. No purchase is decided on an unknown
        // holding.
        auto completePct = position->percentComplete(target);
        if (!completePct) {
            util::log::warning("[{}] Waiting for IPosition to complete its updates...", local);
            co_await pollPause();
            continue;
        }
        // Acts once per change of the percentage. A fill notice can come before the portfolio
        // update: if the holding still reads 0 after the first lot, this waits for the new figure
        // instead of buying that lot again.
        if (prevCompletePct && *prevCompletePct == *completePct) {
            co_await pollPause();
            continue;
        }
        prevCompletePct = completePct;
        // A fill beyond the target gives more than 1 and ends the buying as well.
        if (*completePct >= 1) {
            util::log::info("[{}] Goal is reached. No more active trade management for purchasing!",
                            local);
            break;
        }
        // With nothing held there is no last fill to measure a move from, so the first lot is
        // bought without a price condition. A preview leaves the loop here, because no order will
        // change the percentage.
        if (*completePct == 0) {
            const std::string line = "buy '" + name + "' 2 AF";
            if (isPreview) {
                util::log::info("[preview :: {}] Would have run: {}", name, line);
                break;
            }
            util::log::info("[{}] Running: {}", name, line);
            co_await buildAndRun(line);
            // Wakes when updateOrder() reports a complete fill in the same fillers entry. The
            // trade stored there supplies the price for the next predicate.
            co_await f.orderComplete();
            continue;
        }
        // A slice is 5% of the target, or whatever is left when that is less: at 0.98 complete the
        // slice is about 0.02, at 0.40 it is 0.05.
        const double remainingPct = std::min(0.05, 1 - *completePct);
        trading::OrderQty step = target.qtyPercent(remainingPct);
        // Progress is measured in the unit of the target: money spent for a money target, quantity
        // held otherwise.
        const auto held = target.isMoney() ? position->totalSpend() : position->totalQty();
        const util::Decimal missing =
            target.qty->value() - util::Decimal::fromShortest(held.value_or(0));
        util::Decimal slice = step.value();
        // A count of shares or contracts is whole: at least one unit a slice.
        if (!target.isMoney() && tradesWholeUnits(contract))
            slice = std::max(util::Decimal(1), slice.toIntegralValue(util::Rounding::Floor));
        // The cap by the missing amount comes after the minimum of one unit, so raising a small
        // slice to 1 cannot push the order past the target.
        trading::OrderQty remainingQty(std::min(missing, slice), target.qty->kind());
        // The next predicate is anchored to the average price of the last complete fill; without a
        // recorded trade or with a price of 0 there is no anchor.
        if (!f.trade || f.trade->orderStatus.avgFillPrice == 0) throw PlacementAssertionError();
        const std::string lastPrice = util::reprDouble(f.trade->orderStatus.avgFillPrice);
        // The sums stay in the text for the predicate to evaluate. A fill at 100.5 with downTick
        // 0.5 and upTick 1 gives "mid <= 100.5 - 0.5" or "mid >= 100.5 + 1", so a move either way
        // triggers the purchase.
        const std::string line = fmt::format(
            "if ('{0}' mid <= {1} - {2}) or ('{0}' mid >= {1} + {3}): buy '{0}' {4} AF", name,
            lastPrice, downTick.toString(), upTick.toString(), remainingQty.nice());
        util::log::info("[{}] Building predicate for next acquisition: {}", name, line);
        if (isPreview) continue;
        co_await buildAndRun(line);
        co_await f.orderComplete();
    }

    // The exit: one predicate that closes the whole position at either price.
    const auto closeQty = position->closeQty();
    if (!closeQty || *closeQty == 0) {
        util::log::warning("[{}] Nothing held, so no exit to arm", name);
        co_return;
    }
    std::vector<std::string> sides;
    if (isSet(target.bracketLoss)) {
        const double b = valueOf(target.bracketLoss);
        // The loss is entered as a positive number and negated here: 10 percent becomes -0.1, a
        // cash loss of 200 becomes -200. The profit below keeps its sign.
        auto stopLoss = target.isBracketLossPercent() ? position->closePercent(-b / 100)
                                                      : position->closeCash(-b);
        // A side whose close price cannot be computed is left out, and the other can still form
        // the exit alone.
        if (stopLoss) sides.push_back("mid <= " + util::reprDouble(*stopLoss));
    }
    if (isSet(target.bracketProfit)) {
        const double b = valueOf(target.bracketProfit);
        auto takeProfit = target.isBracketProfitPercent() ? position->closePercent(b / 100)
                                                          : position->closeCash(b);
        if (takeProfit) sides.push_back("mid >= " + util::reprDouble(*takeProfit));
    }
    // Without brackets there is no exit price: the position stays as it is.
    if (sides.empty()) {
        util::log::warning("[{}] No profit or loss bracket, so no exit to arm", name);
        co_return;
    }
    // Both prices share one predicate, so whichever is reached first closes the position and no
    // second exit order stays armed.
    std::string condition = sides.front();
    if (sides.size() == 2) condition += " or " + sides.back();
    const std::string line = fmt::format("if '{}' {{ {} }}: buy '{}' {} AF", name, condition,
                                         name, util::reprDouble(*closeQty));
    util::log::info("[{}] Building predicate for exit: {}", name, line);
    if (isPreview) co_return;
    co_await buildAndRun(line);
}

}  // namespace kx::app
