/*
 * Sets up a live quote and works out its snapshot, vwap, percent moves and, for spreads, greeks.
 * Construction fixes the kind of instrument, which later decides whether prices may be summed from
 * the legs. A spread's prices are computed on each request, but its greeks and vwap are stored in
 * its own broker ticker, so they are as fresh as the last updateGreeks() call, which a leg's
 * processTickerUpdate() makes.
 */
#include "app/quote/ticker.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "util/error.hpp"

namespace kx::app::quote {
namespace {

using broker::ContractKind;
using broker::OptionComputation;

constexpr double kAbsent = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

constexpr int ATR_RSI_WINDOWS[] = {90, 120, 180, 300, 420, 600, 840, 900, 1260, 1800};
constexpr int NINE_WINDOWS[] = {60, 90, 120, 180, 300, 420, 600, 840, 900, 1260, 1800};
constexpr int BAR_PERIODS[] = {60, 180, 300, 600, 900, 1800};

// Seconds to quote updates at an assumed four updates a second.
int events(double seconds) {
    // A 90-second window becomes 360 updates; a fraction is cut off.
    return static_cast<int>(seconds / 0.25);
}

// Field-wise scaling and addition of greeks; an absent field counts as zero.
double orZero(const std::optional<double>& v) {
    return v.value_or(0.0);
}

// A negative ratio flips the sign of the leg's greeks. The underlying's price does not depend on
// how many units the leg holds, so it stays unscaled.
OptionComputation scaled(const OptionComputation& g, double ratio) {
    OptionComputation out;
    out.tickAttrib = g.tickAttrib;
    out.impliedVol = orZero(g.impliedVol) * ratio;
    out.delta = orZero(g.delta) * ratio;
    out.optPrice = orZero(g.optPrice) * ratio;
    out.gamma = orZero(g.gamma) * ratio;
    out.vega = orZero(g.vega) * ratio;
    out.theta = orZero(g.theta) * ratio;
    out.undPrice = g.undPrice;
    return out;
}

OptionComputation added(const OptionComputation& a, const OptionComputation& b) {
    OptionComputation out;
    out.tickAttrib = a.tickAttrib;
    out.impliedVol = orZero(a.impliedVol) + orZero(b.impliedVol);
    out.delta = orZero(a.delta) + orZero(b.delta);
    out.optPrice = orZero(a.optPrice) + orZero(b.optPrice);
    out.gamma = orZero(a.gamma) + orZero(b.gamma);
    out.vega = orZero(a.vega) + orZero(b.vega);
    out.theta = orZero(a.theta) + orZero(b.theta);
    out.undPrice = b.undPrice;  // the last leg's
    return out;
}

bool hasContract(const broker::Contract& c) {
    return c.conId != 0 || !c.secType.empty() || !c.symbol.empty();
}

}  // namespace

ITicker::ITicker(std::shared_ptr<broker::Ticker> ticker, std::string name, Speaker& speaker,
                 const util::Clock& clock)
    : ticker_(std::move(ticker)),
      kind_(ContractKind::Generic),
      name_(std::move(name)),
      speaker_(speaker),
      clock_(clock) {
    // ticker_ may be null until this check, so kind_ starts as Generic and is worked out only
    // afterwards.
    if (!ticker_ || !hasContract(ticker_->contract))
        throw util::Error("a live quote needs a ticker with a contract");
    kind_ = broker::kindOf(ticker_->contract);
    // A spread gets the placeholder too, until updateGreeks() replaces it. A non-option leg then
    // adds its ratio to the spread's delta instead of making the greeks absent.
    if (kind_ != ContractKind::Option && kind_ != ContractKind::FuturesOption)
        ticker_->modelGreeks = OptionComputation{0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    for (int w : ATR_RSI_WINDOWS)
        atrs.add(w, events(w), events(w / 2.0));
    for (int w : ATR_RSI_WINDOWS) rsis.add(w, events(w));
    for (int w : NINE_WINDOWS) nines.emplace_back(w, tinyalgo::NineTurn(9, 9, 4, events(w)));
    for (int p : BAR_PERIODS) bars.add(p);
    // The history fills within minutes of quoting anyway: filling it once now
    // takes its whole storage at the add, not bit by bit while the feed runs.
    for (size_t i = 0; i < HISTORY; ++i) history.push_back(0);
    history.clear();
    created = clock_.nowSeconds();
}

bool ITicker::isOptionLike() const {
    return kind_ == ContractKind::Option || kind_ == ContractKind::FuturesOption ||
           kind_ == ContractKind::Bag;
}

QuoteSizes ITicker::quote() const {
    const broker::Ticker& t = *ticker_;
    // One side from the broker is enough to use its quote as it stands, with the other side left
    // NaN.
    if (kind_ != ContractKind::Bag || !std::isnan(t.bid) || !std::isnan(t.ask))
        return {t.bid, t.ask, t.bidSize, t.askSize, t.last, t.close};

    double bid = 0, ask = 0, bidSize = kInf, askSize = kInf;
    for (const auto& [ratio, leg] : legs) {
        if (!leg || !present(leg->ticker_->ask) || !present(leg->ticker_->bid)) {
            // One unpriced leg leaves the spread without a price (not a price of 0).
            return {kAbsent, kAbsent, kAbsent, kAbsent, t.last, t.close};
        }
        const broker::Ticker& lt = *leg->ticker_;
        bid += lt.bid * ratio;
        ask += lt.ask * ratio;
        // Sizes cross over; an absent leg size does not limit them.
        bidSize = std::min(bidSize, lt.askSize);
        // The argument order matters: std::min returns its first argument when the comparison with
        // NaN is false, so the running minimum survives. Leg sizes 10, NaN and 4 give 4.
        askSize = std::min(askSize, lt.bidSize);
    }
    return {bid, ask, bidSize, askSize, t.last, t.close};
}

double ITicker::vwap() const {
    double v = ticker_->vwap;
    return present(v) ? v : ema[RTH_EMA_VWAP];
}

PercentAmount ITicker::percentAmtFrom(double base) const {
    double c = current();
    // A base of 0 is refused as well as NaN, since it is the divisor. A price of 51 against 50
    // gives 2 percent and 1.
    if (!present(c) || !present(base)) return {std::nullopt, std::nullopt};
    return {(c - base) / base * 100, c - base};
}

void ITicker::updateGreeks() {
    std::optional<OptionComputation> sum;
    for (const auto& [ratio, leg] : legs) {
        if (!leg) {
            ticker_->modelGreeks.reset();
            // Only a missing leg clears the vwap; a leg that merely lacks greeks, below, leaves
            // the last one in place.
            ticker_->vwap = kAbsent;
            return;
        }
        const auto& g = leg->ticker_->modelGreeks;
        if (!g) {
            ticker_->modelGreeks.reset();
            return;
        }
        OptionComputation part = scaled(*g, ratio);
        // Ratios 2 and -1 with deltas 0.5 and 0.25 sum to 0.75. Without legs the sum stays unset
        // and the greeks become absent.
        sum = sum ? added(*sum, part) : part;
    }
    ticker_->modelGreeks = sum;
    ticker_->vwap = ema[RTH_EMA_VWAP];
}

}  // namespace kx::app::quote
