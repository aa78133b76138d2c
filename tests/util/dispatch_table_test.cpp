/*
 * Drives the command dispatcher from a typed word to its outcome. A Dispatch is built from a table
 * and works out which prefixes are unique; runop() then creates the matching operation, binds its
 * text with setup() and runs it. Choices and listings are printed to standard output, while help
 * on one command and failures are logged, so the tests capture the two channels separately. The
 * small Op subclasses answer with values that show which one ran or what it was given.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/util/log_capture.hpp"
#include "tests/util/run_sync.hpp"
#include "util/dispatch.hpp"

namespace kx::util {
namespace {

using testing::CoutCapture;
using testing::LogCapture;
using testing::runSync;

// Runs and answers with its name and bound words, so a row shows which ran.
class EchoOp : public Op {
  public:
    EchoOp(std::string name, OpState* state, std::optional<std::string> oargs)
        : Op(state, std::move(oargs)), name_(std::move(name)) {}
    // margs is the rest argument an Op has unless argmap() is overridden, so setup() must run
    // first to bind it; with no text it is an empty array.
    boost::asio::awaitable<json> run() override {
        co_return json{{"ran", name_}, {"margs", arg("margs")}};
    }

  private:
    std::string name_;
};

OpClass echo(const std::string& name, std::string description = {}) {
    return OpClass{[name](OpState* s, std::optional<std::string> a) -> std::unique_ptr<Op> {
                       return std::make_unique<EchoOp>(name, s, std::move(a));
                   },
                   std::move(description)};
}

// The names collide in different ways: add and alias share a letter within one group, buy and
// balance share one across groups, and report is a whole prefix of reporter.
OpTable exampleTable() {
    return {
        {"Orders", OpGroup{{"buy", echo("buy")}}},
        {"Portfolio", OpGroup{{"balance", echo("balance")},
                              {"report", echo("report")},
                              {"reporter", echo("reporter")}}},
        {"Utilities", OpGroup{{"add", echo("add")}, {"alias", echo("alias")}}},
    };
}

// Sorted across groups, unlike completion choices, which keep table order: b offers buy before
// balance.
const char* kAll = "All commands: add, alias, balance, buy, report, reporter\n";
const char* kGroups =
    "Orders:\n\t- buy\n"
    "Portfolio:\n\t- balance\n\t- report\n\t- reporter\n"
    "Utilities:\n\t- add\n\t- alias\n";

TEST(Dispatch, ExampleTablePrefixesAndCompletions) {
    Dispatch d(exampleTable());
    struct Row {
        std::vector<std::string> prefixes;
        std::optional<std::string> target;  // what the prefix table runs, or absent
        std::vector<std::string> completion;
    };
    // A prefix runs a command when one name begins with it, and a full name wins over longer ones:
    // report runs although reporter also matches, while repor stays ambiguous.
    const std::vector<Row> rows = {
        {{"a"}, std::nullopt, {"add", "alias"}},
        {{"ad", "add"}, "add", {"add"}},
        {{"al", "ali", "alia", "alias"}, "alias", {"alias"}},
        {{"b"}, std::nullopt, {"buy", "balance"}},
        {{"ba", "bal", "bala", "balan", "balanc", "balance"}, "balance", {"balance"}},
        {{"bu", "buy"}, "buy", {"buy"}},
        {{"r", "re", "rep", "repo", "repor"}, std::nullopt, {"report", "reporter"}},
        {{"report"}, "report", {"report", "reporter"}},
        {{"reporte", "reporter"}, "reporter", {"reporter"}},
    };
    // The rows hold 1+2+4+1+6+2+5+1+2 = 24 prefixes, so the size check after the loops also proves
    // that the completion table has no entry outside them, not even for the empty prefix.
    size_t prefixCount = 0;
    for (const auto& row : rows) {
        for (const auto& p : row.prefixes) {
            ++prefixCount;
            EXPECT_EQ(d.cmdcompletion().at(p), row.completion) << p;
            auto it = d.totalOps().find(p);
            if (!row.target) {
                EXPECT_EQ(it, d.totalOps().end()) << p;
                continue;
            }
            ASSERT_NE(it, d.totalOps().end()) << p;
            auto op = it->second.make(nullptr, std::nullopt);
            op->setup();
            EXPECT_EQ(runSync(op->run())["ran"], *row.target) << p;
        }
    }
    EXPECT_EQ(d.cmdcompletion().size(), prefixCount);
    EXPECT_EQ(d.fullOps().size(), 6u);
    EXPECT_EQ(d.cmds(),
              (std::vector<std::string>{"add", "alias", "balance", "buy", "report", "reporter"}));
    ASSERT_EQ(d.cmdsByGroup().size(), 3u);
    EXPECT_EQ(std::get<GroupNames>(d.cmdsByGroup()[1]).group, "Portfolio");
    EXPECT_EQ(std::get<GroupNames>(d.cmdsByGroup()[1]).names,
              (std::set<std::string>{"balance", "report", "reporter"}));
}

TEST(Dispatch, ExampleTableRunopOutcomes) {
    Dispatch d(exampleTable());
    struct Row {
        std::string word;
        json result;  // null: nothing ran
        std::string printed;
        std::vector<std::string> logged;
    };
    const std::vector<Row> rows = {
        {"buy", {{"ran", "buy"}, {"margs", json::array()}}, "", {}},
        {"bu", {{"ran", "buy"}, {"margs", json::array()}}, "", {}},
        {"bal", {{"ran", "balance"}, {"margs", json::array()}}, "", {}},
        {"report", {{"ran", "report"}, {"margs", json::array()}}, "", {}},
        {"reporte", {{"ran", "reporter"}, {"margs", json::array()}}, "", {}},
        {"b", nullptr, "Completion choices: buy, balance\n", {}},
        {"rep", nullptr, "Completion choices: report, reporter\n", {}},
        {"r", nullptr, "Completion choices: report, reporter\n", {}},
        {"repor", nullptr, "Completion choices: report, reporter\n", {}},
        {"x", nullptr, kAll, {}},
        {"", nullptr, kAll, {}},
        {"?", nullptr, std::string(kAll) + kGroups, {}},
        {"bal??", nullptr, std::string(kAll) + kGroups, {}},
        {"bal?", nullptr, "", {"INFO|[balance :: *margs] Command: balance [*margs]"}},
        {"b?", nullptr, "Completion choices: buy, balance\n", {}},
    };
    for (const auto& row : rows) {
        LogCapture logs;
        CoutCapture out;
        json result = runSync(d.runop(row.word));
        EXPECT_EQ(result, row.result) << row.word;
        EXPECT_EQ(out.str(), row.printed) << row.word;
        EXPECT_EQ(logs.lines(), row.logged) << row.word;
    }
}

TEST(Dispatch, PassesArgumentTextAndState) {
    struct Record : OpState {
        int seen = 0;
    };
    struct StateOp : Op {
        using Op::Op;
        boost::asio::awaitable<json> run() override {
            ++static_cast<Record*>(state)->seen;
            co_return arg("margs");
        }
    };
    Dispatch d({{"count", opClass<StateOp>()}});
    Record rec;
    // c is a unique prefix of count. The counter in rec goes to 1 only if the operation got the
    // caller's own object and not a copy, so rec must outlive the run.
    EXPECT_EQ(runSync(d.runop("c", "a 'b c'", &rec)), json({"a", "b c"}));
    EXPECT_EQ(rec.seen, 1);
}

TEST(Dispatch, FlatAndEmptyTablesList) {
    struct Case {
        OpTable table;
        std::string word;
        std::string printed;
    };
    std::vector<Case> cases;
    cases.push_back({{{"add", echo("add")}, {"alias", echo("alias")}},
                     "?",
                     "All commands: add, alias\nOther:\b\t- add\n\t- alias\n"});
    // An empty group keeps its heading and gets one bullet with nothing behind it, whereas a table
    // with no entries at all stops after the first line.
    cases.push_back({{{"Empty", OpGroup{}}}, "?", "All commands: \nEmpty:\n\t- \n"});
    cases.push_back({{}, "anything", "All commands: \n"});
    cases.push_back({{}, "?", "All commands: \n"});
    for (const auto& c : cases) {
        Dispatch d(c.table);
        CoutCapture out;
        EXPECT_TRUE(runSync(d.runop(c.word)).is_null());
        EXPECT_EQ(out.str(), c.printed) << c.word;
    }
}

TEST(Dispatch, NameWithoutImplementation) {
    Dispatch d({{"add", OpClass{}}, {"buy", echo("buy")}});
    struct Case {
        std::string word;
        std::optional<std::string> oargs;
        std::string logged;
    };
    // The bracketed label starts with the word as typed, adds the full name when a prefix was
    // typed, and adds the text when there is some: ad gives ad :: add, and empty text gives plain
    // add.
    const std::vector<Case> cases = {
        {"add", std::nullopt, "ERROR|[add] Operation exists but has no implementation!"},
        {"add", "", "ERROR|[add] Operation exists but has no implementation!"},
        {"add", "x y", "ERROR|[add :: x y] Operation exists but has no implementation!"},
        {"ad", std::nullopt, "ERROR|[ad :: add] Operation exists but has no implementation!"},
    };
    for (const auto& c : cases) {
        LogCapture logs;
        CoutCapture out;
        EXPECT_TRUE(runSync(d.runop(c.word, c.oargs)).is_null());
        EXPECT_EQ(logs.lines(), std::vector<std::string>{c.logged}) << c.word;
        EXPECT_EQ(out.str(), "");
    }
}

// Declarations of a typical command, for help and binding failures.
class QuoteOp : public Op {
  public:
    using Op::Op;
    // Covers each form in the usage line: required, defaulted and rest. count has no converter, so
    // typing 0 gives the text "0" and is refused, while the default is the number 0, which differs
    // from that text.
    std::vector<DArg> argmap() override {
        return {
            DArg{.name = "sym", .desc = "Symbol to quote"},
            DArg{.name = "count",
                 .verify = [](const json& v) { return v != "0"; },
                 .errmsg = "must not be 0",
                 .default_ = 0},
            DArg{.name = "mode", .default_ = ""},
            DArg{.name = "*rest"},
        };
    }
    boost::asio::awaitable<json> run() override { co_return arg("sym"); }
};

class BareOp : public Op {
  public:
    using Op::Op;
    std::vector<DArg> argmap() override { return {}; }
    // The dispatcher takes NotImplementedError from setup() as leave to skip binding and still
    // calls run(), so bare followed by a word answers without a log line.
    bool setup() override { throw NotImplementedError("no binding"); }
    boost::asio::awaitable<json> run() override { co_return "bare ran"; }
};

TEST(Dispatch, HelpAndFailedBinding) {
    // Whitespace around a description is trimmed before logging, and the one given for bare does
    // not show up in its help at all.
    Dispatch d({{"Quotes", OpGroup{{"quote", opClass<QuoteOp>("\n  Quote one symbol.\n")},
                                   {"bare", opClass<BareOp>("state: Any = None")},
                                   {"plain", echo("plain")}}}});
    const std::string prefix = "[quote :: sym count mode *rest]";
    struct Case {
        std::string word;
        std::optional<std::string> oargs;
        json result;
        std::vector<std::string> logged;
    };
    // Help logs the usage, the description and then just the lines an argument has, so *rest adds
    // none. A failed binding logs the reason first, then the text given, or None when there was
    // none, and the usage last.
    const std::vector<Case> cases = {
        {"quote?",
         std::nullopt,
         nullptr,
         {"INFO|" + prefix +
              " Command: quote <sym> [count default=\"0\"] [mode default=\"\"] [*rest]",
          "INFO|" + prefix + " Quote one symbol.", "INFO|[quote] Arguments:",
          "INFO|[quote :: sym]: Symbol to quote", "INFO|[quote :: count] Default value: 0",
          "INFO|[quote :: count] Error: must not be 0", "INFO|[quote :: mode] Default value: "}},
        {"q",
         "AAPL 0",
         nullptr,
         {"ERROR|Failed validation of argument 'count' (position 1) (0) because: must not be 0",
          "ERROR|" + prefix + " Argument validation failed: AAPL 0",
          "INFO|" + prefix +
              " Command: quote <sym> [count default=\"0\"] [mode default=\"\"] [*rest]"}},
        {"qu",
         std::nullopt,
         nullptr,
         {"ERROR|Not enough arguments provided! Expected: sym count mode *rest",
          "ERROR|" + prefix + " Argument validation failed: None",
          "INFO|" + prefix +
              " Command: quote <sym> [count default=\"0\"] [mode default=\"\"] [*rest]"}},
        {"quote", "MSFT", "MSFT", {}},
        {"bare?", std::nullopt, nullptr, {"INFO|[bare] Command: bare "}},
        {"bare", "anything", "bare ran", {}},
        {"plain?", std::nullopt, nullptr, {"INFO|[plain :: *margs] Command: plain [*margs]"}},
    };
    for (const auto& c : cases) {
        LogCapture logs;
        EXPECT_EQ(runSync(d.runop(c.word, c.oargs)), c.result) << c.word;
        EXPECT_EQ(logs.lines(), c.logged) << c.word;
    }
}

TEST(Dispatch, ErrorsOfRunReachTheCaller) {
    Dispatch d({{"base", opClass<Op>()}});
    EXPECT_THROW(runSync(d.runop("base")), NotImplementedError);
    // The open quote surfaces before run() is entered, or the base class would raise
    // NotImplementedError here as in the check above.
    EXPECT_THROW(runSync(d.runop("base", "'open")), ShlexError);
}

TEST(Dispatch, DuplicateNameIsReachableOnlyWhole) {
    Dispatch d({{"A", OpGroup{{"add", echo("first")}}}, {"B", OpGroup{{"add", echo("second")}}}});
    // The later registration takes over the full name, but both stay in the completions, so ad has
    // two candidates and resolves to neither.
    EXPECT_EQ(runSync(d.runop("add"))["ran"], "second");
    CoutCapture out;
    EXPECT_TRUE(runSync(d.runop("ad")).is_null());
    EXPECT_EQ(out.str(), "Completion choices: add, add\n");
}

}  // namespace
}  // namespace kx::util
