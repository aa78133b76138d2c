#pragma once
// The application record: the one object of the running service that owns the broker
// connection and the live state; every command receives it as its state.
//
// Everything runs on the executor given (the service's event loop); without one the
// record runs on a private loop of its own that nothing runs (tests that never await
// it). Only the service's record (Args::service) sets up the run logs and connects.
//
// This header names the types of the record's members and methods without defining
// them: a caller includes the headers of the members it uses (app/record/quotes.hpp
// for the quote list, app/record/connection.hpp for `ib`, app/placement/options.hpp
// for placement, ...).

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "app/core/localvars.hpp"
#include "app/instruments/instruments.hpp"
#include "app/placement/closing.hpp"
#include "app/placement/orderchanges.hpp"
#include "app/record/record_core.hpp"
#include "broker/signal.hpp"
#include "trading/cal.hpp"
#include "trading/ifthen_runtime_wrappers.hpp"
#include "trading/ifthen_value.hpp"
#include "util/bgtask.hpp"
#include "util/dispatch.hpp"
#include "util/numeric.hpp"
#include "util/ordered_map.hpp"

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace kx::broker {
struct AccountValue;
struct CommissionReport;
struct Fill;
struct NewsBulletin;
struct NewsTick;
struct Order;
struct PnL;
struct PnLSingle;
struct PortfolioItem;
struct Position;
struct Ticker;
struct Trade;
}  // namespace kx::broker

namespace kx::trading {
class IfThenRuntime;
class OLang;
class OrderLang;
class OrderMgr;
struct OrderIntent;
struct OrderRequest;
namespace templates {
class IfThenMultiTemplateManager;
}  // namespace templates
}  // namespace kx::trading

namespace kx::util {
class DiskCache;
}  // namespace kx::util

namespace kx::app {

namespace core {
class ToolbarStyle;
}  // namespace core
namespace placement {
class ContractCacheLookup;
class HeldLines;
struct HeldContract;
struct OrderConfig;
struct PlaceOptions;
struct Placement;
}  // namespace placement
namespace quote {
class ITicker;
}  // namespace quote
namespace watchlist {
class BottomToolbar;
class MarketCal;
class QuoteWatch;
}  // namespace watchlist
class AlgoBinder;
class Calculator;
class DuplicateMessageHandler;
class IInstrumentDatabase;
class IPosition;
class LineRunner;
class PaperLog;
class RecordCalculatorSource;
class RecordInstrumentState;
class RecordQuotePorts;
class TerminalPrompts;
class TonvikClient;
struct CB;
struct CompleteTradeNotification;
struct FullOrderPlacementRecord;
struct IInstrument;
struct LogSession;
struct PriceOrQuantity;
struct Q;
struct RetentionBound;

class AppRecord : public util::OpState {
  public:
    // The construction arguments, given by name (designated initializers).
    struct Args {
        std::string accountId;
        double toolbarUpdateInterval = 2.22;
        std::string host = "127.0.0.1";
        int port = 4001;
        std::optional<int> clientId = std::nullopt;  // default: KESTRELIX_IBKR_CLIENT_ID, else 0
        // the command table, handed over by start-up; default: a table without commands
        std::shared_ptr<core::CommandTable> dispatch = nullptr;
        // the event loop everything runs on (the service's one loop)
        boost::asio::any_io_executor executor = {};
        // default: KESTRELIX_CLIENT_NAME, else ""
        std::optional<std::string> customName = std::nullopt;
        // The service's own record: run logs set up at construction, and prepare()
        // connects to the broker. Without it prepare() returns at once.
        bool service = false;
        // Open the disk caches, the position book and the instrument database
        // (they need KESTRELIX_DATA_DIR). Default: only the service's record.
        std::optional<bool> stores = std::nullopt;
    };
    using TaskPtr = std::shared_ptr<util::BGTask>;
    // Reads one live value of a quote, its position or the bar feed at each call.
    using PredicateReader = std::function<trading::Value()>;
    // One terminal question of qask(); an empty entry is skipped.
    using Question = std::optional<std::variant<Q, CB>>;
    // A text or selection answer, or the ticked values of a checkbox list (CB::Answer).
    using Answer = std::variant<std::vector<std::string>, std::string>;
    using Answers = util::OrderedMap<std::string, Answer>;

    explicit AppRecord(Args args);
    ~AppRecord() override;
    AppRecord(const AppRecord&) = delete;
    AppRecord& operator=(const AppRecord&) = delete;

  private:
    std::unique_ptr<boost::asio::io_context> ownLoop_;  // when no executor is given
    boost::asio::any_io_executor executor_;

  public:
    std::string accountId;
    double toolbarUpdateInterval;
    std::string host;  // broker host
    int port;          // broker port
    int clientId;
    std::string customName;
    std::optional<bool> isSandbox;
    std::shared_ptr<core::CommandTable> dispatch;
    // The predicate store; the quote update handler checks it on every update, and
    // the restore after every connect binds every stored predicate to live data again.
    std::shared_ptr<trading::IfThenRuntime> ifthenRuntime;

  private:
    // The members below of the record's own types live here, built in the order
    // they are named, and each is reached by a reference of its name.
    struct Parts;
    std::unique_ptr<Parts> parts_;

  public:
    BrokerConnection& ib;
    util::BGTasks& tasks;        // "vexo client <id> internal": the service's background work
    util::BGTasks& scheduler;    // "vexo client <id> scheduler": command lines run later
    core::LocalVars& localvars;  // starts with exchange=SMART
    DuplicateMessageHandler& duplicateMessageHandler;
    core::ToolbarStyle& toolbarStyle;  // the bottom toolbar's colours (updateToolbarStyle)
    std::optional<LogSession>& logSession;
    // The predicate templates, loading their instances into ifthenRuntime (the auto command).
    trading::templates::IfThenMultiTemplateManager& ifthenTemplates;
    // conIdCache's contracts by conId, for readers that take a ContractLookup.
    placement::ContractCacheLookup& conIdLookup;
    // The live quote list (`quotes.quoteState` is the one quote state), the market
    // calendar of the toolbar, and the bottom toolbar over both (app/record/quotes.hpp).
    watchlist::MarketCal& marketCal;
    watchlist::QuoteWatch& quotes;
    watchlist::BottomToolbar& toolbar;
    trading::OLang& ol;               // the buy language: symbols and spreads
    trading::OrderLang& requestlang;  // the order language: purchase requests
    // Market depth subscriptions of the depth command.
    std::unordered_map<broker::Contract, std::shared_ptr<broker::Ticker>>& depthState;
    // Paper trading logs by symbol; indexing a new symbol stores a new, empty log.
    std::map<std::string, PaperLog>& paperLog;
    // Whole-order completion notices; indexing a new contract stores a new notice.
    std::unordered_map<broker::Contract, CompleteTradeNotification>& fillers;
    // The calculator over this record.
    RecordCalculatorSource& calcSource;
    Calculator& calc;
    // The instrument database's view of this record.
    RecordInstrumentState& instrumentState;
    // The bar-feed client, made by the first algobinderStart() and kept.
    std::optional<AlgoBinder>& algobinder;

    int64_t updates = 0;
    int64_t updatesReconnect = 0;
    // account summary tag -> value, in the order the tags first arrived
    util::OrderedMap<std::string, std::string> summary;
    std::map<int64_t, std::shared_ptr<broker::PnLSingle>> pnlSingle;
    bool exiting = false;
    std::unique_ptr<TonvikClient> speak;
    bool connected = false;
    bool loadingCommissions = false;
    AppRecord* opstate = nullptr;  // the state handed to every command: this record
    bool service = false;
    // Disk caches under KESTRELIX_DATA_DIR and the position book in the working
    // directory; opened by the service's record only (tests build records without them).
    std::unique_ptr<util::DiskCache> cache;       // "cache-multipurpose": saved keys
    std::unique_ptr<util::DiskCache> conIdCache;  // "cache-contracts": qualified contracts
    std::unique_ptr<trading::OrderMgr> ordermgr;  // "Executed Positions"
    // "Simulated Positions": the simulate command's fills, kept apart from the real
    // book; opened beside it at the first simulated fill.
    std::unique_ptr<trading::OrderMgr> simulatedOrdermgr;

    // Account value name -> value: the 22 of LIVE_ACCOUNT_STATUS first (0.0 each),
    // further names after them in order of first arrival.
    util::OrderedMap<std::string, double> accountStatus;
    // Positions by contract id of each traded contract; a spread's legs share one.
    std::map<int64_t, std::shared_ptr<IPosition>> iposition;
    // The instrument database (with the stores only).
    std::unique_ptr<IInstrumentDatabase> idb;
    // The task of the bar feed's receive loop (algobinderStart).
    TaskPtr algobindertask;
    // The terminal questions of qask(); default: the process's standard input and output.
    std::unique_ptr<TerminalPrompts> prompts;

    // Limits of the start-up wait for the account summary and of the broker requests.
    std::chrono::milliseconds accountSummaryTimeout{15000};
    std::chrono::milliseconds reconnectPause{3000};
    // How a reconnect that ends for good ends the service (default: the exit
    // request leaves the event loop).
    std::function<void(int status)> onFatal;
    // Called after each connect attempt that failed (the loop then retries).
    std::function<void()> onConnectFailed;

    // The contract cache by contract id (the watch list's lookup).
    const ContractLookup& contractLookup() const;
    // The event loop everything of the record runs on.
    boost::asio::any_io_executor executor() const { return executor_; }

    // "undecided", "paper" or "live".
    std::string levelName() const;

    // The toolbar colours from a scheme name ("default", "solar1") or a style
    // text. Throws core::ToolbarStyleError for a value that is not a text or a
    // text the notation cannot read; the style is unchanged then.
    void updateToolbarStyle(const util::json& val);
    // Trading days left in the month (sessions of 6 hours or more) and in the
    // year, from the reference day, minus one.
    long long dim();
    long long diy();
    // Market-open times of the sessions in the `days` calendar days from the reference day.
    std::vector<trading::Instant> tradingDays(int days);
    // Starts the bar feed's receive loop as the task "Algo Binder Data Receiver";
    // false (nothing done) while a task is recorded.
    bool algobinderStart();
    // Stops the recorded receive-loop task; false when none is recorded.
    bool algobinderStop();

    // Predicate data (app/record/predicate_readers.cpp, predicate_setup.cpp; the
    // functions a predicate calls are in app/record/predicate_functions.hpp).
    //
    // The reader of `field` (any letter case) of the live quote `iticker`: quote,
    // ticker, indicator, position, greek and moving-average fields, or a dotted
    // bar-feed path (which starts the feed when it has no task). `timeframe` is the
    // period in seconds (0 for none). No reader (warning logged) for an unknown
    // name; throws util::Error when the reader cannot be made. A read throws
    // trading::IfThenAssertion when its data do not exist; missing prices read as none.
    std::optional<PredicateReader> dataExtractorForTicker(
        const std::shared_ptr<quote::ITicker>& iticker, const std::string& field,
        int64_t timeframe);
    // Binds a stored predicate, tree or peer group to live data: quotes added for
    // its symbols, symbols rewritten to quote keys, readers and functions bound.
    // Never activates anything. Throws at the first failure, with what was bound
    // before it left bound.
    boost::asio::awaitable<void> predicateSetup(trading::CheckableRuntimeP prepredicate);

    // The interactive run: start-up, a spoken greeting, then the prompt loop,
    // started again after an error, until the record is exiting.
    boost::asio::awaitable<void> runall();
    // The prompt loop over bottomToolbar and toolbarStyle; returns at end of input.
    boost::asio::awaitable<void> dorepl();
    // Asks the questions in order, each with the bottom toolbar; the answers by
    // question name, or nullopt as soon as one question gets no answer.
    boost::asio::awaitable<std::optional<Answers>> qask(std::vector<Question> terms);
    // Where qask() asks from now on (a terminal other than the process's own).
    void usePrompts(std::unique_ptr<TerminalPrompts> terminal);

    // Start-up hook, awaited before prepare(); does nothing.
    boost::asio::awaitable<void> setup();
    // Subscribes the broker events and connects, retrying every reconnectPause;
    // returns after the first complete connect sequence.
    boost::asio::awaitable<void> prepare();
    // Marks the record as exiting and disconnects from the broker.
    void stop();
    // Clears an earlier stop and starts the reconnect loop unless connected or
    // already reconnecting; false when neither was needed.
    bool resumeConnecting();
    // One connect sequence, retried until it completes.
    boost::asio::awaitable<void> reconnect();
    // The quote list restore after a connect.
    boost::asio::awaitable<void> requestMarketData();

    // Starts a named background task in `tasks` and returns it; without a schedule of
    // the caller's, it runs once, at once, on US/Eastern time.
    TaskPtr task_create(std::string name, util::BGTask::Job job, util::BGTask::Options opts = {});
    bool task_stop(util::BGTask& task);
    bool task_stop_id(const std::string& taskId);
    void task_report() const;

    // The line runner over the record's dispatcher and variables.
    boost::asio::awaitable<void> buildAndRun(std::string text1);
    const LineRunner& lineRunner() const;

    void updateGlobalStateVariable(const std::string& key, const std::optional<std::string>& val);

    // Broker event handlers (events*.cpp); subscribeEvents() binds them all.
    void subscribeEvents();
    void errorHandler(int64_t reqId, int errorCode, const std::string& errorString,
                      const std::optional<broker::Contract>& contract);
    // A portfolio update of a contract with a position record feeds that record.
    void updatePositionRecords(const broker::PortfolioItem& item);
    // Builds a position in `contract` in steps (automation.cpp): a first lot of
    // 2 (AF), then predicates that buy the next slice (at most 5 % of the goal)
    // when the midpoint moves `downTick` below or `upTick` above the last fill,
    // each after the previous order completed; then one exit predicate from the
    // request's brackets. Acts only through command lines run by buildAndRun.
    // Throws AssertionError without a quantity, or when a slice has no last fill.
    boost::asio::awaitable<void> positionActiveLifecycleDoctrine(
        broker::Contract contract, trading::OrderIntent target,
        util::Decimal upTick = util::Decimal("0.25"), util::Decimal downTick = util::Decimal("0.25"));
    // An order status change: logged (not while connecting); a whole fill sets
    // the contract's completion notice in `fillers`.
    void updateOrder(const broker::Trade& trade);
    void cancelHandler(const broker::Trade& trade);
    void updateSummary(const broker::AccountValue& v);
    void updatePNL(const broker::PnL& v);
    // "RealizedPnL%", "UnrealizedPnL%" and "TotalPnL%", each profit over the
    // account value without it; unchanged while a divisor is zero.
    void updateURPLPercentages();
    void updatePNLSingle(const broker::PnLSingle& v);
    void newsBHandler(const broker::NewsBulletin& news);
    void newsTHandler(const broker::NewsTick& news);
    void positionEventHandler(const broker::Position&) {}
    // Execution details: makes sure iposition holds the executed instrument (or
    // every leg of a spread).
    void orderExecuteHandler(const broker::Trade& trade, const broker::Fill& fill);
    // A commission report: announces, logs and records one fill in the position
    // book, exactly once per execution id. History replayed by the broker
    // (during loadExecutions, or late, for executions this run never saw live)
    // is only logged.
    void commissionHandler(const broker::Trade& trade, const broker::Fill& fill,
                           const broker::CommissionReport& report);
    // A made-up fill (the simulate command): announced and logged as simulated and
    // booked in simulatedOrdermgr, never in the real position book. Throws for a
    // side other than BOT or SLD and for what the book refuses.
    void simulatedCommissionHandler(const broker::Trade& trade, const broker::Fill& fill);
    // Category "commission" with a FillReport records it in the position book;
    // "commission" with anything else throws util::Error; other categories do nothing.
    void updateAgentAccountStatus(const std::string& category, const std::any& update);
    // Asks the broker for the whole execution history (at most executionsTimeout);
    // never throws; loadingCommissions is true while it runs. Then books every
    // execution of the history the position book does not hold (fills made while
    // the service was down or disconnected) and logs how many it recovered.
    boost::asio::awaitable<void> loadExecutions();
    // Books the broker client's fills the position book has not booked, in time
    // order, in batches of MISSED_FILLS_BATCH committed together, giving the
    // event loop back between batches; their count.
    boost::asio::awaitable<size_t> bookMissedExecutions();
    static constexpr size_t MISSED_FILLS_BATCH = 200;
    std::chrono::milliseconds executionsTimeout{7000};
    // A batch of changed tickers: each live quote updated, then its predicates
    // checked; fired command lines start as background tasks. Never throws.
    void tickersUpdate(const std::vector<std::shared_ptr<broker::Ticker>>& tickr);
    bool quoteDump;  // KESTRELIX_DUMP_QUOTES: append every batch
    // KESTRELIX_DUMP_KEEP_MB and _DAYS: the older dumps kept, bounded on each new
    // day's file (quoteDumpBounded, the last one bounded for).
    RetentionBound& quoteDumpKept;
    std::string quoteDumpBounded;

    // One result per contract in order, through the contract cache (conIdCache)
    // and the broker: the qualified contract, a Bag as given, or empty for a
    // contract nothing resolved (logged). `overwrite` asks the broker again and
    // rewrites the cache. Fails when the broker's answers time out (logged).
    boost::asio::awaitable<std::vector<std::optional<broker::Contract>>> qualify(
        std::vector<broker::Contract> contracts, bool overwrite = false);
    // The contract cache's entry for a conId (no broker request); empty when the
    // record has no cache or the entry is absent, expired or unreadable.
    std::optional<broker::Contract> cachedContract(int64_t conId) const;
    // The watch list's operations (see app/watchlist/quotewatch.hpp): subscribes a
    // qualified contract (an empty exchange becomes "SMART") and returns its quote key.
    QuoteKey addQuoteFromContract(broker::Contract& contract);
    bool quoteExists(const broker::Contract& contract) const;
    // The rows (watchlist::QuoteRow) in toolbar order; replaces quotes.quotesPositional.
    const std::vector<std::pair<QuoteKey, std::shared_ptr<quote::ITicker>>>& quoteStateSorted();
    void complyITickersSharedState();
    boost::asio::awaitable<std::vector<broker::Contract>> addQuotes(
        std::vector<std::string> symbols, std::vector<std::string>* unresolved = nullptr);
    boost::asio::awaitable<std::pair<std::optional<std::string>, std::optional<broker::Contract>>>
    positionalQuoteRepopulate(std::string sym, std::string exchange = "SMART");
    std::optional<std::pair<std::optional<std::string>, std::optional<broker::Contract>>>
    positionalQuoteNow(const std::string& sym, const std::string& exchange = "SMART");
    std::string scanStringReplacePositionsWithSymbols(const std::string& query);
    // One render of the prompt's bottom toolbar; counts it in updates and
    // updatesReconnect. Never throws ("No data yet..." on failure).
    std::string bottomToolbar();

    // Spread contracts (spreads.cpp).
    // A request's contract: a Bag for a spread (bagForSpread), else the qualified
    // contract of its one leg; empty for no legs or a leg the broker does not know.
    // Passes on contractForName's errors for a leg text it cannot read.
    boost::asio::awaitable<std::optional<broker::Contract>> contractForOrderRequest(
        trading::OrderRequest oreq);
    // A Bag of the qualified legs (options first by descending conId, then the
    // others by ascending conId), symbol the sorted underlyings, on the last
    // leg's exchange when guaranteed, else "SMART"; empty (logged) when a leg
    // does not qualify. A one-leg request gives that leg's answer as it comes.
    boost::asio::awaitable<std::optional<broker::Contract>> bagForSpread(
        trading::OrderRequest oreq);
    // Filled by the broker as a whole: one security type among the legs, or
    // several with both options and stock.
    boost::asio::awaitable<bool> isGuaranteedSpread(broker::Contract bag);
    // Tags every given order not guaranteed when `contract` is a Bag that is not
    // guaranteed; null orders are skipped. Changes the orders in place.
    boost::asio::awaitable<void> addNonGuaranteeTagsIfRequired(
        broker::Contract contract, std::vector<broker::Order*> reqorders);
    // The contract to send `order` with: a Bag's copy with its legs options
    // first for a buy and in the exact reverse for a sell; anything else as given.
    boost::asio::awaitable<broker::Contract> contractForOrderSide(broker::Order order,
                                                                  broker::Contract contract);

    // Holdings and sizing from live state (holdings.cpp); no requests.
    // Whole units `amount` buys at `limitPrice` (8 decimals for crypto); 0
    // (logged) when nothing can be bought. Throws for a zero price.
    double quantityForAmount(const broker::Contract& contract, util::DecimalView amount,
                             util::DecimalView limitPrice);
    // The contract's multiplier (1 when it has none); a Bag's from its first
    // leg in the contract cache (an error when the cache lacks it).
    double multiplier(const broker::Contract& contract) const;
    // The account's positions by conId.
    std::map<int64_t, broker::Position> positionsDB() const;
    // Sum of the legs' (or the contract's) average costs; 0 when one is not held.
    double averagePriceForContract(const broker::Contract& contract) const;
    // The signed held quantity; 0 when not held.
    double quantityForContract(const broker::Contract& contract) const;
    // The text notation, spread legs named from the contract cache.
    std::string nameForContract(const broker::Contract& contract) const;
    // The working orders that would close `positionSize` of the contract: same
    // localSymbol, closing side, a price to close at, not Inactive.
    std::vector<std::shared_ptr<broker::Trade>> closingTrades(const broker::Contract& contract,
                                                              double positionSize) const;
    // The prices of closingTrades(): one price when it is one order of the whole
    // size, else (remaining, price) pairs by absolute price.
    placement::ClosingPrices orderPriceForContract(const broker::Contract& contract,
                                                   double positionSize) const;
    // The open bag orders on exactly these legs, in either direction.
    placement::SpreadClosingPrices orderPriceForSpread(
        const std::vector<broker::Contract>& contracts, double positionSize) const;
    // Quote references and held positions (quote.cpp); no requests.
    // Row N of the quote list as it is sorted now (quotes.quoteResolve).
    std::pair<std::optional<std::string>, std::optional<broker::Contract>> quoteResolve(
        const std::string& lookup);
    // The name and contract of the quote row `ref` names; a reference past the
    // list, or none (":x"), throws util::InputError "No quote row for <ref>".
    std::pair<std::string, broker::Contract> quoteRowOf(const std::string& ref);
    // Held portfolio items whose local symbol (blanks removed) matches the shell
    // wildcard `sym` ("/" removed), each with the quantity to act on: the whole
    // position, or |qty| with the position's sign when that is less.
    std::vector<placement::HeldContract> contractsForPosition(
        const std::string& sym, std::optional<double> qty = std::nullopt) const;

    // Option expirations and strikes (expirations.cpp): from the
    // options-data service for a stock's options when TRADIER_KEY is set and
    // it lists any, else from the broker's contract details for each of
    // `fetchDates` (days or months; required then), one request at a time
    // within 180 seconds each. Sets `contract`'s lastTradeDateOrContractMonth
    // to each date in turn; it must stay alive until the call returns. The
    // answer is a TradierExpirations: (date, strikes) by date.
    boost::asio::awaitable<std::vector<std::pair<std::string, std::vector<double>>>>
    fetchContractExpirations(broker::Contract& contract,
                             std::optional<std::vector<std::string>> fetchDates = std::nullopt);
    // Subscribes a qualified contract and returns its quote key.
    std::string addQuoteFromContract(const broker::Contract& contract);
    // True when `name` is a registered command.
    bool hasCommand(const std::string& name) const;

    // Tick-grid compliance and the current quote (comply.cpp). The comply calls
    // answer the instrument database's price on the grid (none when the
    // instrument cannot be found, or the record has no database) and pass its
    // errors on; decimals() never waits: 2 while the instrument is unknown (a
    // background fetch starts) and for a one-decimal grid.
    boost::asio::awaitable<std::optional<util::Decimal>> comply(broker::Contract contract,
                                                                util::Decimal price,
                                                                util::ROUND direction);
    boost::asio::awaitable<std::optional<util::Decimal>> complyNear(broker::Contract contract,
                                                                    util::Decimal price);
    boost::asio::awaitable<std::optional<util::Decimal>> complyUp(broker::Contract contract,
                                                                  util::Decimal price);
    boost::asio::awaitable<std::optional<util::Decimal>> complyDown(broker::Contract contract,
                                                                    util::Decimal price);
    // The smallest grid price at or above 0.00001: the lowest band's increment.
    boost::asio::awaitable<std::optional<util::Decimal>> tickIncrement(broker::Contract contract);
    // comply()'s answer when it needs no wait (the instrument is known); else nullopt.
    std::optional<util::Decimal> complyNow(const broker::Contract& contract,
                                           const util::Decimal& price, util::ROUND direction) const;
    int decimals(const broker::Contract& contract);
    // (bid, ask) of the live quote under `sym`; (last, last) without either,
    // (none, none) without a last price too. Throws AssertionError for a key not
    // in the quote state, and (with `show`) for a quote with a bid and no ask.
    // With `show` and a bid or an ask it logs one line describing the quote.
    // The line names `caller` as its source.
    std::pair<std::optional<double>, std::optional<double>> currentQuote(
        const QuoteKey& sym, bool show = true,
        std::source_location caller = std::source_location::current());
    // currentQuote(sym, true) with its line held in `held` until it is released.
    std::pair<std::optional<double>, std::optional<double>> currentQuote(
        const QuoteKey& sym, placement::HeldLines& held,
        std::source_location caller = std::source_location::current());

    // Order placement (place*.cpp, preview.cpp, bracket.cpp);
    // the option types are in app/placement/options.hpp.
    //
    // The what-if preview report: the keys contract, order, status, margin,
    // leverage, commission, spread and funds, in that order.
    using PreviewReport = nlohmann::ordered_json;
    // What a placement gives: nothing (refused, logged), the placed entry with its
    // exits, or with `preview` the report (nothing when the preview failed).
    using PlacementResult = std::variant<std::monostate, FullOrderPlacementRecord, PreviewReport>;
    // One order of a preview, by its name ("TRADE", "PROFIT", "LOSS", "STEP 0", ...).
    using NamedOrder = std::pair<std::string, broker::Order*>;
    // Places (or previews) an order of `orderType` for a qualified contract (a
    // Bag for a spread): `qty` in units or money, `limit` none to price from the
    // live quote; `opts` the preview flag, bracket exits, order settings and
    // ladder. Writes the contract's exchange (requested exchange, PEG MID
    // routing); `contract` must stay alive until the call returns.
    boost::asio::awaitable<PlacementResult> placeOrderForContract(
        std::string sym, bool isLong, broker::Contract& contract, PriceOrQuantity qty,
        std::optional<util::Decimal> limit, std::string orderType, placement::PlaceOptions opts);
    boost::asio::awaitable<PlacementResult> placeOrderForContract(
        std::string sym, bool isLong, broker::Contract& contract, PriceOrQuantity qty,
        std::optional<util::Decimal> limit, std::string orderType);
    // The exits of `order` (profit, loss: each absent without its limit), built
    // with `sideClose` for `qty`, linked to `order` as their parent; the parent gets
    // an id when it has none and transmits no more; only the last exit transmits.
    // Throws util::Error when an exit cannot be built (unknown order type, a loss
    // limit without a stop price).
    std::pair<std::optional<broker::Order>, std::optional<broker::Order>> createBracketAttachParent(
        broker::Order& order, const std::string& sideClose, const util::Decimal& qty,
        std::optional<util::Decimal> profitLimit, std::optional<util::Decimal> lossLimit,
        std::optional<util::Decimal> lossStopPrice, bool outsideRth, const std::string& tif,
        const std::string& orderTypeProfit, const std::string& orderTypeLoss,
        const placement::OrderConfig* config = nullptr);
    // Sends every order as a what-if request (2 seconds for all together) and
    // builds the report on the last one, the entry. Changes the orders (parentId,
    // transmit, signs of credits, spread tags); they must not be placed afterwards.
    // Nothing when the requests fail, an answer is empty or equity is missing.
    boost::asio::awaitable<std::optional<PreviewReport>> generatePreviewReport(
        const broker::Contract& contract, std::optional<double> bid, std::optional<double> ask,
        std::vector<NamedOrder> orders, double multiplier);
    // A copy of the live `order` that is safe to send as its modification, with
    // `changes` applied and its limit and stop prices on the tick grid (up for a
    // buy, down otherwise). Throws placement::OrderFieldError for a field that
    // cannot be changed and util::Error when a price cannot be put on the grid.
    boost::asio::awaitable<broker::Order> safeModify(const broker::Contract& contract,
                                                     const broker::Order& order,
                                                     placement::OrderChanges changes);

  private:
    // Order building, preview or submission from the resolved working values.
    boost::asio::awaitable<PlacementResult> placeBuiltOrder(placement::Placement& p,
                                                            placement::HeldLines& held);
    boost::asio::awaitable<void> connectSequence();
    boost::asio::awaitable<util::json> runIfRegistered(const std::string& name,
                                                       const std::string& args);
    void onDisconnected();
    void openStores();

    // The instrument record of a contract the database knows, with its shown
    // decimals on the contract's exchange; null while it is unknown (or a
    // spread). A record once known stays as it is, so it is kept here by
    // contract id and checked against the fields its key is made of.
    struct KnownInstrument {
        std::string secType, tradingClass, symbol, localSymbol, exchange;
        std::shared_ptr<const IInstrument> record;
        int decimals = 0;
    };
    const KnownInstrument* knownInstrument(const broker::Contract& contract) const;
    // Both currentQuote()s: the line written now, or held in `held` when given.
    std::pair<std::optional<double>, std::optional<double>> currentQuote(
        const QuoteKey& sym, bool show, placement::HeldLines* held, std::source_location caller);
    const IInstrumentDatabase* knownInstrumentsDb_ = nullptr;
    std::unordered_map<int64_t, KnownInstrument> knownInstruments_;

    // Execution ids delivered live this run, and those recorded in the position
    // book this run (a replayed commission report must not be recorded again).
    std::unordered_set<std::string> liveExecIds_;
    std::unordered_set<std::string> recordedExecIds_;

    std::unique_ptr<LineRunner> runner_;
    TaskPtr reconnectTask_;
    TaskPtr marketDataTask_;
    std::vector<broker::SignalConnection> subscriptions_;
    bool disconnectSubscribed_ = false;
    core::ListingPace settingsListing_;

    // Where a changed ticker's update goes, noted in the ticker (app/record/quote_routes.hpp).
    struct QuoteRoute;
    struct QuoteRoutes;
    QuoteRoutes& quoteRoutes_;
    // The route of `t`, found now when its note is stale; null when the ticker
    // has no quote key or no live quote. Throws what lookupKey throws.
    const QuoteRoute* quoteRoute(broker::Ticker& t);
    // The routes noted in tickers are still theirs (the quotes and the lists unchanged).
    bool quoteRoutesCurrent() const;
    // The route noted in `t` while it is current and its quote still live; else null.
    const QuoteRoute* notedRoute(const broker::Ticker& t) const;
    // Hints the cache to load what the updates of `tickr` read, ahead of each.
    void prefetchRoutes(const std::vector<std::shared_ptr<broker::Ticker>>& tickr) const;
    void prefetchUpdate(const std::vector<std::shared_ptr<broker::Ticker>>& tickr,
                        size_t next) const;
};

// The prompt loop over the record: its level, toolbar style and refresh period.
boost::asio::awaitable<void> dorepl(AppRecord& app, std::function<std::string()> toolbar);

}  // namespace kx::app
