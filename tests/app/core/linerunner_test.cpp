// The line runner over fake commands: which commands a line runs, in which
// order and together, and the lines it logs.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/cmds/dispatch.hpp"
#include "app/core/linerunner.hpp"
#include "tests/app/core/logcapture.hpp"
#include "util/bgtask.hpp"

namespace kx::app {
namespace {

namespace asio = boost::asio;

// Fake commands write their starts and ends to this journal, a LogCapture holds what is logged,
// and the tests compare one or both with expected values. Each case builds its own Fixture, whose
// run() drives the runner's coroutine on a private io_context until it completes. The journal is
// not part of the Fixture: it is shared by all fakes, so a test that reads it must clear it before
// the run, or it also sees entries of earlier cases.
std::vector<std::string> journal;

// Records "+name args" when it starts and "-name" when it ends. "slow" waits the
// milliseconds of its first word; "fail" raises its argument text.
class FakeOp : public util::Op {
  public:
    FakeOp(std::string name, util::OpState* s, std::optional<std::string> a)
        : util::Op(s, std::move(a)), name_(std::move(name)) {}
    // The "+" entry comes before any wait and the "-" entry only on a normal end, so a command
    // that throws or is cancelled while waiting leaves a "+" alone. Without an argument no space
    // is added: "+positions", but "+balance &" for the argument "&".
    asio::awaitable<util::json> run() override {
        std::string text = oargs.value_or("");
        journal.push_back("+" + name_ + (oargs ? " " + text : ""));
        if (name_ == "fail") throw util::Error(text);
        if (name_ == "slow" || name_ == "buy") {
            // "buy" has a fixed wait because its text is an order such as "AAPL 100", which
            // std::stoi would reject.
            int ms = name_ == "buy" ? 50 : std::stoi(text);
            // The timer suspends this coroutine without blocking the thread, so other commands of
            // the same group can start and finish meanwhile.
            asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
            co_await t.async_wait(asio::use_awaitable);
        }
        journal.push_back("-" + name_);
        co_return util::json(name_);
    }

  private:
    std::string name_;
};

util::OpTable fakeTable() {
    util::OpGroup group;
    for (std::string n :
         {"positions", "balance", "orders", "math", "ifthen", "slow", "fail", "buy"}) {
        // The name is captured by value: the factory is called after the loop variable is gone.
        group.emplace_back(n, util::OpClass{[n](util::OpState* s, std::optional<std::string> a) {
                                                return std::make_unique<FakeOp>(n, s, std::move(a));
                                            },
                                            n});
    }
    return util::OpTable{{"Fake", group}};
}

// Members are built in declaration order, and the runner takes dispatch and vars, so it has to
// stay last.
struct Fixture {
    asio::io_context io;
    cmds::Dispatch dispatch{fakeTable()};
    LineRunner::Vars vars;
    LineRunner runner{dispatch, nullptr, vars};

    // Runs one line to its end, for at most 300 rounds of 10 ms, about 3 seconds. An exception
    // that leaves the runner is rethrown from run_for and fails the test. The ASSERT returns from
    // this method only, so the caller's own checks still run after a timeout.
    void run(const std::string& line) {
        bool done = false;
        asio::co_spawn(io, runner.buildAndRun(line), [&](std::exception_ptr e) {
            done = true;
            if (e) std::rethrow_exception(e);
        });
        for (int i = 0; i < 300 && !done; ++i) {
            // run_for leaves the context stopped once it is out of work; without restart the next
            // round would return at once and run nothing.
            io.restart();
            io.run_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(done) << line;
    }
};

// Keeps the log's order, and the match is case-sensitive.
std::vector<std::string> matching(const std::vector<std::string>& lines, const std::string& part) {
    std::vector<std::string> out;
    for (const auto& l : lines) {
        if (l.find(part) != std::string::npos) out.push_back(l);
    }
    return out;
}

TEST(LineRunner, LinesAndTheCommandsTheyRun) {
    struct Case {
        std::string line;
        std::vector<std::string> runs;   // the journal, in order
        std::vector<std::string> added;  // the "Added command" lines
        // Whether one "[All commands] Duration: " line is expected; here that holds for the lines
        // with two commands, while "balance &" and ";;positions" have none.
        bool lineTimer;
    };
    // Group numbers show what runs together. In "slow 60 &; positions &; orders" the first two
    // share group 0: positions ends while slow still waits its 60 ms, so "-positions" precedes
    // "-slow", and orders in group 1 starts only after both.
    const std::vector<Case> cases = {
        {"", {}, {}, false},
        {"   ", {}, {}, false},
        {"  # note", {}, {}, false},
        {";", {}, {}, false},
        {"positions", {"+positions", "-positions"}, {}, false},
        {";;positions",
         {"+positions", "-positions"},
         {"[positions :: sequential] Added command to run group 0"},
         false},
        {"positions; balance",
         {"+positions", "-positions", "+balance", "-balance"},
         {"[positions :: sequential] Added command to run group 0",
          "[balance :: sequential] Added command to run group 1"},
         true},
        {"slow 60 &; positions &; orders",
         {"+slow 60", "+positions", "-positions", "-slow", "+orders", "-orders"},
         {"[slow 60 :: concurrent] Added command to run group 0",
          "[positions :: concurrent] Added command to run group 0",
          "[orders :: sequential] Added command to run group 1"},
         true},
        {"orders; slow 20 &; positions &",
         {"+orders", "-orders", "+slow 20", "+positions", "-positions", "-slow"},
         {"[orders :: sequential] Added command to run group 0",
          "[slow 20 :: concurrent] Added command to run group 1",
          "[positions :: concurrent] Added command to run group 1"},
         true},
        {"balance &",
         {"+balance", "-balance"},
         {"[balance :: concurrent] Added command to run group 0"},
         false},
        {"balance &&",
         {"+balance &", "-balance"},
         {"[balance & :: concurrent] Added command to run group 0"},
         false},
        {"(+ 1 2)", {"+math (+ 1 2)", "-math"}, {}, false},
        {"(+ 1 2) &",
         {"+math (+ 1 2)", "-math"},
         {"[math (+ 1 2) :: concurrent] Added command to run group 0"},
         false},
        {"if x > 1: say hi", {"+ifthen if x > 1: say hi", "-ifthen"}, {}, false},
        {"while x > 1: say hi", {"+ifthen while x > 1: say hi", "-ifthen"}, {}, false},
        {"If x > 1: say hi", {}, {}, false},  // not a shorthand: "If" is no command
        {"buy AAPL 100 # limit later", {"+buy AAPL 100", "-buy"}, {}, false},
        {R"(balance "a;b")", {R"(+balance "a;b")", "-balance"}, {}, false},
        {R"(balance a\;b)", {R"(+balance a\;b)", "-balance"}, {}, false},
        {"positions\tx", {}, {}, false},  // a tab does not cut the command word
        {"balance  two", {"+balance  two", "-balance"}, {}, false},
        {"fail boom; positions",
         {"+fail boom", "+positions", "-positions"},
         {"[fail boom :: sequential] Added command to run group 0",
          "[positions :: sequential] Added command to run group 1"},
         true},
    };
    for (const auto& c : cases) {
        Fixture f;
        journal.clear();
        // Created after the Fixture, so nothing logged while that is built counts as output of the
        // line.
        test::LogCapture logs;
        f.run(c.line);
        EXPECT_EQ(journal, c.runs) << c.line;
        EXPECT_EQ(matching(logs.lines(), "Added command"), c.added) << c.line;
        EXPECT_EQ(logs.count("[All commands] Duration: "), c.lineTimer ? 1u : 0u) << c.line;
        if (c.line.empty() || c.line == "   " || c.line == "  # note" || c.line == ";") {
            EXPECT_TRUE(logs.lines().empty()) << c.line;
        }
    }
}

TEST(LineRunner, ErrorLinesAndBigerror) {
    struct Case {
        std::optional<std::string> bigerror;
        std::string line;
        // Only the start of the logged error is compared, so whatever follows it is left open.
        std::string error;
        bool smallWarning;
    };
    const std::vector<Case> cases = {
        {{}, "fail boom", "[['fail', 'boom']] Error with command: boom", true},
        {{},
         "fail unexpected token x",
         "[['fail', 'unexpected token x']] Error parsing your input: unexpected token x",
         true},
        {{},
         "fail no terminal matches",
         "[['fail', 'no terminal matches']] Error parsing your input: no terminal matches",
         true},
        {"no", "fail boom", "[['fail', 'boom']] Error with command: boom\n", false},
    };
    for (const auto& c : cases) {
        Fixture f;
        // Set after the runner was built, so this also relies on the runner seeing later changes
        // to vars.
        if (c.bigerror) f.vars["bigerror"] = *c.bigerror;
        test::LogCapture logs;
        f.run(c.line);
        // The capital E matters: the small-printer notice contains "bigerror yes" and must not
        // count as an error line.
        auto errors = matching(logs.lines(), "Error ");
        ASSERT_EQ(errors.size(), 1u) << c.line;
        EXPECT_EQ(errors[0].substr(0, c.error.size()), c.error);
        EXPECT_EQ(logs.count("Using small exception printer. 'set bigerror yes' to enable full "
                             "stack trace messages."),
                  c.smallWarning ? 1u : 0u);
        // The duration line follows the error line.
        EXPECT_NE(logs.lines().back().find("[fail] Duration: "), std::string::npos);
    }
}

// A name no command has is one error line, alone or in a group, and the line goes
// on; no listing of the commands is printed.
TEST(LineRunner, UnknownCommandIsOneErrorLineAndTheLineGoesOn) {
    for (const std::string line : {"nosuchcmd 1; orders", "nosuchcmd 1 &; orders &"}) {
        Fixture f;
        std::vector<std::string> printed;
        f.dispatch.setPrinter([&](const std::string& text) { printed.push_back(text); });
        journal.clear();
        test::LogCapture logs;
        f.run(line);
        // Whole records are read here, not just texts, because the level is checked too.
        std::vector<test::LogCapture::Line> unknown;
        for (const auto& r : logs.records())
            if (r.text.find("Unknown command") != std::string::npos) unknown.push_back(r);
        ASSERT_EQ(unknown.size(), 1u) << line;
        EXPECT_EQ(unknown[0].text, "Unknown command: nosuchcmd") << line;
        EXPECT_EQ(unknown[0].level, "ERROR") << line;
        EXPECT_TRUE(printed.empty()) << line;
        EXPECT_EQ(journal, (std::vector<std::string>{"+orders", "-orders"})) << line;
    }
}

// Both failures come at once while slow still has 40 ms to go, so "-slow" before "+orders" proves
// that the group is waited for in full.
TEST(LineRunner, FailingGroupLogsEveryMemberAndTheLineWaits) {
    Fixture f;
    journal.clear();
    test::LogCapture logs;
    f.run("fail one &; slow 40 &; fail two &; orders");
    EXPECT_EQ(journal, (std::vector<std::string>{"+fail one", "+slow 40", "+fail two", "-slow",
                                                 "+orders", "-orders"}));
    EXPECT_EQ(logs.count("[fail one; slow 40; fail two] Collective command running failed?"), 1u);
    EXPECT_EQ(logs.count("[['fail', 'one']] Error with command: one"), 1u);
    EXPECT_EQ(logs.count("[['fail', 'two']] Error with command: two"), 1u);
}

// The stop at 20 ms falls inside the 50 ms of "buy A". In the second line "slow 10" should have
// ended by then, so the group is cancelled with one member done and one waiting.
TEST(LineRunner, CancellingTheLineStopsItsLaterParts) {
    for (std::string line : {"buy A; buy B", "buy A &; slow 10 &; buy B"}) {
        Fixture f;
        journal.clear();
        test::LogCapture logs;
        auto task = util::BGTask::create(f.io.get_executor(), "line",
                                         [&]() { return f.runner.buildAndRun(line); });
        asio::steady_timer t(f.io, std::chrono::milliseconds(20));
        t.async_wait([&](auto) { task->stop(); });
        // Gives the stopped task up to about one second to finish.
        for (int i = 0; i < 100 && !task->done(); ++i) {
            f.io.restart();
            f.io.run_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(task->done()) << line;
        EXPECT_EQ(journal.front(), "+buy A") << line;
        for (const auto& j : journal) EXPECT_NE(j, "+buy B") << line;
    }
}

}  // namespace
}  // namespace kx::app
