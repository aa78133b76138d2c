#pragma once
// Account records: values, summary values, portfolio, positions, PnL.
//
// Positions and amounts are the wire's decimal texts read as doubles. Numbers
// the broker marks unset arrive as ABSENT in PnL records.

#include <cstdint>
#include <string>

#include "broker/contract.hpp"
#include "broker/unset.hpp"

namespace kx::broker {

// An account value (from account updates) or an account summary value.
struct AccountValue {
    std::string account;
    std::string tag;  // the key of an account update, the tag of a summary value
    std::string value;
    std::string currency;
    std::string modelCode;
    bool operator==(const AccountValue&) const = default;
};

struct PortfolioItem {
    Contract contract;    // carries primaryExchange but no exchange, as the broker sends it
    double position = 0;  // signed
    double marketPrice = 0;
    double marketValue = 0;
    double averageCost = 0;  // per contract, multiplier included
    double unrealizedPNL = 0;
    double realizedPNL = 0;
    std::string account;
};

struct Position {
    std::string account;
    Contract contract;
    double position = 0;
    double avgCost = 0;
};

struct PnL {
    std::string account;
    std::string modelCode;
    double dailyPnL = ABSENT;
    double unrealizedPnL = ABSENT;
    double realizedPnL = ABSENT;
};

// Live PnL of one position; `conId` is the contract it was requested for.
struct PnLSingle {
    std::string account;
    std::string modelCode;
    int64_t conId = 0;
    double position = 0;
    double dailyPnL = ABSENT;
    double unrealizedPnL = ABSENT;
    double realizedPnL = ABSENT;
    double value = ABSENT;
};

}  // namespace kx::broker
