#pragma once
// The broker client: one connection to IB Gateway, its requests, live state and events.
//
// Everything runs on the executor given at construction (one io_context, one
// thread); no call blocks. Requests are awaitables that fail with
// ConnectionError when not connected or when the connection drops, with
// RequestError when the gateway answers with an error, and with TimeoutError
// past their time limit (the request time-out unless the call gives one; zero
// means no limit). Live objects (tickers, PnL records) are shared pointers the
// client keeps current until they are cancelled or the connection ends.
// Request ids and order ids come from one counter (getReqId()).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "broker/account.hpp"
#include "broker/contract.hpp"
#include "broker/details.hpp"
#include "broker/news.hpp"
#include "broker/order.hpp"
#include "broker/signal.hpp"
#include "broker/ticker.hpp"

namespace kx::broker {

using Millis = std::chrono::milliseconds;

struct ConnectOptions {
    std::string host = "127.0.0.1";
    uint16_t port = 4001;
    int clientId = 0;
    Millis timeout{4000};   // for the whole connect, start-up fetch included
    std::string account;    // account of the account-updates stream; "" = first managed account
    bool readonly = false;  // do not bind the gateway's manual orders (client id 0)
    bool fetchStartup = true;
    // A connection that stays silent this long is asked for the server time; without
    // an answer within `idleAnswer` it is closed as a lost one. Zero: never asked.
    Millis idle{30000};
    Millis idleAnswer{10000};
};

struct ErrorEvent {
    int64_t reqId = -1;
    int errorCode = 0;
    std::string errorString;
    std::string advancedOrderRejectJson;
    std::optional<Contract> contract;  // of the request or subscription with that id
};

// The account summary tags that yield every value the application reads.
extern const char* const ACCOUNT_SUMMARY_TAGS;

// The start of the log message of a trade that ended because it, or an order of
// its chain, never reached the broker.
inline constexpr std::string_view NOT_SENT = "Not sent: ";

// Codes that are notices or warnings: logged, never a request failure.
bool isWarningCode(int code);
// Farm and connectivity notices, logged as status lines.
bool isNoticeCode(int code);

class Client {
  public:
    explicit Client(boost::asio::any_io_executor ex);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Connects, starts the API session, waits for readiness and runs the
    // start-up fetch (positions, open and completed orders, account updates);
    // all within options.timeout. Throws ConnectionError; afterwards not connected.
    boost::asio::awaitable<void> connect(ConnectOptions options);
    // Closes an open connection (the disconnected event fires within the call) and
    // returns the closing text; without an open connection, nothing.
    std::optional<std::string> disconnect();
    bool isConnected() const;

    int serverVersion() const;
    const std::string& connectionTime() const;
    int clientId() const;
    const std::vector<std::string>& managedAccounts() const;
    int64_t getReqId();
    // The id getReqId() would give next; takes nothing.
    int64_t peekReqId() const;
    void setRequestTimeout(Millis timeout);
    Millis requestTimeout() const;

    // One answer per contract in order: no match (empty), the contract
    // completed with the broker's fields (one), or, with `returnAll`, every
    // candidate of an ambiguous contract (several; without it an ambiguous
    // contract answers empty). Bags are returned as given.
    boost::asio::awaitable<std::vector<std::vector<Contract>>> qualifyContracts(
        std::vector<Contract> contracts, bool returnAll = true, std::optional<Millis> timeout = {});
    // Empty for an unknown contract.
    boost::asio::awaitable<std::vector<ContractDetails>> reqContractDetails(
        Contract contract, std::optional<Millis> timeout = {});
    boost::asio::awaitable<std::vector<PriceIncrement>> reqMarketRule(
        int marketRuleId, std::optional<Millis> timeout = {});
    boost::asio::awaitable<std::vector<OptionChain>> reqSecDefOptParams(
        std::string underlyingSymbol, std::string futFopExchange, std::string underlyingSecType,
        int64_t underlyingConId, std::optional<Millis> timeout = {});

    // 1 live, 2 frozen, 3 delayed, 4 delayed frozen.
    void reqMarketDataType(int marketDataType);
    // The live ticker of the contract, subscribed now unless it already is.
    std::shared_ptr<Ticker> reqMktData(const Contract& contract,
                                       const std::string& genericTickList = "",
                                       bool snapshot = false, bool regulatorySnapshot = false);
    // Moves the subscription of `contract`, while it still waits in the send queue,
    // ahead of every other market-data request: an order needs its quote now.
    // `beforeLine` runs before the line that says so (the caller's held lines first).
    void hurryMktData(const Contract& contract, const std::function<void()>& beforeLine = {});
    // Waits until one more market-data request fits in the send queue: a start-up
    // request waits here instead of failing on a full queue. Returns at once
    // without a connection (the request then fails as usual).
    boost::asio::awaitable<void> marketDataRoom();
    // Waits while more than about a second of market-data requests wait to be sent:
    // a restore of many subscriptions paces itself here, so that one asked for
    // meanwhile (by an order, a command) does not queue behind all of it.
    boost::asio::awaitable<void> marketDataTrickle();
    // False when the contract has no subscription.
    bool cancelMktData(const Contract& contract);
    std::shared_ptr<Ticker> ticker(const Contract& contract) const;
    std::vector<std::shared_ptr<Ticker>> tickers() const;

    // Subscribes to the account summary and waits for its first complete set
    // (no time limit unless given); later values arrive as accountSummaryEvent.
    boost::asio::awaitable<std::vector<AccountValue>> reqAccountSummary(
        std::string tags = ACCOUNT_SUMMARY_TAGS, std::string group = "All",
        std::optional<Millis> timeout = Millis(0));
    std::vector<AccountValue> accountSummary(const std::string& account = "") const;
    std::vector<AccountValue> accountValues(const std::string& account = "") const;
    // Items with a non-zero position.
    std::vector<PortfolioItem> portfolio(const std::string& account = "") const;
    std::vector<Position> positions(const std::string& account = "") const;
    // The position in `conId` as positions() lists it (any account when empty: the
    // last listed); null when there is none. Valid until the next position update.
    const Position* position(const std::string& account, int64_t conId) const;
    boost::asio::awaitable<std::vector<Position>> reqPositions(std::optional<Millis> timeout = {});
    // Subscribes to account values and portfolio of `account`; waits for the download to end.
    boost::asio::awaitable<void> reqAccountUpdates(std::string account,
                                                   std::optional<Millis> timeout = {});

    std::shared_ptr<PnL> reqPnL(const std::string& account, const std::string& modelCode = "");
    void cancelPnL(const std::string& account, const std::string& modelCode = "");
    std::shared_ptr<PnLSingle> reqPnLSingle(const std::string& account,
                                            const std::string& modelCode, int64_t conId);
    void cancelPnLSingle(const std::string& account, const std::string& modelCode, int64_t conId);
    std::vector<std::shared_ptr<PnL>> pnl() const;
    std::vector<std::shared_ptr<PnLSingle>> pnlSingle() const;

    void reqNewsBulletins(bool allMessages = true);
    void cancelNewsBulletins();
    const std::vector<NewsBulletin>& newsBulletins() const;

    // The gateway's clock, epoch seconds.
    boost::asio::awaitable<int64_t> reqCurrentTime(std::optional<Millis> timeout = {});
    // The gateway's next valid id (the local counter moves past it).
    boost::asio::awaitable<int64_t> reqIds(int numIds = 0, std::optional<Millis> timeout = {});
    // Sends the same request without waiting; its answer only moves the counter.
    // Throws ConnectionError when not connected.
    void sendReqIds(int numIds = 0);

    // Orders (broker/client_orders.cpp). An order without an orderId gets the
    // next id; placing an order under the id of a live trade modifies it. The
    // trade comes back at once (PendingSubmit) and is kept current. Throws
    // ConnectionError when not connected, OrderDoneError (nothing sent) for the
    // id of a trade that is done. `sent` (which must not throw) runs once the
    // frame is handed to the connection (written then unless pacing holds it)
    // and the trade is recorded, before its log line: what the caller defers
    // until the order is on its way.
    std::shared_ptr<Trade> placeOrder(const Contract& contract, const Order& order,
                                      const std::function<void()>& sent = {});
    // Asks the gateway to cancel; the trade (nullptr when unknown) is marked
    // PendingCancel, or Cancelled when it never reached the gateway. An order
    // without an id (0) is never sent: nullptr.
    std::shared_ptr<Trade> cancelOrder(const Order& order);
    // A preview: the order is sent as an unexecuted what-if copy under a new
    // id. Answers the order state with margins and commissions, nothing on a
    // broker error; throws TimeoutError past the limit.
    boost::asio::awaitable<std::optional<OrderState>> whatIfOrder(
        Contract contract, Order order, std::optional<Millis> timeout = {});
    std::vector<std::shared_ptr<Trade>> trades() const;
    // Trades of every client the gateway reported that are not filled or
    // cancelled: the working and waiting ones, and the "Inactive" ones, which
    // the broker may still work (isDone() counts those as done); never one the
    // broker listed among its completed orders.
    std::vector<std::shared_ptr<Trade>> openTrades() const;
    std::vector<Fill> fills() const;
    std::vector<Execution> executions() const;
    // Whether the connection holds a fill with this execution id.
    bool knowsExecution(const std::string& execId) const;
    // Executions of the filter (all of them by default) with their commission
    // reports; fills missing from their trades are added to them.
    boost::asio::awaitable<std::vector<Fill>> reqExecutions(ExecutionFilter filter = {},
                                                            std::optional<Millis> timeout = {});
    // Bars of a contract; empty on a broker error, and when the time limit
    // passes (the request is then cancelled).
    boost::asio::awaitable<std::vector<BarData>> reqHistoricalData(
        Contract contract, std::string endDateTime, std::string durationStr,
        std::string barSizeSetting, std::string whatToShow = "TRADES", bool useRTH = false,
        int formatDate = 1, std::optional<Millis> timeout = {});
    // The contract's ticker with its depth books (domBids, domAsks) kept current.
    std::shared_ptr<Ticker> reqMktDepth(const Contract& contract, int numRows = 55,
                                        bool isSmartDepth = true);
    bool cancelMktDepth(const Contract& contract, bool isSmartDepth = true);

    Signal<const Trade&> openOrderEvent;
    Signal<const Trade&> orderStatusEvent;
    Signal<const Trade&> cancelOrderEvent;  // raised when this client asks for a cancel
    Signal<const Trade&, const Fill&> execDetailsEvent;
    // For every commission report of a known execution; one of an order this
    // connection does not hold comes with a trade made from its fill.
    Signal<const Trade&, const Fill&, const CommissionReport&> commissionReportEvent;

    Signal<> connectedEvent;
    Signal<const std::string&> disconnectedEvent;  // the closing text
    Signal<const ErrorEvent&> errorEvent;
    Signal<const AccountValue&> accountValueEvent;
    Signal<const AccountValue&> accountSummaryEvent;
    Signal<const PortfolioItem&> updatePortfolioEvent;
    Signal<const Position&> positionEvent;
    Signal<const PnL&> pnlEvent;
    Signal<const PnLSingle&> pnlSingleEvent;
    Signal<const NewsBulletin&> newsBulletinEvent;
    Signal<const Ticker&, const NewsTick&> tickNewsEvent;
    // After the socket's reads, with the tickers they changed: a few an event, those
    // of the latest reads first (in events of their own), each listed once until
    // its event.
    Signal<const std::vector<std::shared_ptr<Ticker>>&> pendingTickersEvent;

    // Replay entry points (benchmarks, tools): handle one payload as the read
    // loop does, and end a batch of them (one event with every changed ticker).
    void feed(std::string_view payload);
    void endBatch();
    // As the read loop ends one: an event for at most `most` of the changed
    // tickers; true when some are left for the next call.
    bool endBatch(size_t most);
    // Registers a market data subscription under `reqId` without sending anything.
    std::shared_ptr<Ticker> replayTicker(int64_t reqId, const Contract& contract);

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace kx::broker
