#pragma once
// What the portfolio views ask of the application record: contract qualification,
// price decimals, the open orders that would close a position or a spread, the
// execution history reload and contract names. Each goes to the record's own
// service where the record has one.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/instruments/instruments.hpp"
#include "app/record/record_core.hpp"
#include "broker/contract.hpp"
#include "broker/ticker.hpp"

namespace kx::app::cmds::portfolio {

// The one qualified contract for `contract` (a contract carrying only its conId may
// be given). Throws util::Error when nothing or several resolved; the record's own
// errors (time-outs) pass through.
boost::asio::awaitable<broker::Contract> qualifyOne(AppRecord& state,
                                                    broker::Contract contract);

// Price decimals of a contract; 2 when nothing better is known or the answer is 1.
int decimalsFor(AppRecord& state, const broker::Contract& contract);

// Open orders that close a position (the record's lookups): the one limit price
// when exactly one order covers the whole position, else (remaining quantity,
// limit price) pairs ordered by absolute price.
using ClosingPairs = std::vector<std::pair<long long, double>>;
using ClosingOrders = std::variant<double, ClosingPairs>;

// Orders on the same local symbol with the closing side; prices signed against the
// position (negative when selling a long one). Throws for such an order without a
// limit price.
ClosingOrders orderPriceForContract(AppRecord& state, const broker::Contract& contract,
                                    double positionSize);
// Combination orders whose legs are exactly `contracts`, prices as placed.
ClosingOrders orderPriceForSpread(AppRecord& state,
                                  const std::vector<broker::Contract>& contracts,
                                  double positionSize);

// Reloads every client's executions (at most 7 seconds); failures are logged.
boost::asio::awaitable<void> loadExecutions(AppRecord& state);

// The instrument text of a contract, legs named from what the record knows.
std::string nameForContract(AppRecord& state, const broker::Contract& contract);

// A contract the record's contract cache holds under `conId`.
std::optional<broker::Contract> cachedContract(AppRecord& state, int64_t conId);

// The broker quote of the live quote under `key`, nothing when none.
std::shared_ptr<broker::Ticker> liveTicker(AppRecord& state, const QuoteKey& key);
// The broker quote of the live quote added for contract id `conId`, nothing when none.
std::shared_ptr<broker::Ticker> liveTickerForId(AppRecord& state, int64_t conId);

}  // namespace kx::app::cmds::portfolio
