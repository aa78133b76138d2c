#pragma once
// What the open-interest indicators (dex, gex, maxpain) share: the expiration
// argument, the spot price and option quotes read from the live quote state, the
// open interest split by side, and the texts of their error results.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/feeds/tradier.hpp"
#include "app/record/record_core.hpp"
#include "broker/ticker.hpp"
#include "util/dispatch.hpp"

namespace kx::app::cmds::indicators {

struct Expiration {
    std::string expiration;  // YYMMDD for the accepted short forms
    std::string tradier;     // the date sent to the options-data service
    std::string keyDate;     // the date in option quote keys: YYMMDD for YYYYMMDD too
};

// An OCC option symbol gives its date digits; "M-D" gives YYMMDD of the next such
// day in US/Eastern (today included); anything else is kept. Six digits YYMMDD go
// out as 20YY-MM-DD and eight digits YYYYMMDD as YYYY-MM-DD. A text of three or more
// dashed parts throws util::Error.
Expiration parseExpiration(const std::string& input);

// dge's forms besides those: YYYY-MM-DD gives YYYYMMDD; eight digits go out as
// YYYY-MM-DD. Three or more dashes throw util::Error.
Expiration parseDgeExpiration(const std::string& input);

// The error result of a run that needs open interest without TRADIER_KEY set, or
// nothing when it is set.
std::optional<util::json> missingTradierKey(const std::string& command);

// "No live price for SPY. Add with 'add SPY' first."
util::json noPriceError(const std::string& symbol);

// The broker ticker of a live quote, or null.
const broker::Ticker* liveTicker(const AppRecord& app, const std::string& key);

// The underlying's first present, non-zero price of last, bid and ask: the integer 0
// when it has none, 0.0 when it is not quoted at all.
util::json spotPrice(const AppRecord& app, const std::string& symbol);

// The OCC-style quote key: SYMBOL + expiration + C|P + strike*1000 in 8 digits.
std::string optionKey(const std::string& symbol, const std::string& expiration, char right,
                      double strike);

struct OpenInterestBySide {
    std::map<double, long long> call;
    std::map<double, long long> put;
    long long totalCall = 0;
    long long totalPut = 0;
    std::vector<double> strikes;  // both sides, ascending, each once
};
OpenInterestBySide splitOpenInterest(const TradierOpenInterest& table);

// "Could not fetch OI data for SPY 2026-05-16 from Tradier"
util::json fetchError(const std::string& symbol, const std::string& tradierExp);
// "Missing IBKR Greeks data for N contracts. ... Full list: [(580.0, 'call'), ...]"
util::json missingGreeksError(const std::vector<std::pair<double, std::string>>& missing);

// Whether a further word asks for estimates ("money" in any letter case).
bool wantsMoneyness(const util::json& words);
// The Black-Scholes gamma of a European option without dividends:
// N'(d1) / (S * sigma * sqrt(T)); 0.0 when t_years, iv or spot is not positive.
double bsm_gamma(double spot, double strike, double iv, double t_years, double rate = 0.05);

// Half-to-even rounding to a whole number, kept as a double.
double roundWhole(double x);

}  // namespace kx::app::cmds::indicators
