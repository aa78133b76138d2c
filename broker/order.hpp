#pragma once
// Order records: the order, its status and state, trades, executions, fills.
//
// Quantities and the prices an order is built with are Decimal; a Decimal
// NaN means unset (the wire's empty or largest-double field). Other numbers
// use UNSET_DOUBLE / UNSET_INTEGER as the wire does.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "broker/contract.hpp"
#include "broker/ticker.hpp"
#include "broker/unset.hpp"
#include "util/decimal.hpp"

namespace kx::broker {

using util::Decimal;

struct Order {
    int64_t orderId = 0;
    int clientId = 0;
    int64_t permId = 0;
    std::string action;  // BUY / SELL / SSHORT
    Decimal totalQuantity = Decimal(0);
    std::string orderType;
    Decimal lmtPrice = Decimal::nan();
    Decimal auxPrice = Decimal::nan();
    std::string tif;
    std::string goodTillDate;
    std::string goodAfterTime;
    bool outsideRth = false;
    std::string ocaGroup;
    int ocaType = 0;
    std::string orderRef;
    std::string account;
    std::string openClose;
    bool transmit = true;
    int64_t parentId = 0;
    bool hidden = false;
    int displaySize = UNSET_INTEGER;
    std::string rule80A;
    std::string clearingIntent;
    bool notHeld = false;
    bool whatIf = false;
    bool allOrNone = false;
    int triggerMethod = 0;
    Decimal trailStopPrice = Decimal::nan();
    double trailingPercent = UNSET_DOUBLE;
    Decimal lmtPriceOffset = Decimal::nan();
    Decimal triggerPrice = Decimal::nan();
    Decimal cashQty = Decimal::nan();
    double volatility = UNSET_DOUBLE;
    int volatilityType = UNSET_INTEGER;
    std::string deltaNeutralOrderType;
    double deltaNeutralAuxPrice = UNSET_DOUBLE;
    std::string adjustedOrderType;
    bool dontUseAutoPriceForHedge = false;
    std::string algoStrategy;
    std::vector<TagValue> algoParams;
    std::vector<TagValue> smartComboRoutingParams;
    std::vector<Decimal> orderComboLegPrices;
    int postToAts = UNSET_INTEGER;
    int usePriceMgmtAlgo = UNSET_INTEGER;
    std::string modelCode;
    std::string customerAccount;
    bool professionalCustomer = false;
};

// What the gateway reports for an order, and the margins of a what-if preview
// (texts as sent; UNSET_DOUBLE text when not known).
struct OrderState {
    std::string status;
    std::string initMarginBefore, maintMarginBefore, equityWithLoanBefore;
    std::string initMarginChange, maintMarginChange, equityWithLoanChange;
    std::string initMarginAfter, maintMarginAfter, equityWithLoanAfter;
    double commission = UNSET_DOUBLE;
    double minCommission = UNSET_DOUBLE;
    double maxCommission = UNSET_DOUBLE;
    std::string commissionCurrency;
    std::string warningText;
    std::string completedTime;
    std::string completedStatus;
};

struct OrderStatus {
    int64_t orderId = 0;
    std::string status;  // PendingSubmit, PreSubmitted, Submitted, Filled, Cancelled, ...
    Decimal filled = Decimal(0);
    Decimal remaining = Decimal(0);
    double avgFillPrice = 0;
    int64_t permId = 0;
    int64_t parentId = 0;
    double lastFillPrice = 0;
    int clientId = 0;
    std::string whyHeld;
    double mktCapPrice = 0;
    Decimal total() const { return filled + remaining; }
};

struct Execution {
    std::string execId;
    TimePoint time;
    std::string acctNumber;
    std::string exchange;
    std::string side;  // BOT / SLD
    Decimal shares = Decimal(0);
    double price = 0;
    int64_t permId = 0;
    int clientId = 0;
    int64_t orderId = 0;
    int liquidation = 0;
    Decimal cumQty = Decimal(0);
    double avgPrice = 0;
    std::string orderRef;
    std::string evRule;
    double evMultiplier = 0;
    std::string modelCode;
    int lastLiquidity = 0;
    bool pendingPriceRevision = false;
};

struct CommissionReport {
    std::string execId;
    double commission = 0;
    std::string currency;
    double realizedPNL = 0;  // 0 when the broker sends none (opening fills)
    double yield = 0;
    int yieldRedemptionDate = 0;  // yyyymmdd
};

struct Fill {
    Contract contract;
    Execution execution;
    CommissionReport commissionReport;
    TimePoint time;
};

struct TradeLogEntry {
    TimePoint time;
    std::string status;
    std::string message;
    int errorCode = 0;
};

// A live order: the connection keeps its status, fills and log current.
struct Trade {
    Contract contract;
    Order order;
    OrderStatus orderStatus;
    std::vector<Fill> fills;
    std::vector<TradeLogEntry> log;
    std::string advancedError;

    bool isDone() const {
        const auto& s = orderStatus.status;
        return s == "Filled" || s == "Cancelled" || s == "ApiCancelled" || s == "Inactive";
    }
    bool isWaiting() const {
        const auto& s = orderStatus.status;
        return s == "PendingSubmit" || s == "ApiPending" || s == "PreSubmitted";
    }
    bool isWorking() const {
        const auto& s = orderStatus.status;
        return s == "Submitted" || s == "ApiUpdate" || s == "ValidationError";
    }
};

// One historical bar; `date` as the broker sends it ("yyyymmdd" or "yyyymmdd hh:mm:ss zone").
struct BarData {
    std::string date;
    double open = 0;
    double high = 0;
    double low = 0;
    double close = 0;
    double volume = 0;
    double average = 0;
    int barCount = 0;
};

}  // namespace kx::broker
