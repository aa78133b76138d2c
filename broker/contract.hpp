#pragma once
// Broker contracts: the generic `Contract` record and its kinds.
//
// A contract is a plain value. Its kind is named by `secType`; the kind types
// (`Stock`, `Option`, ...) are contracts whose constructors set `secType` and the
// fields a trader gives for that kind, and add no data, so a `Contract` holding
// "STK" and a `Stock` are the same thing and copy into each other freely.
// Two contracts are equal when both carry the same non-zero conId; contracts
// without a conId (not yet qualified) are equal when every field is. Hashing
// follows: by conId, by the legs' conIds for a `Bag`, else by the descriptive fields.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

namespace kx::broker {

struct TagValue {
    std::string tag;
    std::string value;
    bool operator==(const TagValue&) const = default;
};

struct ComboLeg {
    int64_t conId = 0;
    int ratio = 0;
    std::string action;  // BUY / SELL
    std::string exchange;
    int openClose = 0;  // 0 same as parent, 1 open, 2 close, 3 unknown
    int shortSaleSlot = 0;
    std::string designatedLocation;
    int exemptCode = -1;
    bool operator==(const ComboLeg&) const = default;
};

struct DeltaNeutralContract {
    int64_t conId = 0;
    double delta = 0;
    double price = 0;
    bool operator==(const DeltaNeutralContract&) const = default;
};

struct Contract {
    int64_t conId = 0;
    std::string symbol;
    std::string secType;  // STK, OPT, FUT, FOP, IND, CRYPTO, BAG, CONTFUT, CASH, CFD, BOND, ...
    std::string lastTradeDateOrContractMonth;
    double strike = 0;  // 0 = none
    std::string right;  // C / P (or CALL / PUT as given)
    std::string multiplier;
    std::string exchange;
    std::string primaryExchange;
    std::string currency;
    std::string localSymbol;
    std::string tradingClass;
    bool includeExpired = false;
    std::string secIdType;
    std::string secId;
    std::string description;
    std::string issuerId;
    std::string comboLegsDescrip;
    std::vector<ComboLeg> comboLegs;
    std::optional<DeltaNeutralContract> deltaNeutralContract;

    bool operator==(const Contract& o) const;
    size_t hash() const;
    // Every field equal (what equality means for contracts without a conId).
    bool sameFields(const Contract& o) const;
    bool isBag() const { return secType == "BAG"; }
};

// Compact text for logs: "Stock(conId=265598, symbol='AAPL', exchange='SMART', currency='USD')".
std::string toString(const Contract& c);

enum class ContractKind {
    Generic,
    Stock,
    Option,
    Future,
    FuturesOption,
    Index,
    Crypto,
    Bag,
    ContFuture,
    Forex,
    CFD,
    Bond,
    Commodity,
    MutualFund,
    Warrant,
};

// The kind `secType` names ("STK" Stock, "OPT" Option, "FUT" Future, "FOP" FuturesOption,
// "IND" Index, "CRYPTO" Crypto, "BAG" Bag, "CONTFUT" ContFuture, "CASH" Forex, "CFD" CFD,
// "BOND" Bond, "CMDTY" Commodity, "FUND" MutualFund, "WAR" and "IOPT" Warrant); Generic otherwise.
ContractKind kindOf(std::string_view secType);
inline ContractKind kindOf(const Contract& c) {
    return kindOf(c.secType);
}
// "Stock", "Option", ..., "Contract" for Generic.
std::string_view kindName(ContractKind kind);

struct Stock : Contract {
    Stock() { secType = "STK"; }
    explicit Stock(std::string symbol, std::string exchange = "SMART",
                   std::string currency = "USD");
};

struct Option : Contract {
    Option() { secType = "OPT"; }
    Option(std::string symbol, std::string lastTradeDateOrContractMonth, double strike,
           std::string right, std::string exchange = "SMART", std::string multiplier = "",
           std::string currency = "USD");
};

struct Future : Contract {
    Future() { secType = "FUT"; }
    Future(std::string symbol, std::string lastTradeDateOrContractMonth, std::string exchange,
           std::string multiplier = "", std::string currency = "USD");
};

struct ContFuture : Contract {
    ContFuture() { secType = "CONTFUT"; }
    ContFuture(std::string symbol, std::string exchange, std::string currency = "USD");
};

struct FuturesOption : Contract {
    FuturesOption() { secType = "FOP"; }
    FuturesOption(std::string symbol, std::string lastTradeDateOrContractMonth, double strike,
                  std::string right, std::string exchange, std::string multiplier = "",
                  std::string currency = "USD");
};

struct Index : Contract {
    Index() { secType = "IND"; }
    explicit Index(std::string symbol, std::string exchange = "", std::string currency = "USD");
};

struct Crypto : Contract {
    Crypto() { secType = "CRYPTO"; }
    explicit Crypto(std::string symbol, std::string exchange = "PAXOS",
                    std::string currency = "USD");
};

// A currency pair: `Forex("EURUSD")` is symbol EUR, currency USD on IDEALPRO.
struct Forex : Contract {
    Forex() { secType = "CASH"; }
    explicit Forex(std::string pair, std::string exchange = "IDEALPRO");
};

struct CFD : Contract {
    CFD() { secType = "CFD"; }
    explicit CFD(std::string symbol, std::string exchange = "SMART", std::string currency = "USD");
};

struct Bond : Contract {
    Bond() { secType = "BOND"; }
};

struct Commodity : Contract {
    Commodity() { secType = "CMDTY"; }
    explicit Commodity(std::string symbol, std::string exchange = "SMART",
                       std::string currency = "USD");
};

struct MutualFund : Contract {
    MutualFund() { secType = "FUND"; }
};

struct Warrant : Contract {
    Warrant() { secType = "WAR"; }
};

// A spread: legs in `comboLegs`, conId 0.
struct Bag : Contract {
    Bag() { secType = "BAG"; }
    Bag(std::string symbol, std::vector<ComboLeg> legs, std::string exchange = "SMART",
        std::string currency = "USD");
};

}  // namespace kx::broker

template <>
struct std::hash<kx::broker::Contract> {
    size_t operator()(const kx::broker::Contract& c) const { return c.hash(); }
};

// Formats any contract kind with toString().
template <typename T>
struct fmt::formatter<T, char, std::enable_if_t<std::is_base_of_v<kx::broker::Contract, T>>>
    : fmt::formatter<std::string> {
    auto format(const kx::broker::Contract& c, format_context& ctx) const {
        return fmt::formatter<std::string>::format(kx::broker::toString(c), ctx);
    }
};
