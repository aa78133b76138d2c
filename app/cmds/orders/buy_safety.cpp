// buy: safety checks of a limit price the command made up itself: a bound from the
// average cost of the position already held, and a band inside a wide quote.

#include <cmath>
#include <limits>

#include "app/cmds/orders/buy_run.hpp"
#include "trading/orderlang_values.hpp"
#include "util/log.hpp"

namespace kx::app::cmds::orders {

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

// Exact comparison of a double with a decimal (infinities included). The
// decimal's nearest double settles every case but a tie: a double below it lies
// at most at the next double down, and the decimal, rounding up to its nearest,
// lies above that; likewise above. A tie compares the double's exact value.
bool atMost(double x, const Decimal& d) {
    if (std::isnan(x) || d.isNaN()) return false;
    if (std::isinf(x)) return x < 0;
    const double nearest = d.toDouble();
    if (x != nearest) return x < nearest;
    return Decimal::fromDouble(x) <= d;
}
bool atLeast(double x, const Decimal& d) {
    if (std::isnan(x) || d.isNaN()) return false;
    if (std::isinf(x)) return x > 0;
    const double nearest = d.toDouble();
    if (x != nearest) return x > nearest;
    return Decimal::fromDouble(x) >= d;
}

std::string text(double x) {
    if (std::isnan(x)) return "nan";
    if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
    return trading::shortestText(x);
}
std::string text(const std::optional<double>& x) {
    return x ? text(*x) : std::string("None");
}

}  // namespace

PositionBounds BuyRun::safeBoundsForCurrentPosition(double maxPctChange) {
    double averagePriceSoFar = svc.averagePriceForContract(*contract);
    double adjustBounds = 1 + maxPctChange;
    double lower = -INF;
    double upper = INF;
    if (averagePriceSoFar > 0 && isLong)
        upper = averagePriceSoFar * adjustBounds;
    else if (averagePriceSoFar < 0 && !isLong)
        lower = averagePriceSoFar / adjustBounds;
    return {lower, upper, averagePriceSoFar};
}

std::pair<bool, double> BuyRun::isSafeBounds(double pctBounds, const Decimal& price) {
    auto [lower, upper, avgPrice] = safeBoundsForCurrentPosition(pctBounds);
    bool safe = atMost(lower, price) && atLeast(upper, price);
    if (!safe) {
        held.release();
        util::log::error("Safe bounds ({}) exceeded: {} <= {} <= {} (with average cost: {})",
                         text(pctBounds), text(lower), price, text(upper), text(avgPrice));
    }
    return {safe, avgPrice};
}

BidAskVerdict BuyRun::bidAskVerdict(double pctBounds, const Decimal& currentPrice,
                                    const BidAsk& quote) {
    const auto& [bid, ask] = quote;
    if ((!bid || *bid == 0) && (!ask || *ask == 0)) return BidAskVerdict{};
    double safeBid = bid ? *bid + *bid * pctBounds : 0.0;
    if (!ask) return BidAskVerdict{};
    double safeAsk = *ask - *ask * pctBounds;
    // A narrow quote can be trusted: any price passes.
    if (safeAsk <= safeBid) return BidAskVerdict{true, safeBid, safeAsk};
    bool inside = atMost(safeBid, currentPrice) && atLeast(safeAsk, currentPrice);
    return BidAskVerdict{inside, safeBid, safeAsk};
}

boost::asio::awaitable<BidAskVerdict> BuyRun::isSafeBidAsk(double pctBounds,
                                                           const Decimal& currentPrice) {
    QuoteKey quoteKey = qk();
    BidAsk quote = co_await op.currentBidAsk(*contract, quoteKey);
    co_return bidAskVerdict(pctBounds, currentPrice, quote);
}

boost::asio::awaitable<bool> BuyRun::checkPriceSafety(double pctBounds, const Decimal&) {
    Decimal p = limitValue(request);
    auto [safe, avgPrice] = isSafeBounds(pctBounds, p);
    if (!safe) {
        util::log::error("Safety current position bounds failed?");
        refusal = fmt::format(
            "[{}] Price {} is outside the safe bounds of the current position (average cost {})",
            op.symbol, p, text(avgPrice));
        co_return false;
    }
    // The quote is subscribed either way (as isSafeBidAsk() does first); one
    // sampled moments ago is judged without a wait.
    qk();
    BidAskVerdict v;
    if (auto quote = op.keptBidAsk())
        v = bidAskVerdict(pctBounds, p, *quote);
    else
        v = co_await isSafeBidAsk(pctBounds, p);
    if (!v.safe) {
        held.release();
        util::log::error("Safety check for bid/ask distance from limit failed? Got: {} <= {} <= {}",
                         text(v.safeBid), p, text(v.safeAsk));
        refusal = fmt::format("[{}] Price {} is too far from the live quote: {} <= {} <= {}",
                              op.symbol, p, text(v.safeBid), p, text(v.safeAsk));
        co_return false;
    }
    co_return true;
}

}  // namespace kx::app::cmds::orders
