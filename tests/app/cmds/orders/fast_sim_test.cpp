// fast against the simulator when the market gives it nothing to work with:
// each run ends by itself with a clear answer and sends no order, and a long
// strike search leaves the event loop to the rest of the service.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/cmds/dispatch.hpp"
#include "app/core/commands.hpp"
#include "app/record/connection.hpp"
#include "tests/app/core/logcapture.hpp"
#include "tests/app/placement/record_sim.hpp"
#include "util/dualcache.hpp"

namespace kx::app {
namespace {

namespace asio = boost::asio;
using std::chrono::seconds;

// A run of `cmd` that must end by itself within `limit`: its answer, or the
// text of the error it ended with.
struct Ended {
    util::json answer;
    std::string error;
};

// The chain lookups keep their answers in the multipurpose cache.
void openCache(testing::RecordOnSim& s) {
    s.record->cache = std::make_unique<util::DiskCache>(s.dir / "cache-multipurpose");
}

Ended runToEnd(testing::RecordOnSim& s, const std::string& cmd, const std::string& args,
               seconds limit) {
    AppRecord& r = *s.record;
    Ended out;
    try {
        out.answer = s.run(r.dispatch->runop(cmd, args, &r), limit);
    } catch (const std::exception& e) {  // also a run that did not end in time
        out.error = e.what();
    }
    return out;
}

TEST(FastOnSim, RunsThatFindNothingToBuyEndWithAClearAnswerAndNoOrder) {
    struct Row {
        const char* what;
        const char* pin;  // the simulator's quotes of every AAPL option
        const char* args;
        const char* error;    // part of the error the run ends with; empty: it answers
        const char* logged;   // a line the run must have logged
        util::json answer = true;  // the answer of a run that ends without an error
    };
    const Row rows[] = {
        {"every contract costs nothing: the plan ends empty", "pin AAPL 0 0", "AAPL C 1000 0 0 0 0",
         "", "Buying plan for 0 contracts (est $0.00): "},
        {"an option that never gets a bid has no midpoint to place at", "pin AAPL -1 2.5",
         "AAPL C 1000 0 0 0 0", "No midpoint within 10 seconds; no orders were placed",
         "Buying plan for 3 contracts (est $750.00)"},
        {"a boundary that grows too slowly to reach the start strike selects nothing", nullptr,
         "AAPL C 1000 0 2 0 0.000000000001", "No strike within reach of the boundary",
         "Checking strike vs. boundary"},
        {"an amount that is no finite number is refused", nullptr, "AAPL C inf 0 0 0 0 preview", "",
         "amount must be a finite number", nullptr},
        {"a fraction rule that is no finite number is refused", nullptr,
         "AAPL C 1000 0 0 0 nan preview", "", "percentageRun must be a finite number", nullptr},
        {"a large amount is planned without a pass per few contracts", "pin AAPL 2 2.5",
         "AAPL C 10000000000 0 0 0 0 preview", "",
         "Buying plan for 39999999 contracts (est $9,999,999,750.00)", nullptr},
        {"an amount that buys more contracts than a plan holds is refused", "pin AAPL 0.005 0.01",
         "AAPL C 10000000000 0 0 0 0 preview",
         "buys more than 1000000000 contracts; no orders were placed", "Remaining: $"},
        {"an amount beyond any order is refused before anything is looked up", nullptr,
         "AAPL C 1e300 0 0 0 0 preview", "", "amount must be a finite number up to 10,000,000,000",
         nullptr},
        {"a strike count far beyond the chain takes the start strike", "pin AAPL 2 2.5",
         "AAPL C 1000 9223372036854775807 0 0 1e300 preview", "",
         "Buying plan for 3 contracts (est $750.00)", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        testing::RecordOnSim s({"--manual-fills"});
        openCache(s);
        if (row.pin) {
            ASSERT_TRUE(s.sim.control(row.pin).starts_with("ok")) << row.pin;
        }
        test::LogCapture logs;
        Ended end = runToEnd(s, "fast", row.args, seconds(40));
        if (*row.error) {
            EXPECT_NE(end.error.find(row.error), std::string::npos) << end.error << end.answer;
        } else {
            EXPECT_EQ(end.error, "");
            EXPECT_EQ(end.answer, row.answer);
        }
        EXPECT_GE(logs.count(row.logged), 1u);
        EXPECT_TRUE(s.record->ib.trades().empty()) << "no order reached the broker";
    }
}

TEST(FastOnSim, AStrikeSearchThatFindsNothingLetsOtherWorkRun) {
    testing::RecordOnSim s({"--manual-fills"});
    openCache(s);
    test::LogCapture logs;
    // Another piece of work on the same loop: it notes how far the search had got
    // each time it gets a turn.
    bool done = false;
    std::vector<size_t> seen;
    asio::co_spawn(
        s.io,
        [&]() -> asio::awaitable<void> {
            while (!done) {
                seen.push_back(logs.count("Checking strike vs. boundary"));
                co_await asio::post(s.io, asio::use_awaitable);
            }
        },
        asio::detached);
    Ended end = runToEnd(s, "fast", "AAPL C 1000 0 2 0 0.000000000001", seconds(40));
    done = true;
    s.drain();
    ASSERT_NE(end.error.find("No strike within reach of the boundary"), std::string::npos)
        << end.error;
    const size_t checks = logs.count("Checking strike vs. boundary");
    bool during = false;
    for (size_t n : seen) during = during || (n > 0 && n < checks);
    EXPECT_TRUE(during) << "the other work got no turn while the search ran (" << checks
                        << " checks)";
}

}  // namespace
}  // namespace kx::app
