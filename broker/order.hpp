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
#include "broker/signal.hpp"
#include "broker/ticker.hpp"
#include "broker/unset.hpp"
#include "util/decimal.hpp"

namespace kx::broker {

using util::Decimal;

// A condition of a conditional order, as the broker sends it: `type` (1 price,
// 3 time, 4 margin, 5 execution, 6 volume, 7 percent change), the conjunction
// ("a" and, "o" or) and the type's fields as texts, in wire order.
struct OrderCondition {
    int type = 0;
    std::string conjunction = "a";
    std::vector<std::string> fields;
    bool operator==(const OrderCondition&) const = default;
};

// Number of fields after the conjunction for a condition type; -1 when unknown.
inline int conditionFieldCount(int type) {
    switch (type) {
        case 1:
            return 5;  // isMore, price, conId, exchange, triggerMethod
        case 3:        // isMore, time
        case 4:
            return 2;  // isMore, percent
        case 5:
            return 3;  // secType, exchange, symbol
        case 6:        // isMore, volume, conId, exchange
        case 7:
            return 4;  // isMore, percent, conId, exchange
        default:
            return -1;
    }
}

struct SoftDollarTier {
    std::string name;
    std::string value;
    std::string displayName;
    bool operator==(const SoftDollarTier&) const = default;
};

// Every field of the broker's order record. The fields order builders and
// callers set come first; the rest are carried as the gateway reports them.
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

    // Carried as the gateway reports them.
    int origin = 0;  // 0 customer, 1 firm
    double discretionaryAmt = 0;
    std::string faGroup;
    std::string faMethod;
    std::string faPercentage;
    int shortSaleSlot = 0;
    std::string designatedLocation;
    int exemptCode = -1;
    std::string settlingFirm;
    int minQty = UNSET_INTEGER;
    double percentOffset = UNSET_DOUBLE;
    int auctionStrategy = 0;
    double startingPrice = UNSET_DOUBLE;
    double stockRefPrice = UNSET_DOUBLE;
    double delta = UNSET_DOUBLE;
    double stockRangeLower = UNSET_DOUBLE;
    double stockRangeUpper = UNSET_DOUBLE;
    bool blockOrder = false;
    bool sweepToFill = false;
    bool overridePercentageConstraints = false;
    // Delta-neutral leg; sent only with a deltaNeutralOrderType.
    int64_t deltaNeutralConId = 0;
    std::string deltaNeutralSettlingFirm;
    std::string deltaNeutralClearingAccount;
    std::string deltaNeutralClearingIntent;
    std::string deltaNeutralOpenClose;
    bool deltaNeutralShortSale = false;
    int deltaNeutralShortSaleSlot = 0;
    std::string deltaNeutralDesignatedLocation;
    bool continuousUpdate = false;
    int referencePriceType = UNSET_INTEGER;
    double basisPoints = UNSET_DOUBLE;
    int basisPointsType = UNSET_INTEGER;
    int scaleInitLevelSize = UNSET_INTEGER;
    int scaleSubsLevelSize = UNSET_INTEGER;
    double scalePriceIncrement = UNSET_DOUBLE;
    double scalePriceAdjustValue = UNSET_DOUBLE;
    int scalePriceAdjustInterval = UNSET_INTEGER;
    double scaleProfitOffset = UNSET_DOUBLE;
    bool scaleAutoReset = false;
    int scaleInitPosition = UNSET_INTEGER;
    int scaleInitFillQty = UNSET_INTEGER;
    bool scaleRandomPercent = false;
    std::string scaleTable;
    std::string activeStartTime;
    std::string activeStopTime;
    std::string hedgeType;
    std::string hedgeParam;
    bool optOutSmartRouting = false;
    std::string clearingAccount;
    std::string algoId;
    std::string orderMiscOptions;  // tag=value;... as one text
    bool solicited = false;
    bool randomizeSize = false;
    bool randomizePrice = false;
    // PEG BENCH orders.
    int64_t referenceContractId = 0;
    bool isPeggedChangeAmountDecrease = false;
    double peggedChangeAmount = 0;
    double referenceChangeAmount = 0;
    std::string referenceExchangeId;
    std::vector<OrderCondition> conditions;
    bool conditionsIgnoreRth = false;
    bool conditionsCancelOrder = false;
    double adjustedStopPrice = UNSET_DOUBLE;
    double adjustedStopLimitPrice = UNSET_DOUBLE;
    double adjustedTrailingAmount = UNSET_DOUBLE;
    int adjustableTrailingUnit = 0;
    std::string extOperator;
    SoftDollarTier softDollarTier;
    std::string mifid2DecisionMaker;
    std::string mifid2DecisionAlgo;
    std::string mifid2ExecutionTrader;
    std::string mifid2ExecutionAlgo;
    bool isOmsContainer = false;
    bool discretionaryUpToLimitPrice = false;
    int duration = UNSET_INTEGER;
    bool autoCancelParent = false;
    std::string advancedErrorOverride;
    std::string manualOrderTime;
    int minTradeQty = UNSET_INTEGER;
    int minCompeteSize = UNSET_INTEGER;
    double competeAgainstBestOffset = UNSET_DOUBLE;  // +infinity = up to mid
    double midOffsetAtWhole = UNSET_DOUBLE;
    double midOffsetAtHalf = UNSET_DOUBLE;
    std::string bondAccruedInterest;
    // Completed orders only.
    std::string autoCancelDate;
    Decimal filledQuantity = Decimal::nan();
    int64_t refFuturesConId = 0;
    std::string shareholder;
    bool imbalanceOnly = false;
    bool routeMarketableToBbo = false;
    int64_t parentPermId = 0;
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

// Which executions REQ_EXECUTIONS asks for; the empty filter means all of them.
struct ExecutionFilter {
    int clientId = 0;
    std::string acctCode;
    std::string time;  // "yyyymmdd hh:mm:ss": executions after it
    std::string symbol;
    std::string secType;
    std::string exchange;
    std::string side;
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

// A signal that copies without its listeners (live records carry one each).
template <class... Args>
struct FreshSignal : Signal<Args...> {
    FreshSignal() = default;
    FreshSignal(const FreshSignal&) : Signal<Args...>() {}
    FreshSignal& operator=(const FreshSignal&) { return *this; }
};

// A live order: the connection keeps its status, fills and log current and
// raises `statusEvent` after each change of its status or fills.
struct Trade {
    Contract contract;
    Order order;
    OrderStatus orderStatus;
    std::vector<Fill> fills;
    std::vector<TradeLogEntry> log;
    std::string advancedError;
    FreshSignal<const Trade&> statusEvent;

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
