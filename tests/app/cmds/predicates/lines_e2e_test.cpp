// A fired predicate's two lines wait while its command starts, over the gateway
// against kx-gateway-sim: the run log still has them before the command's own
// first line, whether the command places an order or fails at once.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/app/cmds/predicates/harness.hpp"

namespace kx::test {
namespace {

// The index of the first record at or after `from` that `match` takes; -1 for none.
long firstRecord(const std::vector<LogCapture::Line>& records, size_t from,
                 const std::function<bool(const LogCapture::Line&)>& match) {
    for (size_t i = from; i < records.size(); ++i)
        if (match(records[i])) return static_cast<long>(i);
    return -1;
}

bool contains(const LogCapture::Line& l, const std::string& part) {
    return l.text.find(part) != std::string::npos;
}

TEST(PredicateLines, FiredLinesStayBeforeTheCommandsOwnFirstLine) {
    struct Case {
        const char* name;
        std::string cmd;
        // The command's own first line.
        std::function<bool(const LogCapture::Line&)> own;
        // What shows the command went on to its end (or failed).
        std::string done;
    };
    const Case cases[] = {
        {"an order", "buy AAPL 1 LMT @ 140",
         [](const LogCapture::Line& l) { return contains(l, "Requesting: "); }, "] Placed: Trade("},
        {"a command that fails at once", "buy AAPL",
         [](const LogCapture::Line& l) { return l.level == "WARNING" || l.level == "ERROR"; },
         "Error with command: "},
    };
    for (const Case& c : cases) {
        PredicateService s;
        ASSERT_TRUE(s.ready) << c.name;
        ASSERT_EQ(s.sim.command("quote AAPL 100"), "ok");
        // A quote already held must be below the price before the predicate is made.
        ASSERT_TRUE(s.waitForHeldLast("AAPL", 100)) << c.name;
        auto answer = s.execute("ifthen if AAPL last > 150: " + c.cmd);
        ASSERT_EQ(answer["success"], true) << c.name << ": " << answer.dump();
        const std::string pid = answer["result"]["id"].dump();
        s.logs.clear();

        ASSERT_EQ(s.sim.command("quote AAPL 200"), "ok");
        ASSERT_TRUE(s.waitFor([&] { return s.logs.count(c.done) > 0; })) << c.name;
        const auto records = s.logs.records();
        const long complete = firstRecord(records, 0, [](const LogCapture::Line& l) {
            return l.text.starts_with("Predicate Complete: IfThenSingle(");
        });
        const long scheduling = firstRecord(records, 0, [&](const LogCapture::Line& l) {
            return l.text == "[" + pid + "] Predicate scheduling command: " + c.cmd;
        });
        ASSERT_GE(complete, 0) << c.name;
        EXPECT_EQ(scheduling, complete + 1) << c.name;
        const long own = firstRecord(records, 0, c.own);
        EXPECT_GT(own, scheduling) << c.name;
        EXPECT_EQ(s.logs.count("Predicate Complete: "), 1u) << c.name;
    }
}

}  // namespace
}  // namespace kx::test
