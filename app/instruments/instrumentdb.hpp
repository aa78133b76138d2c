#pragma once
// The instrument database: price compliance for any contract. It rounds prices
// onto the instrument's valid grid on its exchange, and answers decimals,
// exchanges and allowed order types. What it learns from the broker (contract
// details, market rules) is kept in memory and in two disk caches under the
// data directory, "cache-iinstrument-cache" and "cache-market-rule-id-cache",
// so the broker is asked once per instrument class and once per rule, ever.
//
// `round` waits for the broker when needed; every other call answers from
// memory at once and, for an instrument not yet known, starts a background
// fetch and answers absent (or a plain default).

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "app/instruments/instrumentdb_details.hpp"
#include "app/instruments/instrumentdb_rules.hpp"
#include "broker/contract.hpp"
#include "broker/details.hpp"
#include "util/decimal.hpp"

namespace kx::app {

// The broker requests the database makes.
class InstrumentBroker {
  public:
    virtual ~InstrumentBroker() = default;
    // Contract details; fails past `timeout`.
    virtual boost::asio::awaitable<std::vector<broker::ContractDetails>> reqContractDetails(
        broker::Contract contract, std::chrono::milliseconds timeout) = 0;
    // The rule's price levels; empty when the broker has not answered within
    // its own one-second limit (logged there).
    virtual boost::asio::awaitable<std::vector<broker::PriceIncrement>> reqMarketRule(
        int ruleId) = 0;
};

// What the database needs of the application record.
class InstrumentDbState {
  public:
    virtual ~InstrumentDbState() = default;
    virtual boost::asio::any_io_executor executor() = 0;
    virtual InstrumentBroker& instrumentBroker() = 0;
    // The contract cache's entry for a contract id (no broker request).
    virtual std::optional<broker::Contract> cachedContract(int64_t conId) = 0;
    // One answer per contract, in order: the qualified contract or nullopt.
    virtual boost::asio::awaitable<std::vector<std::optional<broker::Contract>>> qualify(
        std::vector<broker::Contract> contracts) = 0;
};

class IInstrumentDatabase {
  public:
    // Opens and loads both caches; throws when KESTRELIX_DATA_DIR is unset.
    // `state` must outlive the database and every fetch it started.
    explicit IInstrumentDatabase(InstrumentDbState& state);
    IInstrumentDatabase(const IInstrumentDatabase&) = delete;
    IInstrumentDatabase& operator=(const IInstrumentDatabase&) = delete;

    // `price` on the contract's grid on its exchange, fetching the instrument
    // when needed; nullopt (logged) when the broker cannot describe it. A spread
    // rounds by its first leg, qualified by id (VIX spreads on CFE: 0.01 grid).
    boost::asio::awaitable<std::optional<util::Decimal>> round(broker::Contract contract,
                                                               PriceValue price,
                                                               ROUND direction = ROUND::NEAR);
    // round()'s answer when it needs no wait: an instrument (not a spread) whose
    // record is in memory; nullopt otherwise. Throws as round() does.
    std::optional<util::Decimal> roundNow(const broker::Contract& contract, const PriceValue& price,
                                          ROUND direction = ROUND::NEAR) const;
    // Rounded to the nearest valid price when the instrument is known; a spread
    // by its first leg from the contract cache; else nullopt and a background fetch.
    std::optional<double> roundOrNothing(const broker::Contract& contract, const PriceValue& price);
    // Decimal places on the contract's exchange; nullopt and a background fetch
    // while unknown (always nullopt for a spread).
    std::optional<int> decimals(const broker::Contract& contract);
    // The exchanges the instrument trades on; the contract's own while unknown.
    std::set<std::string> exchanges(const broker::Contract& contract) const;
    // The order types the broker allows; empty while unknown.
    std::set<std::string> orderTypes(const broker::Contract& contract) const;
    int exchangesCount(const broker::Contract& contract) const;
    // Starts a background fetch for each contract not yet known; skips nullopt.
    void load(const std::vector<std::optional<broker::Contract>>& contracts);

    InstrumentBroker& ib() { return ib_; }
    MarketRuleIdCache& ridCache() { return ridCache_; }
    IInstrumentCache& iiCache() { return iiCache_; }

  private:
    void fetchInBackground(const broker::Contract& contract);

    InstrumentDbState& state_;
    InstrumentBroker& ib_;
    MarketRuleIdCache ridCache_;
    IInstrumentCache iiCache_;
};

}  // namespace kx::app
