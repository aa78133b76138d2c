/*
 * Passes the instrument database's two requests on to the broker client and turns a market rule
 * timeout into an empty answer, which MarketRuleIdCache::fetch reports as no rule.
 */
#include "app/instruments/instrumentdb_broker.hpp"

#include "broker/errors.hpp"
#include "util/log.hpp"

namespace kx::app {

namespace {

constexpr std::chrono::milliseconds MARKET_RULE_TIMEOUT{1000};

}  // namespace

boost::asio::awaitable<std::vector<broker::ContractDetails>>
ClientInstrumentBroker::reqContractDetails(broker::Contract contract,
                                           std::chrono::milliseconds timeout) {
    co_return co_await client_.reqContractDetails(std::move(contract), timeout);
}

boost::asio::awaitable<std::vector<broker::PriceIncrement>> ClientInstrumentBroker::reqMarketRule(
    int ruleId) {
    try {
        co_return co_await client_.reqMarketRule(ruleId, MARKET_RULE_TIMEOUT);
    } catch (const broker::TimeoutError& e) {
        // Only a timeout is absorbed; any other failure goes on to the fetch that asked, which
        // releases its key and rethrows.
        util::log::error("[{}] Market rule request timed out: {}", ruleId, e.what());
    }
    co_return std::vector<broker::PriceIncrement>{};
}

}  // namespace kx::app
