#pragma once
// Reference data: contract details, market rules, option chain parameters.

#include <cstdint>
#include <string>
#include <vector>

#include "broker/contract.hpp"
#include "broker/unset.hpp"

namespace kx::broker {

// One entry of the broker's list of reasons a contract cannot be traded.
struct IneligibilityReason {
    std::string id;
    std::string description;
    bool operator==(const IneligibilityReason&) const = default;
};

// Sizes (minSize, sizeIncrement, suggestedSizeIncrement) are the wire's decimal
// values read as doubles; UNSET_DOUBLE when the broker sent none.
struct ContractDetails {
    Contract contract;
    std::string marketName;
    double minTick = 0;
    std::string orderTypes;      // comma list
    std::string validExchanges;  // comma list, parallel to marketRuleIds
    int priceMagnifier = 0;
    int64_t underConId = 0;
    std::string longName;
    std::string contractMonth;
    std::string industry;
    std::string category;
    std::string subcategory;
    std::string timeZoneId;
    std::string tradingHours;  // "yyyymmdd:hhmm-yyyymmdd:hhmm;...;yyyymmdd:CLOSED"
    std::string liquidHours;
    std::string evRule;
    double evMultiplier = 0;
    std::vector<TagValue> secIdList;
    int aggGroup = 0;
    std::string underSymbol;
    std::string underSecType;
    std::string marketRuleIds;  // comma list
    std::string realExpirationDate;
    std::string lastTradeDate;  // since server version 182
    std::string lastTradeTime;  // split from lastTradeDateOrContractMonth when it carries a time
    std::string stockType;
    double minSize = UNSET_DOUBLE;
    double sizeIncrement = UNSET_DOUBLE;
    double suggestedSizeIncrement = UNSET_DOUBLE;
    // The fund block (FUND only, since 179), kept as the wire's texts.
    std::vector<std::string> fundData;
    std::vector<IneligibilityReason> ineligibilityReasons;  // since 186
};

// One band of a market rule: from `lowEdge` up, prices move by `increment`.
struct PriceIncrement {
    double lowEdge = 0;
    double increment = 0;
    bool operator==(const PriceIncrement&) const = default;
};

// One answer of the option-parameters request (one per exchange and trading class).
struct OptionChain {
    std::string exchange;
    int64_t underlyingConId = 0;
    std::string tradingClass;
    std::string multiplier;
    std::vector<std::string> expirations;
    std::vector<double> strikes;
};

}  // namespace kx::broker
