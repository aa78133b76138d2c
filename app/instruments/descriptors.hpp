#pragma once
// Contracts as stored keys and by kind: the symbol descriptor that keys the
// contract cache across runs, empty contracts of a named kind, the generic tick
// list of a market data request, and the option columns of a table row.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "broker/contract.hpp"

namespace kx::app {

// "secType-localSymbol-symbol-date-right-strike-tradingClass", empty fields as
// NoDate, NoRight, NoStrike, NoTradingClass; the form is fixed (a stored key).
std::string contractToSymbolDescriptor(const broker::Contract& contract);

// A contract of kind `contractType` ("Stock", "Option", ... "Warrant": the
// record kind names, not security types) with only `symbol` / `conId` set.
// Throws InstrumentValueError "Unsupported contract type: ..." otherwise.
broker::Contract contractFromSymbolDescriptor(std::string_view contractType,
                                              std::string_view symbol);
broker::Contract contractFromTypeId(std::string_view contractType, int64_t conId);

// The generic tick ids to stream with the contract's quotes, comma-joined.
std::string tickFieldsForContract(const broker::Contract& contract);

// The contract's last trading day as "YYYY-MM-DD"; none for a month alone
// ("202703") or a text that is no date.
std::optional<std::string> expirationDate(const broker::Contract& contract);

// Writes "date" ("YYYY-MM-DD"), "strike" and "PC" into `row` for an option kind
// (option, futures option, warrant), nulls for any other contract. An option
// whose date does not read is logged and leaves `row` as it was.
void parseContractOptionFields(const broker::Contract& contract, nlohmann::ordered_json& row);

}  // namespace kx::app
