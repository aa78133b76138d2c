// Tick processing: the work one market-data update does to its live quote.

#include <cmath>
#include <iterator>
#include <limits>

#include "app/quote/ticker.hpp"
#include "util/error.hpp"
#include "util/prefetch.hpp"

namespace kx::app::quote {

using broker::ContractKind;

using util::prefetchBytes;

namespace {

// The averages after `ema` that can rest, in the order of ITicker::restingSets_'s bits.
constexpr TWEMA ITicker::*RESTING_CANDIDATES[] = {&ITicker::emaTradeRate, &ITicker::emaVolumeRate,
                                                  &ITicker::emaIV, &ITicker::emaDelta,
                                                  &ITicker::emaVega};

}  // namespace

void ITicker::processTickerUpdate() {
    // An update reads a few kilobytes that 500 other quotes may have pushed out
    // of the cache since this quote's last one. Asking for all of it at once
    // loads it in parallel instead of one cache miss after another.
    prefetch();
    const QuoteSizes q = quote();
    const double current = q.current();
    if (std::isnan(current)) return;

    history.push_back(current);
    atrs.update(current);
    rsis.update(current);

    const broker::Ticker& t = *ticker_;
    const double barTime = present(t.timestamp) ? t.timestamp : clock_.nowSeconds();
    bars.update(current, barTime, [this](int period, const tinyalgo::Bar& done) {
        for (auto& [w, nine] : nines)
            if (w == period) nine.update(done.close);
    });

    quoteflow.update(t.bid, t.ask, t.timestamp);
    if (kind_ == ContractKind::Bag) widenSpreadRange(q, current);
    for (ITicker* spread : bags) spread->updateGreeks();

    const double ts = t.timestamp;
    if (!present(ts)) throw util::Error("[" + name_ + "] quote update without a time stamp");
    ema.update(current, ts);

    const double a30 = std::nearbyint(ema[30] * 1000) / 1000;
    if (kind_ == ContractKind::Future) alertFuturesMove(current);
    alertVwapCross(current, a30);
    alertLevelBreaches(current, a30);

    // A rate the broker has not sent (or sent as 0) counts as no activity.
    emaTradeRate.update(present(t.tradeRate) ? t.tradeRate : 0.0, ts);
    emaVolumeRate.update(present(t.volumeRate) ? t.volumeRate : 0.0, ts);
    if (const auto& g = t.modelGreeks) {
        constexpr double absent = std::numeric_limits<double>::quiet_NaN();
        emaIV.update(g->impliedVol.value_or(absent), ts);
        emaDelta.update(g->delta.value_or(absent), ts);
        emaVega.update(g->vega.value_or(absent), ts);
    }
    restingSets_ = 0;
    for (size_t i = 0; i < std::size(RESTING_CANDIDATES); ++i)
        if ((this->*RESTING_CANDIDATES[i]).resting()) restingSets_ |= uint8_t(1u << i);

    alertTrendUp();
    if (!isOptionLike()) return;
    logDeltaMove();
    logPremiumMove();
}

void ITicker::prefetchBroker() const {
    // Of the broker ticker (two kilobytes, mostly fields an update never reads)
    // only what it reads: its leading lines, and a future's symbol for its alert.
    const broker::Ticker& t = *ticker_;
    prefetchBytes(&t, &t.modelGreeks + 1);
    if (kind_ == ContractKind::Future) __builtin_prefetch(&t.contract.symbol);
}

void ITicker::prefetchFront() const {
    // The front of the quote's own block, up to the fields an update leaves
    // alone (averages, windows, bars and their fields, all inline; one run of
    // lines loads faster than lines picked out of it) but the cells of resting
    // averages, the newest ends of the queues and rings, and the first nodes of
    // the level and premium-log maps.
    prefetchBlock();
    atrs.prefetch();
    history.prefetchBack();
    quoteflow.prefetch();
    if (!levels.empty()) __builtin_prefetch(&*levels.begin());
    if (!alerts.empty()) __builtin_prefetch(&*alerts.begin());
}

void ITicker::prefetchBlock() const {
    prefetchBytes(this, &emaTradeRate);
    for (size_t i = 0; i < std::size(RESTING_CANDIDATES); ++i)
        (this->*RESTING_CANDIDATES[i]).prefetch(!(restingSets_ >> i & 1));
}

void ITicker::widenSpreadRange(const QuoteSizes& q, double current) {
    const double e = ema[60];
    const bool sameSign = (current > 0 && e > 0) || (current < 0 && e < 0);
    if (!sameSign || !present(q.bid) || !present(q.ask) || std::fabs(q.bid - q.ask) > 5) return;
    // The low comes from the lower side of the quote and the high from the upper
    // side, for debit (bid below ask) and credit spreads alike.
    const double lowSide = std::min(q.bid, q.ask);
    const double highSide = std::max(q.bid, q.ask);
    broker::Ticker& t = *ticker_;
    const double low = present(t.low) ? t.low : std::numeric_limits<double>::infinity();
    const double high = present(t.high) ? t.high : -std::numeric_limits<double>::infinity();
    if (lowSide < low) t.low = lowSide;
    if (highSide > high) t.high = highSide;
}

}  // namespace kx::app::quote
