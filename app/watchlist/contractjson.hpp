#pragma once
// Broker contracts as JSON objects, for the disk caches: every field by its own
// name, spread legs as a list of objects. Reading is lenient: missing fields
// keep their defaults; a value of the wrong type throws util::Error.

#include <nlohmann/json.hpp>
#include "broker/contract.hpp"

namespace kx::app::watchlist {

nlohmann::json contractToJson(const broker::Contract& c);
broker::Contract contractFromJson(const nlohmann::json& j);

}  // namespace kx::app::watchlist
