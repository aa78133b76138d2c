// buy: the scale report, the exits on the price grid, the placement (or preview),
// the result mapping and the decision whether the limit is walked.

#include <cmath>
#include <set>
#include <sstream>

#include "app/cmds/orders/buy_run.hpp"
#include "app/helpers/settings.hpp"
#include "app/orders/brokerdict.hpp"
#include "util/log.hpp"
#include "util/numfmt.hpp"
#include "util/stage_marks.hpp"

namespace kx::app::cmds::orders {

using util::json;

namespace {

// "{:,.{digits}f}" of a number.
template <class T>
std::string fixed(const T& v, int digits) {
    return util::formatNumber(v, fmt::format(",.{}f", digits));
}

bool isSet(const std::optional<trading::PriceValue>& v) {
    if (!v) return false;
    if (const auto* d = std::get_if<trading::TypedDecimal>(&*v)) return !d->value().isZero();
    return true;
}

std::string valueText(const std::optional<trading::PriceValue>& v) {
    if (!v) return "None";
    if (const auto* d = std::get_if<trading::TypedDecimal>(&*v)) return d->value().toString();
    return std::get<trading::Calculation>(*v).text;
}

// Order types that rest or work slowly on their own; their limit is not walked.
bool isPassive(const std::string& orderType) {
    static const std::set<std::string> passive = {"MKT", "LIT",  "STOP", "MOC", "MTL",
                                                  "PEG", "SLOW", "MIT",  "MOO", "STP"};
    std::istringstream words(orderType);
    for (std::string w; words >> w;)
        if (passive.count(w)) return true;
    return false;
}

json legDict(const TradeOrder& leg) {
    json out = json::object();
    out["order"] = orderDict(leg.order);
    out["status"] = orderStatusDict(leg.trade->orderStatus);
    return out;
}

}  // namespace

void BuyRun::scaleReport() {
    std::vector<trading::OrderIntent> scale = request.scale();
    if (scale.empty()) return;
    held.release();
    trading::OrderIntent scaleAvg = request.scaleAvgRecord();
    Decimal avg = limitValue(scaleAvg);
    if (!scaleAvg.qty || scaleAvg.qty->value().isNaN()) throw AssertionError();
    Decimal qty = scaleAvg.qty->value();
    double scaleTotal = avg.toDouble() * qty.toDouble() * multiplier;

    // An exit price and its amount; both not-a-number without that exit.
    auto amount = [&](const std::optional<Decimal>& price, bool profit) {
        if (!price || price->isZero()) {
            std::string none = fixed(std::nan(""), digits);
            return std::pair(none, none);
        }
        Decimal diff = profit ? *price - avg : avg - *price;
        return std::pair(fixed(*price, digits), fixed(diff * qty * dmul, digits));
    };
    auto [profitPrice, profitAmount] = amount(scaleAvg.bracketProfitReal(), true);
    auto [lossPrice, lossAmount] = amount(scaleAvg.bracketLossReal(), false);

    const std::string& local =
        contract->localSymbol.empty() ? contract->symbol : contract->localSymbol;
    util::log::info(
        "[{}] Scale Details: total qty {} @ avg cost ${} == total cost ${} ({} x {} x {}); "
        "profit @ {} (+{} % :: ${}); loss @ {} (-{} % :: ${})",
        local, qty, fixed(avg, digits), fixed(scaleTotal, digits), qty, fixed(avg, digits),
        util::reprDouble(multiplier), profitPrice, valueText(request.bracketProfit), profitAmount,
        lossPrice, valueText(request.bracketLoss), lossAmount);
}

boost::asio::awaitable<std::optional<Bracket>> BuyRun::updateBracket() {
    std::optional<Bracket> b;
    if (!contract) throw AssertionError();
    held.release();  // a calculated exit or a grid not known yet logs
    std::string pAlgo = request.bracketProfitAlgo;
    std::string lAlgo = request.bracketLossAlgo;

    // A calculated exit is evaluated once; from then on it is a price offset.
    auto resolve = [&](std::optional<trading::PriceValue>& exit,
                       const char* name) -> boost::asio::awaitable<void> {
        const auto* calc = std::get_if<trading::Calculation>(&*exit);
        if (!calc) co_return;
        auto v = co_await resolveCalculation(calc->text);
        if (!v) throw AssertionError();
        if (v->isNaN())
            throw util::InputError(
                fmt::format("[{}] The {} calculation {} has no number as its result", op.symbol,
                            name, calc->text));
        exit = trading::DecimalPrice(*v);
        util::log::info("[{}] Live calculation result: {}", name, *v);
    };
    // An exit that can't be put on the price grid is refused, not left out.
    auto onGrid = [&](const Decimal& price, const char* name) -> boost::asio::awaitable<Decimal> {
        auto rounded = co_await svc.complyNear(*contract, price);
        if (!rounded)
            throw util::Error(fmt::format("[{}] Can't round the {} exit {} to a valid price",
                                          op.symbol, name, price));
        co_return *rounded;
    };

    if (isSet(request.bracketProfit)) {
        co_await resolve(request.bracketProfit, "bracketProfit");
        auto price = request.bracketProfitReal();
        if (!price) throw AssertionError();
        Decimal extensionPriceProfit = co_await onGrid(*price, "take-profit");
        pAlgo = exitOrderType(pAlgo).value();
        b = Bracket({.profitLimit = extensionPriceProfit, .orderProfit = pAlgo});
    }
    if (isSet(request.bracketLoss)) {
        co_await resolve(request.bracketLoss, "bracketLoss");
        auto price = request.bracketLossReal();
        if (!price || price->isNaN()) throw AssertionError();
        Decimal extensionPriceLoss = co_await onGrid(*price, "stop-loss");
        lAlgo = exitOrderType(lAlgo).value();
        if (!b) {
            b = Bracket({.lossLimit = extensionPriceLoss, .orderLoss = lAlgo});
        } else {
            b->lossLimit = extensionPriceLoss;
            b->lossStop = extensionPriceLoss;
            b->orderLoss = lAlgo;
        }
    }
    co_return b;
}

boost::asio::awaitable<std::optional<json>> BuyRun::placePhase() {
    multiplier = svc.multiplier(*contract);
    dmul = dec(multiplier);
    // Each step of a ladder is placed at its own quantity as a count of units, so
    // a money amount would buy that many shares at every step.
    if (request.isMoney() && !request.scale().empty())
        throw util::Error("A scale needs a quantity in shares or contracts, not a money amount");
    scaleReport();
    if (!contract) throw AssertionError();
    // Without an exit there is no bracket to work out.
    if (isSet(request.bracketProfit) || isSet(request.bracketLoss))
        bracket = co_await updateBracket();
    else
        bracket.reset();

    if (op.symbol.empty()) throw AssertionError();
    // Aggregates are built outside co_await expressions (g++ 12 destroys such
    // temporaries twice).
    PlaceRequest placement{
        .sym = op.symbol,
        .isLong = isLong,
        .contract = *contract,
        .qty = *op.total,
        .limit = limitValue(request),
        .orderType = orderType,
        .preview = isPreview,
        .bracket = bracket,
        .config = config,
        .ladder = request.scaleDesc && !request.scaleDesc->empty()
                      ? Ladder::fromOrderIntent(request)
                      : Ladder(),
        .held = &held,
    };
    // The exits of the position this order closes, taken before it is placed (it
    // would count among them).
    std::vector<broker::Order> exits;
    if (op.closes && !isPreview) exits = svc.workingExits(op.closes->contract, op.closes->qty);
    util::mark("buy placing");
    PlaceAnswer answer = co_await svc.placeOrderForContract(std::move(placement));
    util::mark("buy placed");

    if (isPreview) co_return answer.preview;
    held.release();  // the placement wrote them, unless it ended early
    if (!answer.placed) {
        util::log::error("[{}] Order can't continue!", op.symbol);
        co_return notPlaced(fmt::format("[{}] Order can't continue!", op.symbol));
    }
    const FullOrderPlacementRecord& placed = *answer.placed;
    result = json::object();
    result["order"] = orderDict(placed.limit.order);
    result["status"] = orderStatusDict(placed.limit.trade->orderStatus);
    result["contract"] = contractDict(placed.limit.trade->contract);
    if (placed.profit) result["profit"] = legDict(*placed.profit);
    if (placed.loss) result["loss"] = legDict(*placed.loss);
    if (op.closes) {
        for (const broker::Order& exit : exits) {
            util::log::warning(
                "[{}] Cancelling order {} ({} {} {}), an exit of the position "
                "this order closes",
                op.symbol, exit.orderId, exit.action, exit.totalQuantity, exit.orderType);
            svc.cancelOrder(exit);
            op.cancelledExits.push_back(orderDict(exit));
        }
        result["cancelled"] = op.cancelledExits;
    }

    if (isPassive(orderType)) {
        util::log::warning(
            "Not running price algo because this is a passive or slower resting order...");
        co_return result;
    }
    if (!useAutomaticPriceWalking) {
        util::log::warning("Not running price algo because limit price provided directly...");
        co_return result;
    }

    trade = placed.limit.trade;
    profitTrade = placed.profit ? placed.profit->trade : nullptr;
    lossTrade = placed.loss ? placed.loss->trade : nullptr;
    co_return std::nullopt;
}

}  // namespace kx::app::cmds::orders
