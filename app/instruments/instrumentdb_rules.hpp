#pragma once
// Market rules: the broker's price grids (a low edge and an increment per
// price level) by rule id, and the cache that asks the broker once per rule.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "util/decimal.hpp"
#include "util/dualcache.hpp"
#include "util/numeric.hpp"

namespace kx::app {

class IInstrumentDatabase;

using util::ROUND;

// A price given exactly, or as a double (taken through its shortest text).
using PriceValue = util::DecimalView;
inline const util::Decimal& toDecimal(const PriceValue& price) {
    return price.value;
}

// One broker market rule; immutable, shared by every instrument that uses it.
struct MarketRuleId {
    int ruleId = 0;
    std::vector<double> minTick;           // low edges of the levels, ascending
    std::vector<util::Decimal> increment;  // normalised increment of each level
    int decimals = 0;                      // largest negated exponent of the increments

    // The increment of the level holding |size|; a price on a low edge takes the level below.
    util::Decimal incrementForSize(const PriceValue& size) const;
    util::Decimal incrementForSizeWithMagnifier(const PriceValue& size, int priceMagnifier) const;
    // Decimal places of one increment (never below 0); throws for a non-finite one.
    static int decimalsForIncrement(const util::Decimal& increment);
    util::Decimal round(const PriceValue& price, ROUND direction = ROUND::NEAR,
                        int priceMagnifier = 1) const;

    nlohmann::ordered_json toJson() const;
    static MarketRuleId fromJson(const nlohmann::ordered_json& j);
};

// Rules by id in memory and in "<KESTRELIX_DATA_DIR>/cache-market-rule-id-cache".
// Removes an entry that cannot be read from memory and disk, so it is fetched again.
void forgetStored(util::DualCache& store, const util::json& key);

class MarketRuleIdCache {
  public:
    // An empty prefix stands for the data directory joined with "cache-".
    explicit MarketRuleIdCache(std::string cacheName = "market-rule-id-cache",
                               std::string cachePrefix = "");

    std::string folder() const { return store_.cachePrefix() + store_.cacheName(); }
    std::shared_ptr<const MarketRuleId> get(int ruleId) const;

    // The rule from memory, then the disk, then the broker (through db.ib);
    // nullptr when the broker has none. Throws InstrumentAssertionError for an
    // id below 1 and passes on a failed broker request.
    boost::asio::awaitable<std::shared_ptr<const MarketRuleId>> fetch(IInstrumentDatabase& db,
                                                                      int ruleId);

  private:
    std::shared_ptr<const MarketRuleId> remember(int ruleId, const nlohmann::ordered_json& stored) const;
    // remember(), or nullptr (logged) for a rule that cannot be read.
    std::shared_ptr<const MarketRuleId> readable(int ruleId, const nlohmann::ordered_json& stored) const;

    util::DualCache store_;
    // Parsed rules, shared with the instruments that hold them.
    mutable std::map<int, std::shared_ptr<const MarketRuleId>> rules_;
};

// `cachePrefix`, or when empty the data directory joined with "cache-"; throws
// when KESTRELIX_DATA_DIR is unset.
std::string instrumentCachePrefix(const std::string& cachePrefix);

}  // namespace kx::app
