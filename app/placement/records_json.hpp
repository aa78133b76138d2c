#pragma once
// Broker contracts, orders and what-if order states as JSON mappings (field
// name to value) for reports and logs. Decimals become numbers, unset numbers null.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "broker/contract.hpp"
#include "broker/order.hpp"

namespace kx::app::placement {

nlohmann::ordered_json contractFields(const broker::Contract& c);
// The fields an order is built with and that decide what it does.
nlohmann::ordered_json orderFields(const broker::Order& o);
// orderFields(o).dump(), written directly: the log lines of an order on its way out.
std::string orderFieldsText(const broker::Order& o);

// The numeric view of a what-if order state: the amounts as numbers rounded to
// 2 decimals (halves to even), none when unset or not a number; texts as sent.
struct WhatIfState {
    std::string status;
    std::optional<double> initMarginBefore, maintMarginBefore, equityWithLoanBefore;
    std::optional<double> initMarginChange, maintMarginChange, equityWithLoanChange;
    std::optional<double> initMarginAfter, maintMarginAfter, equityWithLoanAfter;
    std::optional<double> commission, minCommission, maxCommission;
    std::string commissionCurrency, warningText, completedTime, completedStatus;
};

WhatIfState numericState(const broker::OrderState& s);
nlohmann::ordered_json stateFields(const WhatIfState& s);
// The state with its amounts as money texts, for the log.
nlohmann::ordered_json formattedState(const WhatIfState& s);

// `x` rounded to `places` decimals from its exact binary value, halves to even.
double roundHalfEven(double x, int places);

}  // namespace kx::app::placement
