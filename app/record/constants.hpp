#pragma once
// The application module's constants: the service's time zone, the quote dump
// switch, the account value names the toolbar shows and the summary handler
// copies, and the built-in default quote list. Each is built once, at first use,
// and never changes afterwards.

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "broker/contract.hpp"
#include "trading/eastern.hpp"
#include "util/ordered_map.hpp"

namespace kx::app {

// "US/Eastern".
using trading::USEastern;

// KESTRELIX_DUMP_QUOTES read once: true for any integer but 0, false when unset.
// Throws util::Error (an invalid value) for text that is no whole number;
// the record's construction reads it, so such a value stops the start-up.
bool KESTRELIX_DUMP_QUOTES();
// The conversion behind it (nullptr: unset).
bool dumpQuotesFrom(const char* value);

// The 22 account value names of the toolbar, in order.
const std::vector<std::string>& LIVE_ACCOUNT_STATUS();
// LIVE_ACCOUNT_STATUS and "BuyingPower": the summary tags copied into accountStatus.
const std::set<std::string>& STATUS_FIELDS_PROCESS();

// The default quote list: stock symbols, futures by exchange, futures, indexes.
const std::vector<std::string>& stocks();
const util::OrderedMap<std::string, std::vector<std::string>>& sfutures();
// One Future per symbol of sfutures, currency "USD", month FUT_EXP of the first use.
const std::vector<broker::Contract>& futures();
const std::vector<broker::Contract>& idxs();
// Stocks (exchange "SMART", currency "USD"), then futures, then indexes: 15 contracts.
std::vector<broker::Contract> defaultQuoteContracts();

}  // namespace kx::app
