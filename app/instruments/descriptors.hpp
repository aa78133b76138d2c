#pragma once
// Contracts as stored keys and by kind: the symbol descriptor that keys the
// contract cache across runs, empty contracts of a named kind, the generic tick
// list of a market data request, the option columns of a table row, and the one
// reading of a contract's multiplier.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/instruments/errors.hpp"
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

// A multiplier text that is not a finite number: an invalid value, as any text
// of the notation that does not read as a number.
class MultiplierError : public InstrumentValueError {
  public:
    using InstrumentValueError::InstrumentValueError;
};

// The contract's own multiplier: 1 when its text is empty. Throws MultiplierError,
// naming the contract, when the whole text is not a finite number ("100abc").
// A spread's multiplier is its first leg's (AppRecord::multiplier), not this.
double contractMultiplier(const broker::Contract& contract);

}  // namespace kx::app
