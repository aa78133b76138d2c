/*
 * Builds the application record and runs its broker session from the first connect to the stop.
 * Construction creates the parts, binds the record's references to them, checks settings and, if
 * wanted, opens the stores on disk. For a service, prepare() then subscribes the events, connects
 * through reconnect(), which repeats connectSequence() until one attempt succeeds, and afterwards
 * listens for disconnects. A later disconnect runs reconnect() again as a background task. Each
 * successful connect leaves the restoring of quotes and predicates to another task. The exiting
 * flag, shared with the prompt loop, stops the retries.
 */
#include "app/record/record.hpp"

#include <filesystem>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/calc/calc.hpp"
#include "app/core/commands.hpp"
#include "app/core/config.hpp"
#include "app/core/duplicate_messages.hpp"
#include "app/core/exit.hpp"
#include "app/core/linerunner.hpp"
#include "app/core/logsetup.hpp"
#include "app/core/questions_terminal.hpp"
#include "app/core/retention.hpp"
#include "app/core/timer.hpp"
#include "app/core/toolbarstyle.hpp"
#include "app/feeds/algobinder.hpp"
#include "app/feeds/tonvik.hpp"
#include "app/helpers/settings.hpp"
#include "app/instruments/instrumentdb.hpp"
#include "app/instruments/instruments.hpp"
#include "app/orders/paperlog.hpp"
#include "app/orders/position_complete.hpp"
#include "app/placement/qualify.hpp"
#include "app/record/connection.hpp"
#include "app/record/constants.hpp"
#include "app/record/events_quotes.hpp"
#include "app/record/quote_routes.hpp"
#include "app/record/quotes.hpp"
#include "app/record/sources.hpp"
#include "app/watchlist/marketcal.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "app/watchlist/toolbar.hpp"
#include "broker/errors.hpp"
#include "broker/ticker.hpp"
#include "trading/ascii_case.hpp"
#include "trading/buylang.hpp"
#include "trading/ifthen_runtime.hpp"
#include "trading/ifthen_templates.hpp"
#include "trading/orderlang.hpp"
#include "trading/ordermgr.hpp"
#include "util/dualcache.hpp"
#include "util/log.hpp"
#include "util/secrets.hpp"
#include "util/whenall.hpp"

namespace kx::app {

namespace asio = boost::asio;
namespace log = util::log;

namespace {

// A zone name that cannot be found falls back to US Eastern time instead of stopping the start-up.
const date::time_zone* logZone() {
    try {
        return date::locate_zone(sharedSettings().USE_TZ);
    } catch (const std::exception&) {
        return USEastern();
    }
}

// Rethrows the stored exception to learn its type. The answer only chooses the log text in
// reconnect(); both kinds of failure are retried.
bool isConnectFailure(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const broker::BrokerError&) {
        return true;
    } catch (const boost::system::system_error&) {
        return true;
    } catch (...) {
    }
    return false;
}

std::string whatOf(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const boost::system::system_error& se) {
        // An aborted operation is reported as empty text, since it is a cancellation and not an
        // error worth wording.
        return se.code() == asio::error::operation_aborted ? std::string() : se.what();
    } catch (const std::exception& x) {
        return x.what();
    } catch (...) {
        return "unknown error";
    }
}

// KESTRELIX_IBKR_IDLE: the seconds of silence after which the broker is asked for
// its time (30 when unset).
std::chrono::milliseconds brokerIdle() {
    const char* v = std::getenv("KESTRELIX_IBKR_IDLE");
    if (!v) return std::chrono::seconds(30);
    const double seconds = app::parseConfigFloat("KESTRELIX_IBKR_IDLE", v);
    // Written as a negated comparison so that NaN is refused too.
    if (!(seconds > 0) || seconds > 86400)
        throw util::Error(fmt::format(
            "KESTRELIX_IBKR_IDLE must be a number of seconds above 0 and at most 86400, not '{}'",
            v));
    // Fractions are kept down to the millisecond: 2.5 gives 2500.
    return std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
}

// An id given by the caller wins over the environment variable, and 0 is used when neither is set.
int clientIdOf(const std::optional<int>& given) {
    if (given) return *given;
    if (const char* v = std::getenv("KESTRELIX_IBKR_CLIENT_ID"))
        return app::parseConfigInt("KESTRELIX_IBKR_CLIENT_ID", v);
    return 0;
}

}  // namespace

// Asks for ids without waiting for the result. Only a missing connection is reported to the
// caller; a failure after that point ends in the empty completion handler. The spawned coroutine
// uses this object, which must still exist when it runs.
void BrokerConnection::reqIds(int numIds) {
    if (!isConnected()) throw NotConnectedError();
    asio::co_spawn(
        ex_, [this, numIds]() -> asio::awaitable<void> { co_await broker::Client::reqIds(numIds); },
        [](std::exception_ptr) {});
}

// The record's members of its own types, in the order they are built. The record's
// references to them are bound only after all are built: a constructor here may
// keep a reference to the record but not read its members through it.
struct AppRecord::Parts {
    // clientId and ifthenRuntime are read from the record here, so the record must have set them
    // before it builds its Parts.
    Parts(AppRecord& app, const boost::asio::any_io_executor& ex)
        : ib(ex),
          tasks(fmt::format("vexo client {} internal", app.clientId), ex),
          scheduler(fmt::format("vexo client {} scheduler", app.clientId), ex),
          ifthenTemplates(app.ifthenRuntime),
          conIdLookup(app.conIdCache),
          quotePorts(app),
          quotes(quotePorts, quotePorts, quotePorts, quotePorts),
          toolbar(quotePorts, quotes, quotePorts, marketCal, app.clientId),
          calcSource(app),
          calc(calcSource),
          instrumentState(app, ib) {}

    BrokerConnection ib;
    util::BGTasks tasks;
    util::BGTasks scheduler;
    core::LocalVars localvars{{"exchange", "SMART"}};
    DuplicateMessageHandler duplicateMessageHandler;
    core::ToolbarStyle toolbarStyle;
    std::optional<LogSession> logSession;
    trading::templates::IfThenMultiTemplateManager ifthenTemplates;
    placement::ContractCacheLookup conIdLookup;
    // One object plays four roles for the watch list, serves the toolbar and is what
    // contractLookup() returns. It is declared before quotes and toolbar so that it is built
    // before them and destroyed after them.
    RecordQuotePorts quotePorts;  // the watch list's ports over the record
    watchlist::MarketCal marketCal;
    watchlist::QuoteWatch quotes;
    watchlist::BottomToolbar toolbar;
    trading::OLang ol;
    trading::OrderLang requestlang;
    std::unordered_map<broker::Contract, std::shared_ptr<broker::Ticker>> depthState;
    std::map<std::string, PaperLog> paperLog;
    std::unordered_map<broker::Contract, CompleteTradeNotification> fillers;
    RecordCalculatorSource calcSource;
    Calculator calc;
    RecordInstrumentState instrumentState;
    std::optional<AlgoBinder> algobinder;
    RetentionBound quoteDumpKept = retentionSetting("KESTRELIX_DUMP");
    QuoteRoutes quoteRoutes;
};

// Without an executor from the caller the record creates its own io_context and runs on that. The
// settings checks come first in the body, so a bad value throws before logging is set up or a
// store is opened.
AppRecord::AppRecord(Args args)
    : ownLoop_(args.executor ? nullptr : std::make_unique<asio::io_context>()),
      executor_(args.executor ? args.executor : ownLoop_->get_executor()),
      accountId(std::move(args.accountId)),
      toolbarUpdateInterval(args.toolbarUpdateInterval),
      host(std::move(args.host)),
      port(args.port),
      clientId(clientIdOf(args.clientId)),
      dispatch(std::move(args.dispatch)),
      ifthenRuntime(std::make_shared<trading::IfThenRuntime>()),
      parts_(std::make_unique<Parts>(*this, executor_)),
      ib(parts_->ib),
      tasks(parts_->tasks),
      scheduler(parts_->scheduler),
      localvars(parts_->localvars),
      duplicateMessageHandler(parts_->duplicateMessageHandler),
      toolbarStyle(parts_->toolbarStyle),
      logSession(parts_->logSession),
      ifthenTemplates(parts_->ifthenTemplates),
      conIdLookup(parts_->conIdLookup),
      marketCal(parts_->marketCal),
      quotes(parts_->quotes),
      toolbar(parts_->toolbar),
      ol(parts_->ol),
      requestlang(parts_->requestlang),
      depthState(parts_->depthState),
      paperLog(parts_->paperLog),
      fillers(parts_->fillers),
      calcSource(parts_->calcSource),
      calc(parts_->calc),
      instrumentState(parts_->instrumentState),
      algobinder(parts_->algobinder),
      accountStatus(watchlist::liveAccountStatus()),
      quoteDump(quoteDumpSetting()),
      quoteDumpKept(parts_->quoteDumpKept),
      quoteRoutes_(parts_->quoteRoutes) {
    (void)KESTRELIX_DUMP_QUOTES();  // an invalid value stops the start-up here
    (void)brokerIdle();             // likewise
    util::addSecretsFromEnvironment();  // before the first log line
    // A name passed in wins over the environment variable, even when it is empty.
    if (args.customName) {
        customName = *args.customName;
    } else if (const char* v = std::getenv("KESTRELIX_CLIENT_NAME")) {
        customName = v;
    }
    // From here on dispatch is not null. The printer set-up and the line runner below dereference
    // it without a check.
    if (!dispatch) dispatch = core::noCommands();
    speak = std::make_unique<TonvikClient>();
    prompts = std::make_unique<TerminalQuestions>(executor_, STDIN_FILENO, STDOUT_FILENO);
    opstate = this;
    service = args.service;
    if (service) logSession = setupLogging(clientId, logZone());
    // The service's standard output is the null device: listings go to the run log.
    if (service) dispatch->setPrinter([](const std::string& text) { log::info("{}", text); });
    // When the caller does not choose, a service opens the stores and another record does not.
    if (args.stores.value_or(service)) openStores();
    runner_ = std::make_unique<LineRunner>(*dispatch, this, localvars);
}

// Throws before it creates a store if the data directory is not set. Until this has run,
// conIdCache and idb are null, which is why the quote ports test idb before using it.
void AppRecord::openStores() {
    const char* dataDir = std::getenv("KESTRELIX_DATA_DIR");
    if (!dataDir) throw util::CacheKeyError("KESTRELIX_DATA_DIR");
    std::filesystem::path base(dataDir);
    cache = std::make_unique<util::DiskCache>(base / "cache-multipurpose");
    // Every order reads its contract here: the reads stay in memory. A contract the
    // broker qualified once is asked for again if a machine crash loses it.
    conIdCache =
        std::make_unique<util::DiskCache>(base / "cache-contracts", true, util::Commit::Logged);
    ordermgr = std::make_unique<trading::OrderMgr>("Executed Positions");
    idb = std::make_unique<IInstrumentDatabase>(instrumentState);
}

// The destructor's body runs before the members are destroyed. Disconnecting here keeps an event
// raised during that destruction from calling a handler that captured this record.
AppRecord::~AppRecord() {
    for (auto& s : subscriptions_) s.disconnect();
}

const ContractLookup& AppRecord::contractLookup() const {
    return parts_->quotePorts;
}

// There are three states: "undecided" while isSandbox is unset, then "paper" or "live".
std::string AppRecord::levelName() const {
    if (!isSandbox) return "undecided";
    return *isSandbox ? "paper" : "live";
}

bool AppRecord::hasCommand(const std::string& name) const {
    return dispatch->has(name);
}

// A command that is not registered yields null JSON and a debug line, not an error. The start-up
// steps rely on this to run with a reduced command set.
asio::awaitable<util::json> AppRecord::runIfRegistered(const std::string& name,
                                                            const std::string& args) {
    if (!hasCommand(name)) {
        log::debug("[{}] Command not available; skipped", name);
        co_return util::json();
    }
    co_return co_await dispatch->runop(name, args, opstate);
}

asio::awaitable<void> AppRecord::setup() {
    co_return;
}

// Does nothing for a record that is not a service. Events are subscribed before the connect so
// that what arrives while connecting already finds its handlers.
asio::awaitable<void> AppRecord::prepare() {
    if (!service) co_return;
    // A stored colour setting that no longer applies must not stop the start-up.
    try {
        co_await runIfRegistered("colorsload", "");
    } catch (const std::exception& e) {
        log::error("Toolbar colours not loaded: {}", e.what());
    }
    subscribeEvents();

    try {
        co_await reconnect();
    } catch (const app::ExitRequest&) {
        // An exit asked for during the first connect ends the start-up with status 0, whatever
        // status the request carried.
        throw app::ExitRequest(0);
    }

    std::string level = levelName();
    level[0] = trading::upperAscii(level[0]);
    // For level "live", client 3 and custom name "desk" the title is "Live Trader (3) — desk".
    std::string title = fmt::format("{} Trader ({})", level, clientId);
    if (!customName.empty()) title += " \u2014 " + customName;
    // The title is set with an escape sequence, so it is written only to a terminal and not into
    // redirected output. The flush is needed because the sequence has no newline.
    if (::isatty(STDOUT_FILENO)) {
        std::printf("\033]2;%s\007", title.c_str());
        std::fflush(stdout);
    }

    // Connected only after the first connect has succeeded: until then the loop in reconnect()
    // handles the failures itself, and a handler here would start a second one. The flag keeps a
    // repeated prepare() from adding the handler twice.
    if (!disconnectSubscribed_) {
        disconnectSubscribed_ = true;
        subscriptions_.push_back(
            ib.disconnectedEvent.connect([this](const std::string&) { onDisconnected(); }));
    }
}

// Marks the record as disconnected and starts the background reconnect. It is called by the
// broker's event and by resumeConnecting().
void AppRecord::onDisconnected() {
    connected = false;
    // One reconnect at a time: a disconnect while one runs is its business.
    if (reconnectTask_ && !reconnectTask_->done()) {
        log::debug("Reconnect already running; not starting another");
        return;
    }
    reconnectTask_ = task_create("reconnect", [this]() -> asio::awaitable<void> {
        int status = 0;
        try {
            co_await reconnect();
        } catch (const app::ExitRequest& e) {
            // Status 0 means below that reconnect() returned normally, so an exit request with
            // status 0 is turned into 1 to still stop the service.
            status = e.status() == 0 ? 1 : e.status();
        }
        if (status == 0) co_return;
        log::critical("Reconnecting to IBKR ended; stopping the service (status {})", status);
        if (onFatal) {
            onFatal(status);
        } else {
            // Thrown from a handler, the exit request leaves the event loop.
            asio::post(co_await asio::this_coro::executor,
                       [status] { throw app::ExitRequest(status); });
        }
    });
}

// The flag is set before the disconnect: a reconnect started by the disconnect event then returns
// at once instead of connecting again.
void AppRecord::stop() {
    exiting = true;
    ib.disconnect();
}

// Returns true only if it started a new attempt. The exiting flag is cleared first in either case,
// because reconnect() gives up as soon as it sees the flag; an attempt already running can thus go
// on.
bool AppRecord::resumeConnecting() {
    exiting = false;
    if (ib.isConnected() || (reconnectTask_ && !reconnectTask_->done())) return false;
    log::info("Reconnect requested while disconnected; connecting again");
    onDisconnected();
    return true;
}

// Tries until a connect succeeds or an exit is requested. It also returns normally when exiting is
// set, so a normal return does not prove that there is a connection.
asio::awaitable<void> AppRecord::reconnect() {
    if (exiting) co_return;
    log::info("Connecting to IBKR API...");
    for (;;) {
        if (exiting) co_return;  // e.g. "reconnect stop" while retrying
        connected = false;
        log::info("Total Updates: {}; Updates since last connect: {}", updates, updatesReconnect);
        // Reset for each attempt, after the old count has been logged.
        updatesReconnect = 0;
        // The exception is carried out of its handler because the retry pause has to be awaited,
        // and co_await is not allowed inside a catch block.
        std::exception_ptr failure;
        try {
            co_await connectSequence();
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) co_return;
        try {
            std::rethrow_exception(failure);
        } catch (const app::ExitRequest&) {
            // An exit request is not a failed attempt, so it leaves the retry loop.
            throw;
        } catch (...) {
        }
        if (isConnectFailure(failure)) {
            log::error(
                "[{}] Failed to connect to IB Gateway, trying again... (also check this client id "
                "({}) isn't already connected)",
                whatOf(failure), clientId);
        } else {
            log::error("why?\n{}", whatOf(failure));
        }
        if (onConnectFailed) onConnectFailed();
        bool interrupted = false;
        try {
            asio::steady_timer pause(co_await asio::this_coro::executor, reconnectPause);
            co_await pause.async_wait(asio::use_awaitable);
        } catch (...) {
            // A wait that throws, for instance because its timer was cancelled, is taken as a
            // request to exit.
            interrupted = true;
        }
        if (interrupted) {
            log::warning("Exit requested during sleep. Goodbye.");
            throw app::ExitRequest(1);
        }
    }
}

// Makes one connection attempt. It returns without waiting for the executions or the market data,
// which load in their own tasks. An error from ib.connect() goes straight to the caller, while
// later ones first pass through the clean-up at the end.
asio::awaitable<void> AppRecord::connectSequence() {
    // Values of an earlier connection are dropped before the new one fills these maps.
    summary.clear();
    pnlSingle.clear();
    broker::ConnectOptions opts;
    opts.host = host;
    opts.port = static_cast<uint16_t>(port);
    opts.clientId = clientId;
    opts.account = accountId;
    opts.readonly = false;
    opts.idle = brokerIdle();
    co_await ib.connect(opts);
    // A failure from here on closes the connection, so that the retry connects anew.
    std::exception_ptr failure;
    try {
        log::info("Connected! Current Request ID for Client {}: {} :: Current Server Version: {}",
                  clientId, ib.getReqId(), ib.serverVersion());
        connected = true;
        ib.reqNewsBulletins(true);
        task_create("load executions",
                    [this]() -> asio::awaitable<void> { co_await loadExecutions(); });
        // One restore at a time: a new one waits for the earlier one to stop.
        TaskPtr previous = marketDataTask_;
        marketDataTask_ = task_create("req mkt data", [this, previous]() -> asio::awaitable<void> {
            if (previous && !previous->done()) {
                // The earlier restore is stopped and waited for because requestMarketData() clears
                // the quote list and refills it across many suspensions; two at once would mix
                // their rows. How the earlier one ended does not matter, so its exception is
                // swallowed.
                previous->stop();
                try {
                    co_await previous->wait();
                } catch (...) {
                }
            }
            co_await requestMarketData();
        });
        ib.reqPnL(accountId);
        // Whatever fills the market-data queue meanwhile, each waits for room.
        for (const auto& item : ib.portfolio(accountId)) {
            co_await ib.marketDataRoom();
            pnlSingle[item.contract.conId] = ib.reqPnLSingle(accountId, "", item.contract.conId);
        }
        bool late = false;
        try {
            co_await ib.reqAccountSummary(broker::ACCOUNT_SUMMARY_TAGS, "All",
                                          accountSummaryTimeout);
        } catch (const broker::TimeoutError&) {
            // A slow summary does not fail the connection: it is noted here and logged below.
            // Other errors from the request reach the outer handler and close the connection. A
            // timeout of 1500 ms is logged as 1.5 seconds.
            late = true;
        }
        if (late)
            log::warning("Account summary not complete within {} seconds; going on without it",
                         accountSummaryTimeout.count() / 1000.0);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Cleared before the disconnect, so that code reacting to it already sees the record as
        // not connected.
        connected = false;
        ib.disconnect();
        std::rethrow_exception(failure);
    }
}

// Rebuilds the quote list after a connect. A snapshot is tried first, and the default contracts
// with the saved global group serve when there is none. Predicates are set up next, then held
// positions are added, and qsnapshot runs at the end over the completed list.
asio::awaitable<void> AppRecord::requestMarketData() {
    log::info("Requesting market data...");
    co_await ib.marketDataRoom();
    ib.reqMarketDataType(2);
    log::info("[quotes] Restoring quote state...");
    quotes.quoteState.clear();
    bool restored = false;
    {
        core::Timer t("[quotes :: snapshot] Restored quote state");
        util::json r = co_await runIfRegistered("qloadsnapshot", "");
        // Only a JSON true counts as restored. The null of an unregistered command, or a value of
        // another type, leads to the defaults.
        restored = r.is_boolean() && r.get<bool>();
    }
    if (!restored) {
        std::vector<broker::Contract> defaults = defaultQuoteContracts();
        std::vector<std::optional<broker::Contract>> qualified;
        {
            core::Timer t("[quotes :: global] Restored quote state");
            std::vector<std::function<asio::awaitable<void>()>> both;
            both.push_back([this]() -> asio::awaitable<void> {
                // No saved global group yet is no failure of the restore.
                try {
                    co_await runIfRegistered("qrestore", "global");
                } catch (const util::InputError&) {
                }
            });
            // The job writes to locals of this coroutine by reference, which holds because whenAll
            // is awaited before they go out of scope.
            both.push_back([this, &qualified, &defaults]() -> asio::awaitable<void> {
                qualified = co_await qualify(defaults);
            });
            // A failed job does not throw out of whenAll; its exception comes back in the result.
            // The first one found ends the restore here.
            for (auto& e : co_await util::whenAll(std::move(both))) {
                if (e) std::rethrow_exception(e);
            }
        }
        core::Timer t("[quotes :: common] Restored quote state");
        for (size_t i = 0; i < qualified.size(); ++i) {
            co_await ib.marketDataTrickle();
            try {
                // Thrown for the handler just below, so that an unresolved contract and a failed
                // add are logged alike and the loop goes on. Index i is the same contract in
                // qualified and defaults, which is how the log can name it.
                if (!qualified[i]) throw util::Error("No contract ID resolved");
                addQuoteFromContract(*qualified[i]);
            } catch (const std::exception& e) {
                log::error("Failed to add on startup: {} ({})", broker::toString(defaults[i]),
                           e.what());
            }
        }
    }
    // Every stored predicate, active or not, is bound to the new quotes together. One
    // whose set-up fails is logged and skipped; the others and the rest run on.
    std::vector<trading::CheckableRuntimeP> stored;
    // The wrappers are copied out first because the set-ups suspend, and the predicate map may
    // change in the meantime. The copy also keeps each index in step with the errors logged below.
    for (const auto& [pid, wrapper] : ifthenRuntime->predicates) stored.push_back(wrapper);
    std::vector<std::function<asio::awaitable<void>()>> setups;
    for (const auto& wrapper : stored)
        setups.push_back([this, wrapper]() -> asio::awaitable<void> {
            co_await predicateSetup(wrapper);
        });
    auto errors = co_await util::whenAll(std::move(setups));
    for (size_t i = 0; i < errors.size(); ++i) {
        if (errors[i])
            log::error("[{}] Predicate set-up failed; skipped: {}", stored[i]->id(),
                       whatOf(errors[i]));
    }
    // Held positions are qualified one by one, so a contract that fails costs only its own
    // subscription.
    for (const auto& item : ib.portfolio(accountId)) {
        try {
            std::vector<broker::Contract> one(1, item.contract);
            auto q = co_await qualify(std::move(one));
            if (q.size() != 1 || !q[0]) throw util::Error("No contract ID resolved");
            co_await ib.marketDataTrickle();
            addQuoteFromContract(*q[0]);
        } catch (const std::exception& e) {
            log::warning("Failed to subscribe market data for {}: {}", item.contract.localSymbol,
                         e.what());
        }
    }
    co_await runIfRegistered("qsnapshot", "");
}

// A task without a schedule gets one in US Eastern time; a schedule given by the caller is kept
// unchanged.
AppRecord::TaskPtr AppRecord::task_create(std::string name, util::BGTask::Job job,
                                                    util::BGTask::Options opts) {
    if (!opts.schedule)
        opts.schedule = util::BGSchedule(util::BGScheduleOptions{.tz = USEastern()});
    return tasks.create(std::move(name), std::move(job), std::move(opts));
}

bool AppRecord::task_stop(util::BGTask& task) {
    return tasks.stop(task);
}

bool AppRecord::task_stop_id(const std::string& taskId) {
    return tasks.stopId(taskId);
}

void AppRecord::task_report() const {
    tasks.report();
}

// The text is taken by value so that it lives in the coroutine's frame while the runner works
// through it.
asio::awaitable<void> AppRecord::buildAndRun(std::string text1) {
    co_await runner_->buildAndRun(std::move(text1));
}

const LineRunner& AppRecord::lineRunner() const {
    return *runner_;
}

// Changes the same localvars that the line runner and the quote ports read, so both see the new
// value on their next lookup.
void AppRecord::updateGlobalStateVariable(const std::string& key,
                                               const std::optional<std::string>& val) {
    core::updateGlobalStateVariable(localvars, key, val, std::nullopt, &settingsListing_);
}

}  // namespace kx::app
