// alias: the built-in bundles, run through the dispatcher.

#include "tests/app/cmds/harness.hpp"

namespace kx::test {
namespace {

using AliasCommand = CommandsFixture;

// Without arguments the command returns the whole table and takes the "list" action, touching
// neither the journal nor the log.
TEST_F(AliasCommand, ListsTheTableAndRunsNothing) {
    json listing = runop("alias");
    json expected = {{"aliases",
                      {{"buy-spx", {{"async", {"fast spx c :1 0 :2*"}}}},
                       {"sell-spx", {{"async", {"evict SPXW* -1 0"}}}},
                       {"evict", {{"async", {"evict * -1 0"}}}},
                       {"clear-quotes", {{"async", {"qremove blahblah SPXW*"}}}}}},
                     {"action", "list"}};
    EXPECT_EQ(listing, expected);
    EXPECT_TRUE(journal.empty());
    EXPECT_TRUE(logs.lines().empty());
    // Changing the returned listing must not reach the built-in table, so a second call still
    // shows all four aliases.
    listing["aliases"].erase("evict");
    EXPECT_EQ(runop("alias"), expected);
}

TEST_F(AliasCommand, NamesCompareExactly) {
    json r = runop("alias", "BUY-SPX");
    // An unknown name is answered with an error object, not an exception, and the names on offer
    // come in sorted order.
    EXPECT_EQ(r, json({{"error", "Alias 'BUY-SPX' not found"},
                       {"available_aliases", {"buy-spx", "clear-quotes", "evict", "sell-spx"}},
                       {"action", "error"}}));
    EXPECT_EQ(logs.lines(),
              (std::vector<std::string>{
                  "[alias BUY-SPX] Not found?",
                  "Available aliases: ['buy-spx', 'clear-quotes', 'evict', 'sell-spx']"}));
    EXPECT_TRUE(journal.empty());
}

TEST_F(AliasCommand, RunsTheLinesOfAnAliasAndIgnoresExtraWords) {
    for (const char* args : {"evict", "evict now please"}) {
        // Both passes must give the same result, so traces of the first are cleared before the
        // second.
        journal.clear();
        logs.clear();
        json r = runop("alias", args);
        // Each line of the alias gives one entry in "results", here the pair of command name and
        // argument text that the fake returns. The second word onwards of the input changes
        // nothing.
        EXPECT_EQ(r, json({{"alias", "evict"},
                           {"commands", {"evict * -1 0"}},
                           {"results", json::array({json::array({"evict", "* -1 0"})})},
                           {"action", "execute"}}))
            << args;
        EXPECT_EQ(journal, (std::vector<std::string>{"+evict * -1 0", "-evict"}));
        EXPECT_EQ(logged("[alias evict] Running: "),
                  std::vector<std::string>{"[alias evict] Running: {'async': ['evict * -1 0']}"});
    }
    EXPECT_EQ(runop("alias", "clear-quotes")["results"],
              json::array({json::array({"qremove", "blahblah SPXW*"})}));
}

TEST_F(AliasCommand, ALineTheDispatcherRefusesGivesNull) {
    // No values are given for the placeholders, so the text ":1" reaches the command where an
    // amount is expected. The refusal shows up as null in the results instead of an exception, and
    // no command starts.
    json r = runop("alias", "buy-spx");
    EXPECT_EQ(r["results"], json::array({nullptr}));
    EXPECT_TRUE(journal.empty());  // ":1" is no amount
}

TEST_F(AliasCommand, AFailingLineReachesTheCaller) {
    // The sell-spx alias runs an evict line, so making evict fail lets the test see the exception
    // pass through alias and the dispatcher. A failure is thus treated differently from a refused
    // line.
    failing = {"evict"};
    EXPECT_THROW(runop("alias", "sell-spx"), util::Error);
}

}  // namespace
}  // namespace kx::test
