// reporter over a connected record's live quotes.

#include <gmock/gmock.h>

#include "app/cmds/utilities/reporter.hpp"
#include "app/record/connection.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "tests/app/cmds/harness.hpp"
#include "tests/app/service/sim.hpp"
#include "util/clock.hpp"

namespace kx::test {
namespace {

using app::cmds::utilities::vixSuggestion;
using Reporter = CommandsFixture;

// Both limits belong to the moderate band: 15 and 25 themselves are moderate, and only values
// beyond them change the suggestion.
TEST(ReporterVix, Thresholds) {
    for (auto [level, text] : std::vector<std::pair<double, std::string>>{
             {14.99, "VIX LOW - SUGGEST DIRECTIONAL LONG"},
             {15, "VIX MODERATE"},
             {25, "VIX MODERATE"},
             {25.01, "VIX HIGH - SUGGEST VOLATILITY STRADDLES"}})
        EXPECT_EQ(vixSuggestion(level), text) << level;
}

TEST_F(Reporter, NeedsTheVixQuoteThenReportsEachSymbolAtOnce) {
    GatewaySimProcess sim;
    ASSERT_TRUE(connectBroker(sim.port));
    // VIX not quoted: the user's to mend, and said so.
    EXPECT_THROW(runop("reporter", "AAPL"), util::InputError);
    EXPECT_TRUE(record.tasks.list().empty());

    // The coroutine only advances while the test turns the loop. The flag stays false if adding
    // the quotes ends in an exception, so the ASSERT below stops the test before it reports on
    // quotes that are not there.
    bool added = false;
    asio::co_spawn(io, record.addQuotes({"I:VIX", "AAPL"}),
                   [&](std::exception_ptr e, auto) { added = !e; });
    turnUntil([&] { return added; });
    ASSERT_TRUE(added);

    logs.clear();
    // A symbol that cannot be resolved is listed under "failed" and does not hold back the others:
    // AAPL still gets its task.
    EXPECT_EQ(runop("reporter", "AAPL NOPE"), json({{"failed", {"NOPE"}}}));
    EXPECT_EQ(logs.count("[NOPE] Not found?"), 1u);
    EXPECT_EQ(logs.count("[AAPL] Created recurring reporting task: BGTask(name=market direction "
                         "reporter for AAPL"),
              1u);
    std::vector<std::string> names;
    for (const auto& t : record.tasks.list()) names.push_back(t->name);
    EXPECT_EQ(names, (std::vector<std::string>{"market direction reporter for AAPL"}));
    // Waiting for an error line as well lets a failed report end the wait. The counts below then
    // show what went wrong.
    turnUntil([&] { return logs.count("[AAPL] VIX: ") > 0 || logs.count("[REPORT ERROR]") > 0; });
    EXPECT_EQ(logs.count("[AAPL] REPORT: last="), 1u);
    EXPECT_EQ(logs.count("[AAPL] VIX: "), 1u);
    // Stopping a task does not remove it at once. The loop has to turn until the list is empty,
    // and only then is the connection closed under it.
    for (const auto& t : record.tasks.list()) t->stop();
    turnUntil([&] { return record.tasks.list().empty(); });
    record.ib.disconnect();
}

TEST_F(Reporter, RefusesASymbolWithoutAQuoteAndStopsWhenItsQuoteIsRemoved) {
    util::ManualClock clock;  // the 90-second pause between reports passes at once
    // Declared after the clock it installs, so it is destroyed first and the clock outlives its
    // use.
    util::ScopedClock pinned(clock);
    GatewaySimProcess sim;
    ASSERT_TRUE(connectBroker(sim.port));
    bool added = false;
    asio::co_spawn(io, record.addQuotes({"I:VIX", "AAPL"}),
                   [&](std::exception_ptr e, auto) { added = !e; });
    turnUntil([&] { return added; });
    ASSERT_TRUE(added);

    // MSFT resolves but is not on the quote list: refused before any report starts.
    EXPECT_EQ(runop("reporter", "AAPL MSFT"),
              json({{"error", "MSFT has no live quote: run 'add MSFT' first"}}));
    EXPECT_TRUE(record.tasks.list().empty());

    logs.clear();
    // With no failed symbol the answer is null, not an empty "failed" list.
    EXPECT_EQ(runop("reporter", "AAPL"), nullptr);
    turnUntil([&] { return logs.count("[AAPL] REPORT: last=") > 0; });
    ASSERT_EQ(record.tasks.list().size(), 1u);
    record.quotes.quoteState.erase(app::QuoteKey("AAPL"));  // taken off the list
    // 91 seconds carries the clock past the 90-second pause. The task wakes, finds its quote gone
    // and ends itself, so the report count below stays at one.
    clock.advance(std::chrono::seconds(91));
    turnUntil([&] { return record.tasks.list().empty(); });
    EXPECT_TRUE(record.tasks.list().empty());
    EXPECT_EQ(logs.count("[AAPL] Quote removed from the list; reporter stops"), 1u);
    EXPECT_EQ(logs.count("[AAPL] REPORT: last="), 1u);
    record.ib.disconnect();
}

}  // namespace
}  // namespace kx::test
