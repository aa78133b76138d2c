#pragma once
// Instrument details: what price compliance needs of one instrument class
// (security type and trading class), learned once from the broker's contract
// details, and the cache that keeps them by class key.

#include <map>
#include <memory>
#include <set>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "app/instruments/instrumentdb_rules.hpp"
#include "broker/contract.hpp"
#include "util/decimal.hpp"
#include "util/dualcache.hpp"

namespace kx::app {

class IInstrumentDatabase;

struct IInstrument {
    std::string secType;
    std::string tradingClass;  // may be empty
    std::set<std::string> orderTypes;
    util::Decimal minTick;
    double minSize = 0;
    double sizeIncrement = 0;
    double suggestedSizeIncrement = 0;
    int priceMagnifier = 1;
    // The market rule of each valid exchange.
    std::map<std::string, std::shared_ptr<const MarketRuleId>> exchanges;
    mutable std::map<std::string, int> decimalmemo;  // decimals() by exchange, memory only

    // Built from the broker's details of `contract` (asked through db.ib, 5 s at
    // most) and the rules of its exchanges (through db.ridCache); nullptr, logged,
    // when the broker gives no single answer or a rule is missing. Throws for a
    // rule id that is no integer or ids that do not pair with the exchanges.
    static boost::asio::awaitable<std::shared_ptr<IInstrument>> create(IInstrumentDatabase& db,
                                                                       broker::Contract contract);

    // On the grid of `exchange`'s rule; InstrumentKeyError for an exchange not listed.
    util::Decimal round(const std::string& exchange, const PriceValue& price,
                        ROUND direction = ROUND::NEAR) const;
    // Decimal places of prices on `exchange`, the magnifier's digits taken off.
    int decimals(const std::string& exchange) const;

    nlohmann::ordered_json toJson() const;
    static std::shared_ptr<IInstrument> fromJson(const nlohmann::ordered_json& j);
};

// The instrument class key: (secType, first non-empty of tradingClass, symbol,
// localSymbol, else conId): ["OPT","NVDA"].
util::json instrumentKey(const broker::Contract& contract);

// Records by class key, in memory and in "<KESTRELIX_DATA_DIR>/cache-iinstrument-cache".
class IInstrumentCache {
  public:
    // An empty prefix stands for the data directory joined with "cache-".
    explicit IInstrumentCache(std::string cacheName = "iinstrument-cache",
                              std::string cachePrefix = "");

    std::string folder() const { return store_.cachePrefix() + store_.cacheName(); }

    // The record in memory; never waits, never reads the disk. nullptr also for a
    // stored record that cannot be read.
    std::shared_ptr<const IInstrument> lookup(const broker::Contract& contract) const;
    // The record fetch() answers at once (already read into memory); else null.
    std::shared_ptr<const IInstrument> kept(const broker::Contract& contract) const;

    // From memory, then the disk, then the broker (stored on success); a stored
    // record that cannot be read is removed and fetched again. Fetches of
    // one key are serialised, so concurrent fetches ask the broker once. nullptr
    // for a spread and when the broker describes nothing.
    boost::asio::awaitable<std::shared_ptr<const IInstrument>> fetch(IInstrumentDatabase& db,
                                                                     broker::Contract contract);

  private:
    std::shared_ptr<const IInstrument> remember(const util::json& key,
                                                const util::json& stored) const;
    // remember(), or nullptr (logged) for a record that cannot be read.
    std::shared_ptr<const IInstrument> readable(const util::json& key,
                                                const util::json& stored) const;

    util::DualCache store_;
    // Parsed store entries by class key.
    mutable std::map<util::json, std::shared_ptr<const IInstrument>> records_;
};

}  // namespace kx::app
