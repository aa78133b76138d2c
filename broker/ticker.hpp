#pragma once
// The live quote of one market data subscription.
//
// The connection owns each Ticker and updates it in place from the tick
// messages of its subscription on the event loop; callers hold a shared pointer
// and read it between events. Every number the broker has not sent is ABSENT
// (NaN; test with isAbsent/isPresent), never 0 or the unset marker.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "broker/contract.hpp"
#include "broker/unset.hpp"
#include "util/huge_pages.hpp"

namespace kx::broker {

using TimePoint = std::chrono::system_clock::time_point;

// An option model value set; each number is absent when the broker did not compute it.
struct OptionComputation {
    int tickAttrib = 0;  // 0 return based, 1 price based
    std::optional<double> impliedVol;
    std::optional<double> delta;
    std::optional<double> optPrice;
    std::optional<double> pvDividend;
    std::optional<double> gamma;
    std::optional<double> vega;
    std::optional<double> theta;
    std::optional<double> undPrice;
    bool operator==(const OptionComputation&) const = default;
};

// One row of a depth book side.
struct DOMLevel {
    double price = 0;
    double size = 0;
    std::string marketMaker;
    bool operator==(const DOMLevel&) const = default;
};

// The broker's dividend summary (tick 59).
struct Dividends {
    double past12Months = ABSENT;
    double next12Months = ABSENT;
    std::string nextDate;
    double nextAmount = ABSENT;
};

struct alignas(64) Ticker {
    // What a quote update reads and most ticks change comes first, laid out by
    // cache line (a ticker starts on one): a stream of quotes for many tickers
    // then touches few lines of each. Line 0: what the quote's price is made
    // of, its time and vwap.
    double bid = ABSENT;
    double bidSize = ABSENT;
    double ask = ABSENT;
    double askSize = ABSENT;
    double last = ABSENT;
    double close = ABSENT;
    double timestamp = ABSENT;  // arrival of the latest update batch, in epoch seconds
    double vwap = ABSENT;
    // Line 1: the rates and the day's range.
    double tradeRate = ABSENT;
    double volumeRate = ABSENT;
    double high = ABSENT;
    double low = ABSENT;
    // The subscriber's own note of where this ticker's updates go (the broker
    // layer never reads or writes it), kept beside what each update reads.
    struct Route {
        const void* to = nullptr;
        uint64_t epoch = 0;  // the subscriber's, to tell a stale note
    } route;
    // Lines 1 to 3: what an update reads of the greeks spans three lines
    // wherever it sits; here those lines hold other hot fields too, and the
    // greeks end with line 3.
    std::optional<OptionComputation> modelGreeks;
    // Lines 4 and 5: what ticks change but an update of the quote does not read.
    double lastSize = ABSENT;
    double prevBid = ABSENT;
    double prevBidSize = ABSENT;
    double prevAsk = ABSENT;
    double prevAskSize = ABSENT;
    double prevLast = ABSENT;
    double prevLastSize = ABSENT;
    double volume = ABSENT;
    double rtVolume = ABSENT;  // total volume from the RT volume string
    std::optional<TimePoint> lastTimestamp;
    std::optional<TimePoint> rtTime;
    std::optional<TimePoint> time;  // arrival of the latest update batch

    Contract contract;
    int marketDataType = 1;  // 1 live, 2 frozen, 3 delayed, 4 delayed frozen
    double minTick = ABSENT;
    std::string bboExchange;
    int snapshotPermissions = 0;
    std::string bidExchange;
    std::string askExchange;
    std::string lastExchange;

    double open = ABSENT;
    double low13week = ABSENT;
    double high13week = ABSENT;
    double low26week = ABSENT;
    double high26week = ABSENT;
    double low52week = ABSENT;
    double high52week = ABSENT;
    double bidYield = ABSENT;
    double askYield = ABSENT;
    double lastYield = ABSENT;
    double markPrice = ABSENT;
    double halted = ABSENT;  // -1 unknown, 0 trading, 1 halted, 2 volatility halt
    double lastRthTrade = ABSENT;

    double rtTradeVolume = ABSENT;
    double avVolume = ABSENT;
    double tradeCount = ABSENT;
    double volumeRate3Min = ABSENT;
    double volumeRate5Min = ABSENT;
    double volumeRate10Min = ABSENT;
    double shortable = ABSENT;  // > 2.5 easy to borrow, > 1.5 locatable, else not shortable
    double shortableShares = ABSENT;
    double indexFuturePremium = ABSENT;
    double futuresOpenInterest = ABSENT;
    double openInterest = ABSENT;
    double callOpenInterest = ABSENT;
    double putOpenInterest = ABSENT;
    double callVolume = ABSENT;
    double putVolume = ABSENT;
    double avOptionVolume = ABSENT;
    double histVolatility = ABSENT;
    double impliedVolatility = ABSENT;
    double rtHistVolatility = ABSENT;
    double auctionVolume = ABSENT;
    double auctionPrice = ABSENT;
    double auctionImbalance = ABSENT;
    double regulatoryImbalance = ABSENT;
    std::optional<Dividends> dividends;

    std::optional<OptionComputation> bidGreeks;
    std::optional<OptionComputation> askGreeks;
    std::optional<OptionComputation> lastGreeks;
    std::optional<OptionComputation> custGreeks;

    // Depth book sides, kept for a depth subscription.
    std::vector<DOMLevel> domBids;
    std::vector<DOMLevel> domAsks;

    // Application bookkeeping: set by the owner once it has set the ticker up.
    bool created = false;

    bool hasBidAsk() const { return isPresent(bid) && isPresent(ask) && bid > 0 && ask > 0; }
    // (bid + ask) / 2, or absent without both sides.
    double midpoint() const { return hasBidAsk() ? (bid + ask) / 2 : ABSENT; }
    // The last price when it lies within the spread, else the midpoint; the
    // last price, then the close, without a spread.
    double marketPrice() const;
};

inline double Ticker::marketPrice() const {
    if (hasBidAsk()) {
        if (isPresent(last) && bid <= last && last <= ask) return last;
        return midpoint();
    }
    if (isPresent(last)) return last;
    return close;
}

// A ticker of a live subscription, in huge-page memory beside the quote state
// that reads it on every update.
inline std::shared_ptr<Ticker> makeLiveTicker() {
    return std::allocate_shared<Ticker>(util::HugePageAllocator<Ticker>{});
}

}  // namespace kx::broker
