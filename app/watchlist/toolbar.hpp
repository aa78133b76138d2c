#pragma once
// The prompt's bottom toolbar: a header line (client id, time, margin
// warnings, render counters, SPX breaker levels, order, position and
// execution counts, the countdown to the close, trading days left), one row
// per quote in row order, and the account values packed to the terminal
// width. Any failure past the clock update shows "No data yet..." (logged
// as "qua?").

#include <cstdint>
#include <optional>
#include <string>

#include "app/watchlist/marketcal.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "util/clock.hpp"
#include "util/ordered_map.hpp"

namespace kx::app::watchlist {

// The record's values the toolbar shows.
class ToolbarSource {
  public:
    virtual ~ToolbarSource() = default;
    // Account value name -> value, in display order (the 22 of LIVE_ACCOUNT_STATUS first).
    virtual const util::OrderedMap<std::string, double>& accountStatus() const = 0;
    virtual size_t openTradesCount() const = 0;
    virtual size_t portfolioCount() const = 0;
    virtual size_t fillsCount() const = 0;
    // A runtime variable; nullopt when unset.
    virtual std::optional<std::string> localvar(const std::string& key) const = 0;
    // The instrument database's decimals (nullopt while unknown; may throw).
    virtual std::optional<int> decimals(const broker::Contract& contract) = 0;
};

// The 22 account value names the record's accountStatus starts with, in order.
extern const char* const LIVE_ACCOUNT_STATUS[22];
// A fresh account status: the 22 names in order, each 0.0.
util::OrderedMap<std::string, double> liveAccountStatus();

class BottomToolbar {
  public:
    // Every reference must outlive the toolbar.
    BottomToolbar(ToolbarSource& source, QuoteWatch& watch, const ContractLookup& conIdCache,
                  MarketCal& cal, int clientId, const util::Clock& clock = util::defaultClock());

    // One render (counts it and sets now/nowpy first).
    std::string bottomToolbar();

    int64_t updates = 0;
    int64_t updatesReconnect = 0;  // the connect step sets it to 0 on every attempt
    EasternTime now;               // time of the last render (construction before one)
    util::Clock::WallTime nowpy;
    std::optional<int> columns;  // terminal width; default COLUMNS, the terminal, else 80

  private:
    std::string render();
    int terminalWidth() const;

    ToolbarSource& source_;
    QuoteWatch& watch_;
    const ContractLookup& conIdCache_;
    MarketCal& cal_;
    int clientId_;
    const util::Clock& clock_;
};

// RFC 9557 text of a US/Eastern time: "2025-12-01T10:00:00.5-05:00[US/Eastern]".
std::string rfc9557(const EasternTime& t);

}  // namespace kx::app::watchlist
