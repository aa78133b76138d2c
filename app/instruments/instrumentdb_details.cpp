/*
 * Learns what price rounding needs of an instrument class and keeps it for later contracts of that
 * class. IInstrumentCache::fetch tries the parsed records, then stored JSON, then
 * IInstrument::create, which asks for the contract's details and for the market rule of each
 * exchange. A new record goes into records_ as an object and into store_ as JSON; the key lock of
 * store_ also makes fetches of one class take turns. records_ has no mutex, so lookups and fetches
 * must not run on two threads at once.
 */
#include "app/instruments/instrumentdb_details.hpp"

#include <charconv>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "app/instruments/errors.hpp"
#include "app/instruments/instrumentdb.hpp"
#include "util/log.hpp"

namespace kx::app {

using broker::Contract;
using util::Decimal;

namespace {

constexpr std::chrono::milliseconds DETAILS_TIMEOUT{5000};

// Empty pieces are kept, and empty text gives one empty piece rather than none: "a,,b" splits into
// three.
std::vector<std::string> splitComma(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) return parts;
        start = comma + 1;
    }
}

int parseRuleId(const std::string& text) {
    int v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The whole text must be the number: "26x" stops early, while "" and an out-of-range value set
    // ec. "-5" passes here and is refused by MarketRuleIdCache::fetch.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
        throw InstrumentValueError(fmt::format("Market rule id is not an integer: '{}'", text));
    }
    return v;
}

// JSON has no infinities or NaN: such sizes are kept as null and read back as NaN.
nlohmann::ordered_json number(double v) {
    return std::isfinite(v) ? nlohmann::ordered_json(v) : nlohmann::ordered_json(nullptr);
}
double number(const nlohmann::ordered_json& j) {
    return j.is_number() ? j.get<double>() : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

// Strike, expiry and the like play no part, so one option's record serves its whole trading class.
// The id goes in as a number, so it cannot equal a symbol made of the same digits. Stored records
// are found by this key, so a change to its parts or their order leaves those already on disk
// unreachable.
util::json instrumentKey(const Contract& c) {
    nlohmann::ordered_json key = nlohmann::ordered_json::array({c.secType});
    if (!c.tradingClass.empty()) {
        key.push_back(c.tradingClass);
    } else if (!c.symbol.empty()) {
        key.push_back(c.symbol);
    } else if (!c.localSymbol.empty()) {
        key.push_back(c.localSymbol);
    } else {
        key.push_back(c.conId);
    }
    return key;
}

boost::asio::awaitable<std::shared_ptr<IInstrument>> IInstrument::create(IInstrumentDatabase& db,
                                                                         Contract contract) {
    std::vector<broker::ContractDetails> found;
    bool failed = false;
    try {
        found = co_await db.ib().reqContractDetails(contract, DETAILS_TIMEOUT);
    } catch (const std::exception& e) {
        util::log::debug("Contract details request failed: {}", e.what());
        failed = true;
    }
    // No answer, several answers and a failed request all end in nullptr, which fetch does not
    // store, so a later fetch asks again.
    if (failed || found.size() != 1) {
        util::log::error("[{}] Failed to find contract details?", broker::toString(contract));
        co_return nullptr;
    }
    const broker::ContractDetails& d = found.front();

    std::vector<int> ruleIds;
    // All ids are parsed before the first rule is fetched, so a malformed one throws without any
    // rule request.
    for (const auto& piece : splitComma(d.marketRuleIds)) ruleIds.push_back(parseRuleId(piece));
    std::vector<std::string> names = splitComma(d.validExchanges);
    std::vector<std::shared_ptr<const MarketRuleId>> rules;
    bool missing = false;
    for (int id : ruleIds) {  // one after another; repeats answer from memory
        auto rule = co_await db.ridCache().fetch(db, id);
        // A missing rule does not stop the loop: the rules after it are still fetched and cached
        // for the next attempt.
        missing = missing || !rule;
        rules.push_back(std::move(rule));
    }
    if (missing || rules.empty()) co_return nullptr;
    // The lists pair by position: exchanges "A,B" with rules "26,110" give A rule 26 and B rule
    // 110, so with unequal lengths the pairing cannot be known.
    if (names.size() != rules.size()) {
        throw InstrumentAssertionError(
            fmt::format("Contract details pair {} exchanges with {} market rules: {}", names.size(),
                        rules.size(), broker::toString(contract)));
    }

    auto made = std::make_shared<IInstrument>();
    made->secType = contract.secType;
    made->tradingClass = contract.tradingClass;
    for (const auto& t : splitComma(d.orderTypes)) made->orderTypes.insert(t);
    made->minTick = Decimal::fromShortest(d.minTick);
    made->minSize = d.minSize;
    made->sizeIncrement = d.sizeIncrement;
    made->suggestedSizeIncrement = d.suggestedSizeIncrement;
    made->priceMagnifier = d.priceMagnifier;
    for (size_t i = 0; i < names.size(); ++i)
        made->exchanges[names[i]] = rules[i];  // a repeat: later wins
    co_return made;
}

Decimal IInstrument::round(const std::string& exchange, const PriceValue& price,
                           ROUND direction) const {
    auto it = exchanges.find(exchange);
    if (it == exchanges.end()) {
        throw InstrumentKeyError(fmt::format("No market rule for exchange '{}'", exchange));
    }
    return it->second->round(price, direction, priceMagnifier);
}

int IInstrument::decimals(const std::string& exchange) const {
    if (auto memo = decimalmemo.find(exchange); memo != decimalmemo.end()) return memo->second;
    auto it = exchanges.find(exchange);
    if (it == exchanges.end()) {
        throw InstrumentKeyError(fmt::format("No market rule for exchange '{}'", exchange));
    }
    int result = it->second->decimals;
    // A magnifier of 100 has three digits, so two places come off: a rule with 4 decimals gives 2.
    // That agrees with scaling the increment, as 0.0001 times 100 is 0.01.
    if (priceMagnifier != 1) result -= static_cast<int>(std::to_string(priceMagnifier).size()) - 1;
    decimalmemo[exchange] = result;
    return result;
}

nlohmann::ordered_json IInstrument::toJson() const {
    nlohmann::ordered_json rules = nlohmann::ordered_json::object();
    // Each rule is written out in full, so reading a record back needs neither the rule cache nor
    // the broker. decimalmemo is left out and fills again on use.
    for (const auto& [name, rule] : exchanges) rules[name] = rule->toJson();
    return {{"secType", secType},
            {"tradingClass", tradingClass},
            {"orderTypes", orderTypes},
            {"minTick", minTick.toString()},
            {"minSize", number(minSize)},
            {"sizeIncrement", number(sizeIncrement)},
            {"suggestedSizeIncrement", number(suggestedSizeIncrement)},
            {"priceMagnifier", priceMagnifier},
            {"exchanges", rules}};
}

std::shared_ptr<IInstrument> IInstrument::fromJson(const nlohmann::ordered_json& j) {
    auto r = std::make_shared<IInstrument>();
    // at throws for an absent field, which readable turns into a record to be fetched again.
    r->secType = j.at("secType").get<std::string>();
    r->tradingClass = j.at("tradingClass").get<std::string>();
    r->orderTypes = j.at("orderTypes").get<std::set<std::string>>();
    r->minTick = Decimal(j.at("minTick").get<std::string>());
    r->minSize = number(j.at("minSize"));
    r->sizeIncrement = number(j.at("sizeIncrement"));
    r->suggestedSizeIncrement = number(j.at("suggestedSizeIncrement"));
    r->priceMagnifier = j.at("priceMagnifier").get<int>();
    for (const auto& [name, rule] : j.at("exchanges").items()) {
        r->exchanges[name] = std::make_shared<const MarketRuleId>(MarketRuleId::fromJson(rule));
    }
    return r;
}

IInstrumentCache::IInstrumentCache(std::string cacheName, std::string cachePrefix)
    : store_(std::move(cacheName), instrumentCachePrefix(cachePrefix), util::Commit::Logged) {}

std::shared_ptr<const IInstrument> IInstrumentCache::remember(const util::json& key,
                                                              const nlohmann::ordered_json& stored) const {
    std::shared_ptr<const IInstrument> record = IInstrument::fromJson(stored);
    records_[key] = record;
    return record;
}

std::shared_ptr<const IInstrument> IInstrumentCache::readable(const util::json& key,
                                                              const util::json& stored) const {
    try {
        return remember(key, stored);
    } catch (const std::exception& e) {
        util::log::warning("Stored instrument {} cannot be read ({}); fetching it again",
                           key.dump(), e.what());
        return nullptr;
    }
}

std::shared_ptr<const IInstrument> IInstrumentCache::lookup(const Contract& contract) const {
    util::json key = instrumentKey(contract);
    if (auto it = records_.find(key); it != records_.end()) return it->second;
    // store_ hands back JSON; remember parses it once, and later lookups stop at records_.
    util::json stored = store_.get(key);
    return stored.is_null() ? nullptr : readable(key, stored);
}

std::shared_ptr<const IInstrument> IInstrumentCache::kept(const Contract& contract) const {
    auto it = records_.find(instrumentKey(contract));
    return it == records_.end() ? nullptr : it->second;
}

boost::asio::awaitable<std::shared_ptr<const IInstrument>> IInstrumentCache::fetch(
    IInstrumentDatabase& db, Contract contract) {
    util::json key = instrumentKey(contract);
    // A record in memory is the answer: a fetch of the key only runs while it has none.
    if (auto it = records_.find(key); it != records_.end()) co_return it->second;
    co_await store_.locked(key);
    // Look again after the wait, since the fetch that held the key may have brought the record.
    if (auto record = lookup(contract)) co_return record;
    // This stops before the disk and the broker, so no record is made here for a spread and its
    // later fetches end the same way.
    if (broker::kindOf(contract) == broker::ContractKind::Bag) co_return nullptr;
    if (util::json stored = store_.checkDisk(key); !stored.is_null()) {
        if (auto record = readable(key, stored)) co_return record;
        forgetStored(store_, key);
    }
    co_await store_.lock(key);
    std::shared_ptr<IInstrument> made;
    try {
        made = co_await IInstrument::create(db, contract);
    } catch (...) {
        // The key must be released on this path too, or later fetches of it would go on waiting
        // for it.
        store_.unlock(key);
        throw;
    }
    if (made) {
        // Memory is filled before the store, so a failed write costs only persistence, and before
        // the unlock, so a waiting fetch finds the record instead of asking the broker.
        records_[key] = made;
        try {
            store_.set(key, made->toJson());
        } catch (const std::exception& e) {
            util::log::error("Instrument {} kept in memory only: {}", key.dump(), e.what());
        }
    }
    store_.unlock(key);
    co_return made;
}

}  // namespace kx::app
