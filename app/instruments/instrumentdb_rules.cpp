/*
 * Picks the price step that a market rule sets for a price, rounds to it, and keeps rules by id. A
 * rule is two parallel lists, low edges in minTick and steps in increment. IInstrument::round
 * comes in through MarketRuleId::round, while IInstrument::create gets its rules from
 * MarketRuleIdCache::fetch, which goes from parsed rules_ to store_, then to the disk, then to the
 * broker. instrumentCachePrefix and forgetStored serve the instrument cache as well.
 */
#include "app/instruments/instrumentdb_rules.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "app/instruments/errors.hpp"
#include "app/instruments/instrumentdb.hpp"
#include "util/log.hpp"

namespace kx::app {

using util::Decimal;

Decimal MarketRuleId::incrementForSize(const PriceValue& size) const {
    if (increment.size() == 1) return increment.front();
    double x = std::abs(toDecimal(size).toDouble());
    // A price exactly on an edge takes the step below it: with edges 0 and 3 and steps 0.01 and
    // 0.05, 3 gives 0.01 and 3.01 gives 0.05. A price of 0 has no edge below it and falls back to
    // the first step. The search needs minTick in ascending order, and abs gives a negative price
    // the step of its magnitude.
    auto below = std::lower_bound(minTick.begin(), minTick.end(), x) - minTick.begin();
    return increment[static_cast<size_t>(below == 0 ? 0 : below - 1)];
}

Decimal MarketRuleId::incrementForSizeWithMagnifier(const PriceValue& size,
                                                    int priceMagnifier) const {
    if (priceMagnifier == 1) return incrementForSize(size);
    // 0.0001 with a magnifier of 100 makes 0.0100, which normalize cuts to 0.01, so that
    // decimalsForIncrement counts 2 places rather than 4. The level is still chosen by the
    // unscaled price.
    return (incrementForSize(size) * Decimal(priceMagnifier)).normalize();
}

int MarketRuleId::decimalsForIncrement(const Decimal& inc) {
    if (inc.isNaN()) {
        throw InstrumentAssertionError(
            fmt::format("Increment without an exponent: {}", inc.toString()));
    }
    // A step of 0.05 has exponent -2 and gives 2; a normalized 10 has exponent 1 and is held at 0.
    return static_cast<int>(std::max<int64_t>(0, -inc.exponent()));
}

Decimal MarketRuleId::round(const PriceValue& price, ROUND direction, int priceMagnifier) const {
    // Here decimals comes from the finest step of the whole rule, not from the chosen level; with
    // a magnifier the places are counted from the scaled step itself.
    if (priceMagnifier == 1)
        return util::roundnear(incrementForSize(price), price, direction, decimals);
    Decimal inc = incrementForSizeWithMagnifier(price, priceMagnifier);
    return util::roundnear(inc, price, direction, decimalsForIncrement(inc));
}

nlohmann::ordered_json MarketRuleId::toJson() const {
    nlohmann::ordered_json incs = nlohmann::ordered_json::array();
    // Steps are stored as text so that they come back as exact decimals rather than binary
    // fractions.
    for (const auto& i : increment) incs.push_back(i.toString());
    return {{"ruleId", ruleId}, {"minTick", minTick}, {"increment", incs}, {"decimals", decimals}};
}

MarketRuleId MarketRuleId::fromJson(const nlohmann::ordered_json& j) {
    MarketRuleId r;
    r.ruleId = j.at("ruleId").get<int>();
    r.minTick = j.at("minTick").get<std::vector<double>>();
    for (const auto& i : j.at("increment")) r.increment.emplace_back(i.get<std::string>());
    r.decimals = j.at("decimals").get<int>();
    return r;
}

std::string instrumentCachePrefix(const std::string& cachePrefix) {
    if (!cachePrefix.empty()) return cachePrefix;
    const char* dataDir = std::getenv("KESTRELIX_DATA_DIR");
    if (!dataDir) {
        throw InstrumentError("KESTRELIX_DATA_DIR is not set: no place for the instrument caches");
    }
    return (std::filesystem::path(dataDir) / "cache-").string();
}

MarketRuleIdCache::MarketRuleIdCache(std::string cacheName, std::string cachePrefix)
    : store_(std::move(cacheName), instrumentCachePrefix(cachePrefix), util::Commit::Logged) {}

std::shared_ptr<const MarketRuleId> MarketRuleIdCache::remember(
    int ruleId, const nlohmann::ordered_json& stored) const {
    auto rule = std::make_shared<const MarketRuleId>(MarketRuleId::fromJson(stored));
    rules_[ruleId] = rule;
    return rule;
}

std::shared_ptr<const MarketRuleId> MarketRuleIdCache::readable(
    int ruleId, const nlohmann::ordered_json& stored) const {
    try {
        return remember(ruleId, stored);
    } catch (const std::exception& e) {
        util::log::warning("Stored market rule {} cannot be read ({}); fetching it again", ruleId,
                           e.what());
        return nullptr;
    }
}

void forgetStored(util::DualCache& store, const util::json& key) {
    // The two erasures stand apart so that a failure in the first does not keep the second from
    // trying the disk copy.
    try {
        if (store.contains(key)) store.erase(key);
    } catch (const std::exception&) {
    }
    try {
        store.cacheDisk().erase(key);
    } catch (const std::exception&) {
        // not on disk (any more)
    }
}

std::shared_ptr<const MarketRuleId> MarketRuleIdCache::get(int ruleId) const {
    if (auto it = rules_.find(ruleId); it != rules_.end()) return it->second;
    util::json stored = store_.get(ruleId);
    return stored.is_null() ? nullptr : readable(ruleId, stored);
}

boost::asio::awaitable<std::shared_ptr<const MarketRuleId>> MarketRuleIdCache::fetch(
    IInstrumentDatabase& db, int ruleId) {
    if (ruleId <= 0)
        throw InstrumentAssertionError(fmt::format("Market rule ids are above 0, not {}", ruleId));
    util::json key = ruleId;
    co_await store_.locked(key);
    if (auto rule = get(ruleId)) co_return rule;
    if (util::json stored = store_.checkDisk(key); !stored.is_null()) {
        if (auto rule = readable(ruleId, stored)) co_return rule;
        forgetStored(store_, key);
    }
    co_await store_.lock(key);
    std::vector<broker::PriceIncrement> answer;
    try {
        answer = co_await db.ib().reqMarketRule(ruleId);
    } catch (...) {
        store_.unlock(key);
        throw;
    }
    store_.unlock(key);
    std::vector<std::string> levels;
    for (const auto& p : answer)
        levels.push_back(
            fmt::format("PriceIncrement(lowEdge={}, increment={})", p.lowEdge, p.increment));
    util::log::info("[{}] Found market price rule: [{}]", ruleId, fmt::join(levels, ", "));
    // An empty answer is not stored, so the next fetch of this id asks the broker again.
    if (answer.empty()) co_return nullptr;

    MarketRuleId rule;
    rule.ruleId = ruleId;
    int64_t decimals = INT64_MIN;
    for (const auto& p : answer) {
        Decimal inc = Decimal::fromShortest(p.increment).normalize();
        // The finest level decides: steps 0.01 and 0.005 give max(2, 3) = 3. The INT64_MIN start
        // is always replaced, because answer is not empty here.
        decimals = std::max(decimals, -inc.exponent());
        // Levels keep the order of the broker's answer, which incrementForSize needs to be
        // ascending.
        rule.minTick.push_back(p.lowEdge);
        rule.increment.push_back(inc);
    }
    rule.decimals = static_cast<int>(decimals);
    auto shared = std::make_shared<const MarketRuleId>(std::move(rule));
    rules_[ruleId] = shared;
    try {
        store_.set(key, shared->toJson());
    } catch (const std::exception& e) {
        util::log::error("Market rule {} kept in memory only: {}", ruleId, e.what());
    }
    co_return shared;
}

}  // namespace kx::app
