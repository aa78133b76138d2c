#pragma once
// One toolbar row per live quote: the common part (reference price, decimals,
// waiting texts, ages, percent moves, size texts) and the three row kinds
// (stocks, futures and indexes; single options; spreads). Rows are toolbar
// markup. Errors other than those of the decimals lookup reach the caller.

#include <functional>
#include <optional>
#include <string>

#include "app/instruments/instruments.hpp"
#include "app/quote/ticker.hpp"
#include "app/watchlist/marketcal.hpp"
#include "broker/contract.hpp"
#include "util/clock.hpp"

namespace kx::app::watchlist {

// What one render hands to every row.
struct RowContext {
    // The instrument database's decimals: nullopt while unknown (a fetch has
    // started); may throw.
    std::function<std::optional<int>(const broker::Contract&)> decimals;
    const ContractLookup& conIdCache;
    MarketCal& cal;
    EasternTime now;              // the render's time
    util::Clock::WallTime nowpy;  // the same instant, for ages
    bool useLast = false;         // runtime variable "last"
    bool hideSingleLegs = false;  // "hide"
    bool hideMissing = false;     // "hidemissing"
};

// The row text of `c`, or nullopt when the row is hidden.
std::optional<std::string> formatTicker(const quote::ITicker& c, const RowContext& ctx);

// A size in 6 characters: "X" when absent or 0, 4 decimals below 1, whole
// with "," below 100,000, else thousands and "k".
std::string sizeText(double size);

}  // namespace kx::app::watchlist
