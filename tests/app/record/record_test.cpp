// The application record against kx-gateway-sim: start-up, reconnect with restore,
// shutdown; and its broker error handling.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "app/cmds/base.hpp"
#include "app/cmds/dispatch.hpp"
#include "app/record/connection.hpp"
#include "app/record/record.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "tests/app/core/logcapture.hpp"
#include "tests/app/record/service_record.hpp"
#include "tests/app/service/sim.hpp"
#include "trading/ifthen_runtime.hpp"

namespace kx::app {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

using test_service::runUntil;
using test_service::ServiceRecord;
using test_service::snapshots;

// Walks one record through connect, restore, a dropped connection, reconnect and stop(), all
// driven by runUntil on this thread. The phases depend on each other: the quote count and the
// snapshot count from the first connect are the baseline for the reconnect, and the log capture is
// cleared before each phase so that its counts cover that phase alone.
TEST(ApplicationRecord, StartsReconnectsAndRestoresAndStops) {
    test::GatewaySimProcess sim;
    ServiceRecord svc(sim.port);
    AppRecord& r = *svc.record;
    test::LogCapture logs;
    bool prepared = false;
    // Two stored predicates: one calls a function that does not exist.
    const auto bad = r.ifthenRuntime->parse("if nosuchfn(AAPL last) > 1: say bad");
    // parse returns an id: `good` looks its predicate up again below, and `bad` shows up in the
    // log line about the failed set-up.
    const auto good = r.ifthenRuntime->parse("if AAPL last > 100000: say good");
    // The flag is set before the rethrow, and the rethrow leaves through io.run_for, so a failing
    // prepare() ends the test with its own exception instead of a timeout.
    asio::co_spawn(svc.io, r.prepare(), [&](std::exception_ptr e) {
        prepared = true;
        if (e) std::rethrow_exception(e);
    });
    ASSERT_TRUE(runUntil(svc.io, [&] { return prepared; }));
    EXPECT_TRUE(r.connected);
    EXPECT_TRUE(r.ib.isConnected());
    EXPECT_FALSE(r.summary.empty());
    EXPECT_EQ(r.levelName(), "paper");
    // In this order (the broker client's own lines come between).
    std::vector<std::string> mine;
    // Only lines that equal or start with one of the three texts are kept; rfind(text, 0) == 0 is
    // a prefix test. The exact count of 3 then also rules out a second connect attempt.
    for (const auto& l : logs.lines()) {
        if (l == "Connecting to IBKR API..." || l.rfind("Total Updates: ", 0) == 0 ||
            l.rfind("Connected! ", 0) == 0)
            mine.push_back(l);
    }
    ASSERT_EQ(mine.size(), 3u);
    EXPECT_EQ(mine[0], "Connecting to IBKR API...");
    EXPECT_EQ(mine[1], "Total Updates: 0; Updates since last connect: 0");
    EXPECT_EQ(mine[2].rfind("Connected! Current Request ID for Client 7: ", 0), 0u);

    // prepare() can return while the restore still runs as the "req mkt data" task, so the quotes
    // are looked at only once that task has left the list.
    ASSERT_TRUE(runUntil(svc.io, [&] { return svc.restoreDone(); }));
    const size_t quotes = r.quotes.quoteState.size();
    EXPECT_GT(quotes, 0u);
    EXPECT_TRUE(r.quotes.quoteState.contains(QuoteKey("AAPL")));
    EXPECT_GT(logs.count("Failed to add on startup: "), 0u);  // defaults the simulator lacks
    // One predicate failing its set-up is skipped; the rest, the snapshot too, still run.
    EXPECT_EQ(logs.count(fmt::format("[{}] Predicate set-up failed; skipped: ", bad)), 1u);
    EXPECT_EQ(r.ifthenRuntime->symbolsFor(good), std::set<std::string>{"AAPL"});
    // A data fetcher on each extractor that names a symbol shows that set-up reached the good
    // predicate although the bad one failed.
    for (const auto& e : (*r.ifthenRuntime)[good]->extractors())
        if (e->symbol) { EXPECT_TRUE(e->datafetcher); }
    EXPECT_TRUE(r.ifthenRuntime->active.empty()) << "the restore activates nothing";
    // The fake command has run once for this connect; the same counter must read 2 after the
    // reconnect.
    EXPECT_EQ(snapshots, 1);

    // The simulator drops the connection: one reconnect, the quotes come back.
    logs.clear();
    EXPECT_EQ(sim.command("drop").substr(0, 2), "ok");
    // Two waits are needed. Right after the drop no reconnect task may be listed yet, and
    // restoreDone() would already be true; the "Connected!" line proves the reconnect happened
    // before the second wait looks for its end.
    ASSERT_TRUE(runUntil(svc.io, [&] { return logs.count("Connected! Current Request") == 1; }));
    ASSERT_TRUE(runUntil(svc.io, [&] { return svc.restoreDone() && r.connected; }));
    EXPECT_EQ(logs.count("Connecting to IBKR API..."), 1u);
    EXPECT_EQ(logs.count("[quotes] Restoring quote state..."), 1u);
    // Restoring over quotes that are already held must neither lose nor duplicate any, so the size
    // equals the one from the first connect.
    EXPECT_EQ(r.quotes.quoteState.size(), quotes);
    EXPECT_EQ(snapshots, 2);
    // The simulator's own view: one session, so the dropped one does not linger beside the new
    // one.
    EXPECT_NE(sim.command("status").find("sessions=1"), std::string::npos);

    // stop(): the disconnect starts a reconnect that returns at once.
    logs.clear();
    r.stop();
    ASSERT_TRUE(runUntil(svc.io, [&] { return svc.restoreDone(); }));
    EXPECT_TRUE(r.exiting);
    EXPECT_FALSE(r.ib.isConnected());
    EXPECT_EQ(logs.count("Connecting to IBKR API..."), 0u);
    // A requested stop is no failure: onFatal was not called with a non-zero status.
    EXPECT_EQ(svc.fatal, 0);
}

// Keeps a reconnect busy by making the simulator refuse connections, then checks that a second
// disconnect event starts no rival task and that stopping the running task reports status 1
// through onFatal.
TEST(ApplicationRecord, OneReconnectAtATimeAndACancelledOneEndsTheService) {
    test::GatewaySimProcess sim;
    ServiceRecord svc(sim.port);
    AppRecord& r = *svc.record;
    bool prepared = false;
    asio::co_spawn(svc.io, r.prepare(), [&](std::exception_ptr) { prepared = true; });
    ASSERT_TRUE(runUntil(svc.io, [&] { return prepared && svc.restoreDone(); }));
    test::LogCapture logs;
    // Refusal has to be in force before the drop; otherwise the first attempt could succeed and
    // leave no running reconnect to test.
    EXPECT_EQ(sim.command("refuse 60000").substr(0, 2), "ok");
    EXPECT_EQ(sim.command("drop").substr(0, 2), "ok");
    // Two failures show that the task retries after its pause, which the fixture shortens to 200
    // ms.
    ASSERT_TRUE(
        runUntil(svc.io, [&] { return logs.count("Failed to connect to IB Gateway") >= 2; }));
    r.ib.disconnectedEvent.emit("again");  // a second disconnect while one reconnect runs
    // The predicate is never true, so this simply runs the loop for five slices of 10 ms, time for
    // a wrongly started second task to appear.
    runUntil(
        svc.io, [] { return false; }, 50);
    EXPECT_EQ(svc.tasksNamed("reconnect"), 1u);
    for (const auto& t : r.tasks.list()) {
        if (t->name == "reconnect") t->stop();
    }
    ASSERT_TRUE(runUntil(svc.io, [&] { return svc.fatal != 0; }));
    EXPECT_EQ(svc.fatal, 1);
    EXPECT_EQ(logs.count("Exit requested during sleep. Goodbye."), 1u);
}

// Calls the handler directly; the loop is never run, so each line must be logged within the call
// itself.
TEST(ApplicationRecord, BrokerErrorsThroughTheSuppressor) {
    asio::io_context io;
    AppRecord r({.accountId = "DU1",
                 .clientId = 0,
                 .dispatch = std::make_shared<app::cmds::Dispatch>(),
                 .executor = io.get_executor()});
    test::LogCapture logs;
    broker::Contract c = broker::Stock("AAPL");
    r.errorHandler(5, 200, "No security definition", c);
    r.errorHandler(5, 200, "No security definition", c);
    r.errorHandler(-1, 2104, "Market data farm connection is OK:usfarm", std::nullopt);
    r.errorHandler(3, 321, "Error validating request", std::nullopt);
    // Four calls leave three records: the second 200 for order 5 repeats the first exactly and is
    // dropped, which puts 2104 at index 1 and 321 at index 2.
    ASSERT_EQ(logs.records().size(), 3u);
    EXPECT_EQ(logs.records()[0].level, "ERROR");
    EXPECT_EQ(
        logs.records()[0].text,
        "Order Error [orderId 5] [code 200]: No security definition for " + broker::toString(c));
    // The code decides the level and wording: 2104 is a status at INFO, while 321 without a
    // contract reads "API Error" and leaves out its request id 3.
    EXPECT_EQ(logs.records()[1].level, "INFO");
    EXPECT_EQ(logs.records()[1].text,
              "API Status [code 2104]: Market data farm connection is OK:usfarm");
    EXPECT_EQ(logs.records()[2].text, "API Error [code 321]: Error validating request");
}

}  // namespace
}  // namespace kx::app
