// Order placement, first half: exchange, instrument text, the given limit on the
// tick grid, the live quote, the contract whose trading rules apply, trading
// hours, time in force, the limit from the quote and the number of units.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "app/instruments/instrumentdb.hpp"
#include "app/instruments/instruments.hpp"
#include "app/orders/tradeorder.hpp"
#include "app/placement/held_lines.hpp"
#include "app/placement/options.hpp"
#include "app/placement/placement.hpp"
#include "app/record/record.hpp"
#include "util/log.hpp"
#include "util/log_compiled.hpp"
#include "util/numfmt.hpp"
#include "util/stage_marks.hpp"
#include "util/usernumber.hpp"

namespace kx::app {

using broker::ContractKind;
using util::Decimal;
using util::formatNumber;

namespace {

// Order types that the broker runs in regular trading hours only.
const std::vector<std::string> RTH_ONLY = {"MIDPRICE", "LMT + ADAPTIVE + FAST",
                                           "MKT + ADAPTIVE + FAST", "LMT + ADAPTIVE + SLOW",
                                           "MKT + ADAPTIVE + SLOW"};

std::string noBlanks(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
}

// A limit that carries a price: neither none nor zero.
bool given(const std::optional<Decimal>& limit) {
    return limit && !limit->isNaN() && !limit->isZero();
}

std::string sortedNames(const std::set<std::string>& names) {
    std::string out = "[";
    for (const auto& n : names) out += (out.size() > 1 ? ", '" : "'") + n + "'";
    return out + "]";
}

}  // namespace

boost::asio::awaitable<AppRecord::PlacementResult> AppRecord::placeOrderForContract(
    std::string sym, bool isLong, broker::Contract& contract, PriceOrQuantity qty,
    std::optional<Decimal> limit, std::string orderType) {
    co_return co_await placeOrderForContract(std::move(sym), isLong, contract, std::move(qty),
                                             std::move(limit), std::move(orderType), {});
}

boost::asio::awaitable<AppRecord::PlacementResult> AppRecord::placeOrderForContract(
    std::string sym, bool isLong, broker::Contract& contract, PriceOrQuantity qty,
    std::optional<Decimal> limit, std::string orderType, placement::PlaceOptions opts) {
    using placement::Placement;
    // From here the lines wait for the order's frame (placement::HeldLines), after
    // the caller's own when it holds some.
    placement::HeldLines own;
    placement::HeldLines& held = opts.held ? *opts.held : own;
    opts.held = nullptr;
    // 1. A ladder brings its own exits.
    if (opts.bracket && opts.ladder && *opts.ladder) opts.bracket.reset();

    // Sizes and prices no real order has are refused before anything is rounded or sent.
    util::checkOrderValue(
        qty.is_money ? "amount" : "quantity", [&] { return qty.text(); }, qty.qtyAsDouble(),
        util::ORDER_SIZE_LIMIT);
    if (limit)
        util::checkOrderValue(
            "limit price", [&] { return limit->toString(); }, limit->toDouble(),
            util::ORDER_PRICE_LIMIT);

    // 2. Exchange.
    if (qty.exchange && !qty.exchange->empty()) {
        std::set<std::string> exchanges =
            idb ? idb->exchanges(contract) : std::set<std::string>{contract.exchange};
        if (!exchanges.count(*qty.exchange)) {
            held.release();
            util::log::error(
                "[{} :: {}] Requested exchange not found for instrument! Requested exchange: "
                "{}\nAvailable exchanges: {}",
                contract.secType, sym, *qty.exchange, sortedNames(exchanges));
            co_return std::monostate{};
        }
        contract.exchange = *qty.exchange;
    }
    held.add([here = util::log::here(), symbol = contract.symbol, local = contract.localSymbol,
              exchange = contract.exchange] {
        util::log::infoAt(here, FMT_COMPILE("[{} :: {}] Using exchange: {}"), symbol, local,
                          exchange);
    });

    // 3. Instrument text.
    sym = !noBlanks(contract.localSymbol).empty() ? noBlanks(contract.localSymbol) : noBlanks(sym);

    // 4. A given limit onto the grid: never below it for a buy, never above for a sell.
    if (limit) {
        auto onGrid = complyNow(contract, *limit, isLong ? util::ROUND::UP : util::ROUND::DOWN);
        if (!onGrid) held.release();
        // One co_await a statement: g++ 12 destroys a conditional's awaited value twice.
        if (!onGrid && isLong) onGrid = co_await complyUp(contract, *limit);
        if (!onGrid && !isLong) onGrid = co_await complyDown(contract, *limit);
        if (!onGrid)
            throw util::Error(
                fmt::format("[{}] Cannot put the limit price {} on the tick grid", sym, *limit));
        limit = *onGrid;
    }

    // 5. Request message.
    if (qty.is_quantity && !given(limit)) {
        held.add([sym, text = qty.text()] {
            util::log::info("[{}] Request to order qty {} at current prices", sym, text);
        });
    } else {
        int digits = decimals(contract);
        if (digits == 0) digits = 2;
        held.add([here = util::log::here(), sym, qty, price = limit.value_or(Decimal(0)), digits] {
            // The numbers go straight into the line, as formatNumber(",.<digits>f") writes them.
            fmt::memory_buffer line;
            fmt::format_to(fmt::appender(line),
                           FMT_COMPILE("[{}] Request to order at dynamic qty "), sym);
            if (qty.is_quantity) {
                util::appendGroupedFixed(line, qty.qtyAsDouble(), 2);
            } else {
                line.append(qty.text());
            }
            line.append(std::string_view(" @ price "));
            util::appendGroupedFixed(line, price, digits);
            util::log::write("INFO", std::string_view(line.data(), line.size()), here);
        });
    }

    // 6. Live quote (a new subscription logs its own lines).
    if (!quoteExists(contract)) held.release();
    addQuoteFromContract(contract);

    // 7. Qualification.
    const bool bag = broker::kindOf(contract) == ContractKind::Bag;
    if (bag) held.release();
    if (contract.conId == 0 && !bag) {
        held.release();
        util::log::error("[{} :: {}] Not submitting order because contract not qualified!", sym,
                         sym);
        co_return std::monostate{};
    }

    util::mark("placement checked");
    Placement p{.sym = sym,
                .isLong = isLong,
                .contract = contract,
                .limit = limit,
                .orderType = orderType,
                .opts = std::move(opts)};

    // 8. The contract whose trading rules apply: a spread's first leg.
    p.innerContract = contract;
    if (bag) {
        if (contract.comboLegs.empty())
            throw util::Error(fmt::format("[{}] A spread without legs cannot be ordered", sym));
        broker::Contract leg;
        leg.conId = contract.comboLegs.front().conId;
        std::vector<broker::Contract> one(1, leg);
        auto got = co_await qualify(std::move(one));
        p.innerContract = got.size() == 1 && got[0] ? *got[0] : leg;
    }

    // 9. Multiplier.
    p.multiplier = multiplier(contract);

    // 10. Outside regular hours: not for futures and their options, nor for
    // options other than VIX and SPX ones.
    auto inner = broker::kindOf(p.innerContract);
    p.outsideRth = !(inner == ContractKind::FuturesOption || inner == ContractKind::Future);
    if (broker::kindOf(contract) == ContractKind::Option) {
        std::string head = contract.localSymbol.substr(0, 3);
        if (head != "VIX" && head != "SPX") p.outsideRth = false;
    }

    // 11. Algorithms that run in regular hours only.
    if (std::find(RTH_ONLY.begin(), RTH_ONLY.end(), p.orderType) != RTH_ONLY.end()) {
        if (inner == ContractKind::FuturesOption) {
            p.orderType = "LMT";
        } else {
            p.outsideRth = false;
            held.release();
            util::log::warning(
                "[{}] ALGO NOT SUPPORTED FOR ALL HOURS. ORDER RESTRICTED TO RTH ONLY!",
                p.orderType);
        }
    }

    // 12. Time in force.
    if (isLong && broker::kindOf(contract) == ContractKind::Crypto)
        p.tif = "Minutes";
    else if (contract.exchange == "IBEOS" || contract.exchange == "OVERNIGHT")
        p.tif = "DAY";
    else
        p.tif = "GTC";

    // 13. Units from a count.
    p.determinedQty = qty.is_quantity ? placement::decimalOf(qty.qty) : Decimal(0);

    // 14. The live quote, for a preview and for a price when none was given.
    if (p.opts.preview || (!given(p.limit) && p.orderType.find("MKT") == std::string::npos)) {
        held.release();  // the quote may be shown, and a price put on the grid
        p.quoteKey = lookupKey(contract);
        if (!p.quoteKey) throw util::Error(fmt::format("[{}] The contract has no quote key", sym));
        bool show = !p.opts.preview && !given(p.limit);
        auto [bid, ask] = currentQuote(*p.quoteKey, show);
        p.bid = bid;
        p.ask = ask;
        if (!p.bid && !p.ask) {
            if (!p.limit)
                throw util::Error(fmt::format("[{}] No live quote to price the order from", sym));
            p.bid = p.ask = p.limit->toDouble();
        } else if (!p.limit) {
            if (!p.ask)
                throw util::Error(fmt::format("[{}] No ask price to price the order from", sym));
            if (!p.bid) {
                util::log::warning(
                    "[{}] WARNING: No bid price, so just using ASK directly for buying!",
                    toString(*p.quoteKey));
                p.bid = p.ask;
            }
            double mid = (*p.bid + *p.ask) / 2;
            // Lean toward the other side except for options, whose mid is their price.
            if (broker::kindOf(contract) != ContractKind::Option) mid *= isLong ? 1.005 : 0.995;
            const Decimal quoted = Decimal::fromShortest(mid);
            auto onGrid = complyNow(contract, quoted, util::ROUND::NEAR);
            if (!onGrid) onGrid = co_await complyNear(contract, quoted);
            if (!onGrid)
                throw util::Error(
                    fmt::format("[{}] Cannot put the quote's price {} on the tick grid", sym, mid));
            p.limit = *onGrid;
        }
    }

    // 15. Units from a money amount.
    if (qty.is_money) {
        held.release();
        Decimal amt = placement::decimalOf(qty.qty);
        util::log::info("[{}] Trying to order ${} worth at {}...", sym, formatNumber(amt, ",.2f"),
                        qty.text());
        if (!p.limit)
            throw util::Error(fmt::format("[{}] A money amount needs a limit price", sym));
        p.determinedQty = Decimal::fromShortest(quantityForAmount(contract, amt, *p.limit));
        // An amount below the price of one unit buys nothing: the caller's to change.
        if (p.determinedQty.isZero())
            throw util::InputError(fmt::format("[{}] Zero quantity calculated for: {} {} {}!", sym,
                                               contract, amt, *p.limit));
        // A whole count reads as one ("10", not "10.0"); crypto keeps its fraction.
        const Decimal whole = p.determinedQty.toIntegralValue();
        const Decimal shownQty = whole == p.determinedQty ? whole : p.determinedQty;
        util::log::info(
            "Ordering {} {} at ${} for ${}", placement::groupedNumber(shownQty), sym,
            formatNumber(*p.limit, ",.2f"),
            formatNumber(p.determinedQty * *p.limit * Decimal::fromShortest(p.multiplier), ",.2f"));
    }

    co_return co_await placeBuiltOrder(p, held);
}

}  // namespace kx::app
