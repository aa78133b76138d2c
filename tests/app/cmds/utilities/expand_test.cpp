// expand: every combination of the expanded words, run at once through the dispatcher.

#include "tests/app/cmds/harness.hpp"

namespace kx::test {
namespace {

using ExpandCommand = CommandsFixture;

// Builds the answer expected for one run: a two-element array of the command word and the rest of
// its line as a single string.
json pair(const std::string& name, const std::string& args) {
    return json::array({name, args});
}

TEST_F(ExpandCommand, RunsEveryCombinationInOrder) {
    json r = runop("expand", "buy {AAPL,MSFT} $10_000 AF");
    // The outer json::array call matters: a plain brace list of two-element arrays that each start
    // with a string would become a JSON object keyed by "buy".
    EXPECT_EQ(r, json::array({pair("buy", "AAPL $10_000 AF"), pair("buy", "MSFT $10_000 AF")}));
    EXPECT_EQ(logs.lines()[0], "Expanding request into commands: buy {AAPL,MSFT} $10_000 AF");
    EXPECT_EQ(logs.lines()[1],
              "Running commands (2): ['buy AAPL $10_000 AF', 'buy MSFT $10_000 AF']");

    // The first request's starts are still in the journal and would otherwise be counted with the
    // next eight.
    journal.clear();
    r = runop("expand", "buy {NVDA,AMD} {$5_000,$9_000} {AF,LIM}");
    std::vector<std::string> started;
    // Only starts carry '+', so dropping the other entries leaves the order in which the runs
    // began.
    for (const auto& j : journal)
        if (j[0] == '+') started.push_back(j);
    // The last group varies fastest: 2 symbols x 2 amounts x 2 algos give 8 lines, with AF and LIM
    // alternating.
    EXPECT_EQ(started, (std::vector<std::string>{"+buy NVDA $5_000 AF", "+buy NVDA $5_000 LIM",
                                                 "+buy NVDA $9_000 AF", "+buy NVDA $9_000 LIM",
                                                 "+buy AMD $5_000 AF", "+buy AMD $5_000 LIM",
                                                 "+buy AMD $9_000 AF", "+buy AMD $9_000 LIM"}));
    EXPECT_EQ(r.size(), 8u);
    EXPECT_EQ(r[7], pair("buy", "AMD $9_000 LIM"));
}

TEST_F(ExpandCommand, WordsExpandAsBraceGroups) {
    // Number ranges drop zero padding, a range outside braces stays plain text, and an empty
    // alternative keeps the bare prefix. Quotes hold a word with a space together and are then
    // removed. In a nested group only the inner one expands, so the outer braces remain as text.
    struct Case {
        const char* words;
        std::vector<std::string> args;  // argument texts of "orders"
    } cases[] = {
        {"{3..1}", {"3", "2", "1"}},
        {"{1..3,10}", {"1", "2", "3", "10"}},
        {"{-1..1}", {"-1", "0", "1"}},
        {"{5..5}", {"5"}},
        {"{01..03}", {"1", "2", "3"}},
        {"x{,y}", {"x", "xy"}},
        {"a{}b", {"ab"}},
        {"{a,b}{1..2}", {"a1", "a2", "b1", "b2"}},
        {"$10_000 1..2", {"$10_000 1..2"}},
        {"'a b{1,2}'", {"a b1", "a b2"}},
        {"{a,{b,c}}", {"{a,b}", "{a,c}"}},
    };
    for (const auto& c : cases) {
        json expected = json::array();
        for (const auto& a : c.args) expected.push_back(pair("orders", a));
        EXPECT_EQ(runop("expand", std::string("orders ") + c.words), expected) << c.words;
    }
}

TEST_F(ExpandCommand, OneWordRunsTheCommandWithoutArguments) {
    EXPECT_EQ(runop("expand", "orders"), json::array({pair("orders", "")}));
    // The space after the command word stays in the logged line even when there are no arguments.
    EXPECT_EQ(logs.lines()[1], "Running commands (1): ['orders ']");
    EXPECT_EQ(runop("expand", "{orders,positions}"),
              json::array({pair("orders", ""), pair("positions", "")}));
}

TEST_F(ExpandCommand, RunsStartTogetherAndResultsKeepCombinationOrder) {
    json r = runop("expand", "wait {40,5,20}");
    EXPECT_EQ(r, json::array({pair("wait", "40"), pair("wait", "5"), pair("wait", "20")}));
    // All three starts come before the first end; running them one after another would alternate
    // '+' and '-'.
    EXPECT_EQ(journal, (std::vector<std::string>{"+wait 40", "+wait 5", "+wait 20", "-wait",
                                                 "-wait", "-wait"}));
}

TEST_F(ExpandCommand, RefusedArgumentsGiveNullAndUnknownCommandsFail) {
    // Index 1 is the second combination, "c x".
    EXPECT_EQ(runop("expand", "fast spx c {1,x}")[1], json(nullptr));
    // A line that names no command ran nothing: that is an error, not a null result.
    EXPECT_EQ(runop("expand", "{orders,zzznothing} x"),
              json::array({pair("orders", "x"), {{"error", "Unknown command: zzznothing"}}}));
}

TEST_F(ExpandCommand, AFailingRunIsReportedInItsPlaceAndTheOthersKeepTheirResults) {
    failing = {"positions"};
    // The repeated "orders" runs twice, as equal combinations are not merged.
    EXPECT_EQ(runop("expand", "{orders,positions,orders} x"),
              json::array({pair("orders", "x"), {{"error", "positions failed"}}, pair("orders", "x")}));
    EXPECT_TRUE(logged("Exception in multi-command execution?").empty());
}

TEST_F(ExpandCommand, BadRangesEmptyLinesAndHugeProductsFailBeforeAnythingRuns) {
    for (const char* words :
         {"orders {a..c}", "orders {1..2..3}", "", "orders {1..200} {1..100}"}) {
        logs.clear();
        EXPECT_THROW(runop("expand", words), util::Error) << words;
        // The journal is not cleared between cases, so a start in any earlier case would fail here
        // too.
        EXPECT_TRUE(journal.empty()) << words;
        EXPECT_EQ(logs.lines()[0], std::string("Expanding request into commands: ") + words);
    }
    // 100 x 100 = 10,000 combinations still run, while the 200 x 100 = 20,000 above are refused.
    EXPECT_EQ(runop("expand", "orders {1..100} {1..100}").size(), 10'000u);
}

}  // namespace
}  // namespace kx::test
