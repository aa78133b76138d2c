#pragma once
// The live quote of one subscribed instrument: the broker's Ticker plus its
// snapshot, current price, vwap with a synthetic fallback, percent moves,
// time-weighted averages, streaming indicators by window, spread links and
// greeks, alert levels and alert state.
//
// Built once per subscribed quote by the application, which owns it and keeps
// it until the quote is removed. `speaker` and `clock` must outlive it.
// The application's relink step writes `legs`, `bags` and `width`; the level
// commands write `levels`; everything else changes only in processTickerUpdate().
// Not copyable: spreads and legs point at each other.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/quote/levels.hpp"
#include "app/quote/quote_sizes.hpp"
#include "app/quote/quoteflow.hpp"
#include "app/quote/speaker.hpp"
#include "app/quote/twema.hpp"
#include "app/tinyalgo/atr.hpp"
#include "app/tinyalgo/bars.hpp"
#include "app/tinyalgo/nineturn.hpp"
#include "app/tinyalgo/ring.hpp"
#include "app/tinyalgo/rsi.hpp"
#include "broker/ticker.hpp"
#include "util/clock.hpp"
#include "util/huge_pages.hpp"

namespace kx::app::quote {

// The indicator of `seconds` in a list of (seconds, indicator), or nullptr.
template <typename List>
const typename List::value_type::second_type* findWindow(const List& m, int seconds) {
    for (const auto& [w, v] : m)
        if (w == seconds) return &v;
    return nullptr;
}

// A map and a ring whose storage sits with the quote's other hot state.
template <typename K, typename V>
using HotMap = std::map<K, V, std::less<K>, util::HugePageAllocator<std::pair<const K, V>>>;
template <typename T>
using HotRing = tinyalgo::RingBuffer<T, util::HugePageAllocator<T>>;

class ITicker {
  public:
    static constexpr size_t HISTORY = 240;

    // `ticker` must carry a contract (util::Error otherwise). `name` is the
    // instrument's text notation. A quote that is not an option gets placeholder
    // greeks (delta 1, all else 0) written into its broker ticker.
    ITicker(std::shared_ptr<broker::Ticker> ticker, std::string name, Speaker& speaker,
            const util::Clock& clock = util::defaultClock());
    ITicker(const ITicker&) = delete;
    ITicker& operator=(const ITicker&) = delete;

    // Quotes live in huge-page memory, beside their buffers (util/huge_pages.hpp).
    static void* operator new(size_t bytes) {
        return util::hugePageAllocate(bytes, alignof(ITicker));
    }
    static void operator delete(void* p, size_t bytes) {
        util::hugePageFree(p, bytes, alignof(ITicker));
    }

    broker::Ticker& ticker() { return *ticker_; }
    const broker::Ticker& ticker() const { return *ticker_; }
    const std::shared_ptr<broker::Ticker>& tickerPtr() const { return ticker_; }
    const broker::Contract& contract() const { return ticker_->contract; }
    broker::ContractKind kind() const { return kind_; }
    const std::string& name() const { return name_; }

    // The snapshot; a spread without its own bid and ask is summed from its
    // legs, and has no price (all absent) while a leg is unpriced or missing.
    QuoteSizes quote() const;
    double current() const { return quote().current(); }
    // The broker's vwap when present, else the 23400-second price average (0 before one).
    double vwap() const;
    // Seconds since construction.
    double age() const { return clock_.nowSeconds() - created; }

    PercentAmount percentAmtFrom(double base) const;
    PercentAmount percentAmtFromHigh() const { return percentAmtFrom(ticker_->high); }
    PercentAmount percentAmtFromLow() const { return percentAmtFrom(ticker_->low); }
    PercentAmount percentAmtFromOpen() const { return percentAmtFrom(ticker_->open); }
    PercentAmount percentAmtFromClose() const { return percentAmtFrom(ticker_->close); }
    PercentAmount percentAmtFromVWAP() const { return percentAmtFrom(vwap()); }

    // Spreads only: greeks summed from the legs times their ratios, and the
    // spread's own price average as its vwap. A missing leg makes the greeks
    // absent and the vwap NaN; a leg without greeks makes the greeks absent.
    void updateGreeks();

    // The work of one market-data update, before the quote's predicates run:
    // history, indicators, bars and nine-counts, flow, a spread's day range, the
    // greeks of the spreads holding this quote, the averages, and the alerts.
    // Returns at once without a current price. Throws util::Error when the
    // broker ticker has no time stamp, after the steps that need none.
    void processTickerUpdate();
    // Hints the cache to load what processTickerUpdate() reads first, for an
    // update of many quotes: prefetchBlock() (the quote's own leading lines) a
    // quote or two ahead, then prefetch() (also what they point at) for the next.
    void prefetchBlock() const;
    void prefetch() const {
        prefetchFront();
        prefetchBroker();
    }

  private:
    // The fields an update reads come first, in about the order it reads them;
    // the ones it leaves alone last, from `nines` on.
    std::shared_ptr<broker::Ticker> ticker_;
    broker::ContractKind kind_;
    // Of the averages after `ema` that can rest (tick.cpp lists them), a bit each
    // for those resting after the last update: their cells need no loading ahead
    // of the next.
    uint8_t restingSets_ = 0;

  public:
    // Record fields (see the class comment for who writes them).
    std::optional<bool> prevDirUp;  // set once the trend-up alert spoke
    double alertDelta = 0.0;        // absolute delta of the next delta line
    HotRing<double> history{HISTORY};               // recent current prices
    tinyalgo::ATRLiveWindows atrs;                  // by window in seconds, ascending
    tinyalgo::RSILiveWindows rsis;                  // by window in seconds, ascending
    tinyalgo::BarWindows bars;                      // by period in seconds, ascending
    QuoteFlow quoteflow;
    std::vector<ITicker*> bags;           // spreads holding this quote as a leg
    HotMap<int, LevelBreacher> levels;    // by bar size in seconds
    // Premium move log: look-back -> step -> (reference, threshold), absent until first seen.
    HotMap<int, HotMap<double, std::optional<std::pair<double, double>>>> alerts;
    TWEMA ema;
    TWEMA emaTradeRate;
    TWEMA emaVolumeRate;
    TWEMA emaIV;
    TWEMA emaDelta;
    TWEMA emaVega;
    std::vector<std::pair<int, tinyalgo::NineTurn>> nines;  // fed by closed bars only
    std::vector<std::pair<int, ITicker*>> legs;  // (signed ratio, leg or nullptr when not quoted)
    double width = 0;                            // a spread's strike width
    double created;                              // epoch seconds

  private:
    // Hints the cache to load what the steps of an update read, a few steps ahead.
    void prefetchBroker() const;
    void prefetchFront() const;
    bool isOptionLike() const;  // Option, FuturesOption or Bag
    void widenSpreadRange(const QuoteSizes& q, double current);
    // Alert steps of processTickerUpdate (alerts.cpp); `current` is present.
    void alertFuturesMove(double current);
    void alertVwapCross(double current, double a30);
    void alertLevelBreaches(double current, double a30);
    void alertTrendUp();
    void logDeltaMove();
    void logPremiumMove();

    std::string name_;
    Speaker& speaker_;
    const util::Clock& clock_;
};

}  // namespace kx::app::quote
