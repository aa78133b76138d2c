#pragma once
// The what-if preview report after the broker has answered: the limit price
// line, the margin section, then leverage, commission, bid/ask spread, option
// delta warnings, the risk of a margin-consuming sale, viability and the funds
// left after the trade. Logs each figure and fills the report's mappings.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/placement/records_json.hpp"
#include "broker/contract.hpp"

namespace kx::app::placement {

// The model greeks of a live quote as the report reads them.
struct GreeksView {
    bool present = false;         // the broker has sent model greeks
    std::optional<double> delta;  // may be missing even then
};

// What the sections read beside the entry order's what-if state.
struct PreviewInputs {
    broker::Contract contract;
    std::optional<double> bid;
    std::optional<double> ask;
    double multiplier = 1;
    std::string desc;     // "SYMBOL :: QTY 1,000": opens every line
    std::string symname;  // local symbol (else symbol) without blanks
    int digits = 2;       // price decimals
    // The entry's limit price as the caller built it; none for a market order.
    std::optional<double> previewPrice;
    double quantity = 0;  // the entry's quantity, negated for a credit
    std::string action;   // "BUY" or "SELL"
    // The live quotes under the contract's quote key and under `symname`;
    // none when there is no such quote.
    std::optional<GreeksView> keyQuote;
    std::optional<GreeksView> nameQuote;
    std::optional<double> availableFunds;  // the account's "AvailableFunds"
};

// The eight-key report with the contract's fields and empty sections.
nlohmann::ordered_json newPreviewReport(const broker::Contract& contract);

// Fills `report` from the entry's state; false when the trade lacks the equity
// (the report then holds the reason under "error"). Throws util::Error for a state or quote
// the figures cannot be computed from (no ask, no option quote, no available
// funds, a zero quantity, a missing amount the margin figures need).
bool completePreviewReport(nlohmann::ordered_json& report, const WhatIfState& status,
                           const PreviewInputs& in);

// "23:10": `ratio` rounded to one decimal (halves to even) as a reduced fraction.
std::string riskRewardText(double ratio);

}  // namespace kx::app::placement
