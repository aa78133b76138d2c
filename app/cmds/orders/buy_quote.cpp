// buy: sampling the live quote (memoised for half a second) and the next limit
// price a few tenths across it, on the instrument's price grid.

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cmath>
#include <optional>

#include "app/cmds/orders/buy.hpp"
#include "app/cmds/orders/buy_run.hpp"
#include "app/placement/comply.hpp"
#include "util/clock.hpp"
#include "util/log.hpp"

namespace kx::app::cmds::orders {

namespace {

constexpr double MEMO_SECONDS = 0.5;
constexpr int POLLS = 35;
constexpr auto POLL_PAUSE = std::chrono::milliseconds(50);

// A price that counts: present, not zero, not NaN.
bool isPrice(const std::optional<double>& x) {
    return x && *x != 0 && !std::isnan(*x);
}

}  // namespace

std::optional<BidAsk> IOpOrder::keptBidAsk() const {
    if (util::defaultClock().nowSeconds() - prevBidAskTime < MEMO_SECONDS) return prevBidAsk;
    return std::nullopt;
}

boost::asio::awaitable<BidAsk> IOpOrder::currentBidAsk(const broker::Contract&,
                                                       const QuoteKey& quoteKey) {
    auto& clock = util::defaultClock();
    if (auto kept = keptBidAsk()) co_return *kept;
    try {
        // The timer is made for the first wait: a good first sample needs none.
        std::optional<util::SteadyTimer> pause;
        for (int i = 0; i < POLLS; ++i) {
            BidAsk sample = services().currentQuote(quoteKey, true);
            if (isPrice(sample.first) || isPrice(sample.second)) {
                prevBidAskTime = clock.nowSeconds();
                prevBidAsk = sample;
                co_return sample;
            }
            services().releaseHeld();
            util::log::info("[{:>2} :: {}] Waiting for new quote to populate...", i,
                            toString(quoteKey));
            if (!pause) pause.emplace(co_await boost::asio::this_coro::executor);
            pause->expires_after(POLL_PAUSE);
            co_await pause->async_wait(boost::asio::use_awaitable);
        }
    } catch (const std::exception& e) {
        services().releaseHeld();
        util::log::error("No quote?\n{}", util::log::describe(e));
    }
    co_return BidAsk{};
}

boost::asio::awaitable<std::optional<Decimal>> IOpOrder::currentMidpointFor(
    const broker::Contract& contract, const QuoteKey& quoteKey, std::optional<Decimal> currentPrice,
    int segment) {
    auto [bid, ask] = co_await currentBidAsk(contract, quoteKey);
    // Only an ask: the ask itself (a zero or NaN ask is no price to trade at).
    if (!bid && ask) co_return isPrice(ask) ? std::optional(dec(*ask)) : std::nullopt;
    if (!isPrice(bid) || !isPrice(ask)) co_return std::nullopt;

    Decimal dbid = dec(*bid);
    Decimal dask = dec(*ask);
    bool buying = total->is_long;
    Decimal current;
    if (buying)
        current = (!currentPrice || currentPrice->isZero() || *currentPrice < dbid) ? dbid
                                                                                    : *currentPrice;
    else
        current = (!currentPrice || currentPrice->isZero() || *currentPrice > dask) ? dask
                                                                                    : *currentPrice;

    // `segment` tenths of the way from the current price to the far side of the quote;
    // from the order's own side that is `segment` tenths of the quote. A current price
    // at or beyond the far side goes to the far side itself.
    Decimal far = buying ? dask : dbid;
    Decimal width = buying ? far - current : current - far;
    Decimal raw = far;
    if (width > Decimal(0)) {
        Decimal move = width / Decimal(10) * Decimal(segment);
        raw = buying ? current + move : current - move;
    }

    auto newPrice = services().complyNow(contract, raw, util::ROUND::NEAR);
    if (!newPrice) newPrice = co_await services().complyNear(contract, raw);
    if (!newPrice)
        throw util::Error(
            fmt::format("[{}] Can't round {} to a valid price of the instrument", symbol, raw));
    if (*newPrice == current) {
        // Only a price that did not move needs the step (one more grid lookup).
        auto step = services().complyNow(contract, placement::TICK_PROBE, util::ROUND::UP);
        if (!step) step = co_await services().tickIncrement(contract);
        if (!step)
            throw util::Error(fmt::format("[{}] The instrument's price step is not known", symbol));
        const Decimal next = buying ? *newPrice + *step : *newPrice - *step;
        const auto direction = buying ? util::ROUND::UP : util::ROUND::DOWN;
        auto moved = services().complyNow(contract, next, direction);
        // One co_await a statement: g++ 12 destroys a conditional's awaited value twice.
        if (!moved && buying) moved = co_await services().complyUp(contract, next);
        if (!moved && !buying) moved = co_await services().complyDown(contract, next);
        newPrice = moved;
    }
    co_return newPrice;
}

}  // namespace kx::app::cmds::orders
