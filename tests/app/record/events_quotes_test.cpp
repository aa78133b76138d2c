// The quote update handler: live quotes updated before their predicates are
// checked, fired command lines as named background tasks, check failures as
// warnings, and the quote dump.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "app/cmds/dispatch.hpp"
#include "app/instruments/instruments.hpp"
#include "app/record/events_quotes.hpp"
#include "app/record/record.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "tests/app/core/logcapture.hpp"
#include "tests/app/quote/fixture.hpp"
#include "tests/scratch_dir.hpp"
#include "tests/util/wall_clock_at.hpp"
#include "trading/ifthen_runtime.hpp"

namespace kx::app {
namespace {

namespace fs = std::filesystem;
using trading::PredicateId;
using trading::Value;

std::vector<std::string> linesOf(const fs::path& p) {
    std::ifstream in(p);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

class QuoteUpdates : public ::testing::Test {
  protected:
    void SetUp() override {
        AppRecord::Args args;
        args.accountId = "DU1";
        args.clientId = 4;
        args.executor = io.get_executor();
        args.dispatch = std::make_shared<app::cmds::Dispatch>();
        r = std::make_unique<AppRecord>(std::move(args));
        r->quoteDump = false;
    }
    void TearDown() override { r.reset(); }
    // A live quote of a stock under its quote key; its broker ticker.
    std::shared_ptr<broker::Ticker> addQuote(const std::string& sym, int64_t conId) {
        auto t = std::make_shared<broker::Ticker>();
        t->contract = broker::Stock(sym, "SMART", "USD");
        t->contract.conId = conId;
        t->contract.localSymbol = sym;
        t->time = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
        t->timestamp = 1700000000;
        r->quotes.quoteState.insert_or_assign(*lookupKey(t->contract),
                                              std::make_shared<quote::ITicker>(t, sym, speaker));
        return t;
    }
    // An active predicate whose lookups read `read`.
    PredicateId predicate(const std::string& text, std::function<Value()> read) {
        PredicateId pid = r->ifthenRuntime->parse(text);
        for (const auto& e : (*r->ifthenRuntime)[pid]->extractors())
            if (e->symbol) e->datafetcher = [read](auto&&...) { return read(); };
        r->ifthenRuntime->activate(pid);
        return pid;
    }
    std::vector<std::string> taskNames() const {
        std::vector<std::string> out;
        for (const auto& t : r->tasks.list()) out.push_back(t->name);
        return out;
    }

    boost::asio::io_context io;
    quote::testing::RecordingSpeaker speaker;
    std::unique_ptr<AppRecord> r;
    test::ScratchWorkingDir scratch_{"kx-events-quotes"};
};

TEST_F(QuoteUpdates, FiredPredicatesBecomeTasksAndFailuresWarnings) {
    auto aapl = addQuote("AAPL", 265598);
    auto quote = r->quotes.quoteState.begin()->second;
    double seen = 0;
    // The predicate reads the quote as this very update left it.
    const PredicateId a = predicate("if AAPL bid > 100: say one", [&] {
        seen = quote->history.size();
        return Value(101.0);
    });
    const PredicateId b = predicate("if AAPL ask > 100: say two", [] { return Value(101.0); });
    const PredicateId bad =
        predicate("if AAPL last > 1: say never", []() -> Value { throw util::Error("no data"); });
    test::LogCapture logs;
    aapl->bid = 190;
    aapl->ask = 190.5;
    r->tickersUpdate({aapl});
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(taskNames(),
              (std::vector<std::string>{fmt::format("[{}] predicate command execution", a),
                                        fmt::format("[{}] predicate command execution", b)}));
    EXPECT_EQ(logs.count(fmt::format("[{}] Predicate scheduling command: say one", a)), 1u);
    EXPECT_EQ(logs.count("Predicate Complete: "), 2u);
    const std::string warning =
        fmt::format("[AAPL :: [predicateId {}]] Check failed for predicate: no data", bad);
    EXPECT_EQ(logs.count(warning), 1u);
    // The failing one stays active and warns again on the next update.
    r->tickersUpdate({aapl});
    EXPECT_EQ(logs.count(warning), 2u);
    EXPECT_EQ(logs.count("Predicate Complete: "), 2u);
}

// A ticker finds its quote and predicates once and keeps them: each update must
// still reach the quote and the predicates listed at its own time.
TEST_F(QuoteUpdates, EachUpdateReachesTheQuoteAndPredicatesListedAtItsTime) {
    auto aapl = addQuote("AAPL", 265598);
    const QuoteKey key = *lookupKey(aapl->contract);
    auto first = r->quotes.quoteState.begin()->second;
    aapl->bid = 190;
    aapl->ask = 190.5;
    test::LogCapture logs;
    int checks = 0;
    auto counted = [&]() -> Value {
        ++checks;
        throw util::Error("no data");
    };
    auto updated = [&](const quote::ITicker& q) { return q.history.size(); };

    r->tickersUpdate({aapl});
    EXPECT_EQ(updated(*first), 1u);
    const PredicateId a = predicate("if AAPL bid > 1: say a", counted);  // after the first update
    r->tickersUpdate({aapl});
    EXPECT_EQ(checks, 1);
    predicate("if MSFT bid > 1: say m", counted);  // another symbol's list
    r->tickersUpdate({aapl});
    EXPECT_EQ(checks, 2);
    r->ifthenRuntime->deactivate(a);
    r->tickersUpdate({aapl});
    EXPECT_EQ(checks, 2);
    r->ifthenRuntime->activate(a);
    r->tickersUpdate({aapl});
    EXPECT_EQ(checks, 3);
    EXPECT_EQ(updated(*first), 5u);

    // Another quote under the same key gets the updates from then on.
    auto second = std::make_shared<quote::ITicker>(aapl, "AAPL", speaker);
    r->quotes.quoteState.insert_or_assign(key, second);
    r->tickersUpdate({aapl});
    EXPECT_EQ(updated(*first), 5u);
    EXPECT_EQ(updated(*second), 1u);
    EXPECT_EQ(checks, 4);
    // Removed: neither updated nor checked; quoted again: both.
    r->quotes.quoteState.erase(key);
    r->tickersUpdate({aapl});
    EXPECT_EQ(updated(*second), 1u);
    EXPECT_EQ(checks, 4);
    r->quotes.quoteState.insert_or_assign(key, second);
    r->tickersUpdate({aapl});
    EXPECT_EQ(updated(*second), 2u);
    EXPECT_EQ(checks, 5);
    r->ifthenRuntime->clear();
    r->tickersUpdate({aapl});
    EXPECT_EQ(updated(*second), 3u);
    EXPECT_EQ(checks, 5);
    EXPECT_EQ(logs.count("Check failed for predicate: no data"), 5u);
}

TEST_F(QuoteUpdates, TheDumpHoldsEveryTickerOfTheBatch) {
    // The file is named by the day: keep the day from changing under the test.
    util::testing::WallClockAt noon{
        util::testing::easternNoonOf(date::year{2027} / date::January / 4)};
    util::ScopedClock pinned(noon);
    auto aapl = addQuote("AAPL", 265598);
    auto other = std::make_shared<broker::Ticker>();  // no live quote: skipped, still dumped
    other->contract = broker::Option("SPY", "20240621", 500, "C", "SMART");
    other->contract.localSymbol = "SPY   240621C00500000";
    other->contract.conId = 12345;
    aapl->bid = 190.25;
    aapl->bidSize = 300;
    aapl->time = std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000250));
    r->quoteDump = true;
    r->tickersUpdate({aapl, other});
    r->tickersUpdate({});
    const fs::path file = quoteDumpFileName(noon.now(), 4);
    EXPECT_EQ(file, "tickers-2027-01-04-4.json");
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(linesOf(file),
              (std::vector<std::string>{
                  R"({"symbol":"AAPL","time":"2023-11-14 22:13:20.250000+00:00","bid":190.25,)"
                  R"("bidSize":300.0,"ask":null,"askSize":null,"volume":null})",
                  R"({"symbol":"SPY240621C00500000","time":null,"bid":null,"bidSize":null,)"
                  R"("ask":null,"askSize":null,"volume":null})"}));
    EXPECT_NE(quoteDumpFileName(noon.now(), 5), file.string());

    fs::remove(file);
    r->tickersUpdate({});  // an empty batch creates the day's file
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(linesOf(file).empty());
    r->quoteDump = false;
    fs::remove(file);
    r->tickersUpdate({aapl});
    EXPECT_FALSE(fs::exists(file));
}

// A link planted at the day's name is not followed: the file it points to is
// left as it was and the dump says why it wrote nothing.
TEST_F(QuoteUpdates, TheDumpDoesNotFollowALinkAtItsName) {
    util::testing::WallClockAt noon{
        util::testing::easternNoonOf(date::year{2027} / date::January / 5)};
    util::ScopedClock pinned(noon);
    auto aapl = addQuote("AAPL", 265598);
    aapl->bid = 190.25;
    const fs::path file = quoteDumpFileName(noon.now(), 4);
    const fs::path target = fs::absolute("dump-link-target.txt");
    std::ofstream(target) << "kept\n";
    fs::remove(file);
    fs::create_symlink(target, file);
    r->quoteDump = true;
    test::LogCapture logs;
    r->tickersUpdate({aapl});
    r->quoteDump = false;
    EXPECT_EQ(linesOf(target), std::vector<std::string>{"kept"});
    EXPECT_EQ(logs.count("Cannot open the quote dump " + file.string() + ": it is a symbolic link"),
              1u);
    fs::remove(file);
    fs::remove(target);
}

// Dumps over days: on the first batch of a day the older dumps of every client
// are bounded, oldest first; the day's files and other files stay.
TEST_F(QuoteUpdates, OlderDumpsStayWithinTheirBound) {
    using namespace std::chrono;
    util::testing::WallClockAt noon{
        util::testing::easternNoonOf(date::year{2027} / date::January / 6)};
    util::ScopedClock pinned(noon);
    const auto now = fs::file_time_type::clock::now();
    auto write = [](const fs::path& p, size_t bytes, fs::file_time_type when) {
        std::ofstream(p) << std::string(bytes, 'x');
        fs::last_write_time(p, when);
    };
    write("tickers-2026-11-20-4.json", 10, now - hours(24 * 47));  // past the age bound
    write("tickers-2027-01-04-4.json", 600000, now - hours(48));   // oldest past the size
    write("tickers-2027-01-05-9.json", 400000, now - hours(24));
    write("tickers-2027-01-06-9.json", 600000, now - hours(30));  // the day's, another client
    write("tickers-notes.txt", 600000, now - hours(24 * 60));
    r->quoteDumpKept = RetentionBound{1u << 20, hours(24 * 30)};
    r->quoteDump = true;
    auto aapl = addQuote("AAPL", 265598);
    r->tickersUpdate({aapl});
    EXPECT_FALSE(fs::exists("tickers-2026-11-20-4.json"));
    EXPECT_FALSE(fs::exists("tickers-2027-01-04-4.json"));
    EXPECT_TRUE(fs::exists("tickers-2027-01-05-9.json"));
    EXPECT_TRUE(fs::exists("tickers-2027-01-06-9.json"));
    EXPECT_TRUE(fs::exists("tickers-notes.txt"));
    EXPECT_EQ(linesOf(quoteDumpFileName(noon.now(), 4)).size(), 1u);
    // The same day again: nothing more is looked at.
    write("tickers-2026-11-21-4.json", 10, now - hours(24 * 46));
    r->tickersUpdate({aapl});
    EXPECT_TRUE(fs::exists("tickers-2026-11-21-4.json"));
    r->quoteDump = false;
}

TEST(QuoteDumpFile, NamedByLocalDateAndClientId) {
    ::setenv("TZ", "America/New_York", 1);
    ::tzset();
    using namespace std::chrono;
    // 03:30 UTC on 16 March is still 15 March in New York.
    const auto t = sys_days(2024y / 3 / 16) + hours(3) + minutes(30);
    EXPECT_EQ(quoteDumpFileName(t, 0), "tickers-2024-03-15-0.json");
    EXPECT_EQ(quoteDumpFileName(t + hours(2), 12), "tickers-2024-03-16-12.json");
    ::unsetenv("TZ");
    ::tzset();
}

}  // namespace
}  // namespace kx::app
