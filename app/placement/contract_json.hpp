#pragma once
// Broker contracts as stored values of the contract cache: the contract's kind
// by name with every field, so a stored contract reads back as the same kind
// with all its fields.

#include <nlohmann/json.hpp>

#include "broker/contract.hpp"
#include "util/error.hpp"

namespace kx::app::placement {

// A stored value that does not read as a contract: not an object, no kind, or
// a kind name this program does not know.
class ContractDecodeError : public util::Error {
  public:
    using Error::Error;
};

// {"kind": "Option", "contract": {every field by name, legs as objects}}.
nlohmann::ordered_json storedContract(const broker::Contract& c);
// Throws ContractDecodeError for a value that storedContract() did not make.
broker::Contract contractFromStored(const nlohmann::ordered_json& stored);

}  // namespace kx::app::placement
