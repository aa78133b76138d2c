#pragma once
// The futures reference tables, built once on first use and constant afterwards:
// - FUTS_EXCHANGE: futures symbol (and every trading class that differs from it)
//   to the product's exchange, name, trading class, currency and option listing;
// - FUTS_TICK_DETAIL: product symbol to exchange, size, listed months, tick,
//   tick decimals and money value of one tick.
// The generators that rebuild both from their web pages are maintenance tools
// (futsexchanges_gen.cpp); the running service never calls them.

#include <string>
#include <string_view>

#include "util/decimal.hpp"
#include "util/ordered_map.hpp"

namespace kx::app {

// Text key to value, in the order keys were first set.
template <class V>
using OrderedMap = util::OrderedMap<std::string, V>;

struct FutureSymbol {
    std::string symbol;    // the broker's symbol of the underlying, as in Contract.symbol
    std::string exchange;  // the broker's exchange code
    std::string name;      // upper-case product description
    std::string tradingClass;
    std::string currency;
    bool hasOptions;

    bool operator==(const FutureSymbol&) const = default;
};

// "FutureSymbol(symbol='ES', exchange='CME', ..., hasOptions=True)".
std::string toString(const FutureSymbol& row);

struct FutureDetail {
    std::string symbol;
    std::string exchange;
    std::string name;
    std::string size;          // "50 X Index Value": a number, a blank, a unit
    std::string months;        // listed month letters in calendar order
    util::Decimal tick;        // exact, as written: 0.25, 5E-7
    int decimals;              // negated exponent of `tick` as written
    std::string valuePerTick;  // "$12.5", "€25", "CHF12.5"

    bool operator==(const FutureDetail&) const = default;
};

std::string toString(const FutureDetail& row);

// FUTS_EXCHANGE: 522 keys over 370 rows; a trading-class key names the same row
// object as its symbol key. Keys are case-sensitive.
class FuturesExchangeTable {
  public:
    constexpr FuturesExchangeTable() = default;
    bool contains(std::string_view key) const;
    const FutureSymbol* find(std::string_view key) const;  // nullptr when absent
    // Throws InstrumentKeyError when absent.
    const FutureSymbol& at(std::string_view key) const;
    size_t size() const;
    // Every key with its row, in table order.
    const OrderedMap<const FutureSymbol*>& entries() const;
};

inline constexpr FuturesExchangeTable FUTS_EXCHANGE{};

// A new mapping from each differing trading class of FUTS_EXCHANGE to its row.
// Throws InstrumentAssertionError "Trading Class and Futures Symbols have
// conflicting names: ..." when a trading class is already a key, which holds
// for every one of them once the table is built.
OrderedMap<const FutureSymbol*> addTradingClassToTopLevel();

// FUTS_TICK_DETAIL: 150 products by exact key.
class FuturesTickTable {
  public:
    constexpr FuturesTickTable() = default;
    const FutureDetail* find(std::string_view key) const;  // nullptr when absent
    size_t size() const;
    const OrderedMap<FutureDetail>& entries() const;
};

inline constexpr FuturesTickTable FUTS_TICK_DETAIL{};

// Maintenance generators (futsexchanges_gen.cpp). Each reads its page anew,
// synchronously, and returns a fresh mapping; nothing else changes.
// The broker's futures margin page, on the site in KESTRELIX_FUTURES_MARGIN_SITE.
OrderedMap<FutureSymbol> generateFuturesMapping();
// The futures contract specs page at KESTRELIX_FUTURES_SPEC_URL (no default).
OrderedMap<FutureDetail> buildTickDetail();

// The same from page text already read (what the generators do after fetching).
OrderedMap<FutureSymbol> futuresMappingFromPage(std::string_view html);
OrderedMap<FutureDetail> tickDetailFromPage(std::string_view html);

}  // namespace kx::app
