// The predicate commands over the HTTP gateway against kx-gateway-sim: a predicate
// that fires once when the simulator's quote crosses its price, predicate files,
// listing, removal, stopping, and predicates kept bound across a reconnect.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include "tests/app/cmds/predicates/harness.hpp"

namespace kx::test {
namespace {

namespace fs = std::filesystem;
using trading::PredicateId;

// The id in the "[<id>] Parsed: ..." line of the last created predicate.
PredicateId lastParsedId(const LogCapture& logs) {
    // Stays 0 when no line matches. Later matches overwrite earlier ones, so call this right after
    // creating a predicate, before another one is made.
    PredicateId pid = 0;
    // Anchored at the start of the line, and a minus sign is allowed in the id. A line beginning
    // "[42] Parsed: " gives 42.
    static const std::regex parsed(R"(^\[(-?\d+)\] Parsed: )");
    for (const auto& line : logs.lines()) {
        std::smatch m;
        if (std::regex_search(line, m, parsed)) pid = std::stoll(m[1]);
    }
    return pid;
}

// The process id in front keeps test processes that run at the same time apart. The name's ending
// is kept because ifgroup goes by it. The caller removes the file.
fs::path writeFile(const std::string& name, const std::string& text) {
    fs::path p = fs::temp_directory_path() / (std::to_string(::getpid()) + "-" + name);
    std::ofstream(p) << text;
    return p;
}

TEST(PredicateCommands, IfThenFiresOnceWhenTheQuoteCrossesItsPrice) {
    PredicateService s;
    ASSERT_TRUE(s.ready);
    ASSERT_EQ(s.sim.command("quote AAPL 100"), "ok");
    // A quote already held must be below the price before the predicate is made.
    ASSERT_TRUE(s.waitForHeldLast("AAPL", 100));

    // The held last price is 100, so the condition 100 > 150 is false when the predicate is made,
    // and only the later move to 200 can make it true.
    auto answer = s.execute("ifthen if AAPL last > 150: say crossed");
    EXPECT_EQ(answer["success"], true) << answer.dump();
    EXPECT_EQ(s.logs.count("[if AAPL last > 150: say crossed] Configuring predicate..."), 1u);
    const PredicateId pid = lastParsedId(s.logs);
    ASSERT_NE(pid, 0);
    // The HTTP answer and the log must name the same id, as clients learn it from the one and
    // readers from the other.
    EXPECT_EQ(answer["result"]["id"], pid) << answer.dump();
    ASSERT_TRUE(s.runtime()[pid]);
    EXPECT_TRUE(s.runtime().active.count(pid));
    EXPECT_EQ(s.runtime().symbolsFor(pid), std::set<trading::Symbol>{"AAPL"});
    // Something that must not happen cannot be waited for, so the loop runs for a fixed time and
    // the count is read afterwards.
    s.runFor(std::chrono::milliseconds(600));
    EXPECT_EQ(s.logs.count("Predicate scheduling command"), 0u) << "below its price";

    ASSERT_EQ(s.sim.command("quote AAPL 200"), "ok");
    const std::string fired = "[" + std::to_string(pid) + "] Predicate scheduling command: say crossed";
    ASSERT_TRUE(s.waitFor([&] { return s.logs.count(fired) == 1; }));
    s.runFor(std::chrono::milliseconds(1500));  // several more updates above the price
    EXPECT_EQ(s.logs.count(fired), 1u);
    EXPECT_EQ(s.logs.count("Predicate Complete: IfThenSingle("), 1u);
    EXPECT_FALSE(s.runtime()[pid]) << "a predicate made to fire once is deleted";

    // Drops the lines from the predicate's life, so the counts below see only the listing
    // commands.
    s.logs.clear();
    s.execute("iflist");
    EXPECT_EQ(s.logs.count("Active Predicates (0): []"), 1u);
    EXPECT_EQ(s.logs.count("All Predicates (0):"), 1u);
    // Asking for an id that is already deleted is answered with None and is not an error.
    s.execute("ifls " + std::to_string(pid));
    EXPECT_EQ(s.logs.count("[" + std::to_string(pid) + "] Found (NOT ACTIVE): None"), 1u);
}

// The text entry `key` of a function's mailbox; empty when it has none.
std::string mailboxText(const trading::Mailbox& box, const std::string& key) {
    // An entry of another type, such as the boolean under "result", also gives an empty string, so
    // a caller cannot tell it from a missing key.
    const trading::Value* v = trading::mailboxGet(box, key);
    return v && std::holds_alternative<std::string>(*v) ? std::get<std::string>(*v) : "";
}

TEST(PredicateCommands, VerticalSpreadFunctionsAddTheSpreadFromTheSimulatorsChain) {
    PredicateService s;
    ASSERT_TRUE(s.ready);
    struct Row {
        const char* predicate;
        const char* right;  // of both legs
        // Zero in both marks a row whose strikes depend on the live price, so the test cannot name
        // them in advance.
        double bought, sold;  // strikes: the simulator's AAPL chain is 185 to 195 by 2.5
    };
    // The bought strike is the second argument and the sold one adds the third to it: 190 + 5 =
    // 195 for the put, 190 - 2.5 = 187.5 for the call. A strike of 0 leaves the choice to the
    // function.
    const Row rows[] = {
        {"ifthen if vp(AAPL sym, 190, 5) is true: say put spread", "P", 190, 195},
        {"ifthen if verticalcall(AAPL sym, 190, -2.5) is true: say call spread", "C", 190, 187.5},
        {"ifthen if vc(AAPL sym, 0, 2.5) is true: say live call spread", "C", 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.predicate);
        // Without this, the count of fired lines and the search for the id would also see lines of
        // the earlier rows.
        s.logs.clear();
        auto answer = s.execute(row.predicate);
        ASSERT_EQ(answer["success"], true) << answer.dump();
        const PredicateId pid = lastParsedId(s.logs);
        ASSERT_TRUE(s.runtime()[pid]);
        auto fns = s.runtime()[pid]->actives().front()->functions();
        ASSERT_EQ(fns.size(), 1u);
        // Taken before the wait, because firing deletes the predicate and the mailbox could then
        // no longer be reached through the runtime.
        const trading::MailboxP box = fns.front()->mailbox;
        const std::string fired = "[" + std::to_string(pid) + "] Predicate scheduling command: ";
        // The condition only becomes true once the function has filled its mailbox, so the firing
        // also marks the moment from which the entries can be read.
        ASSERT_TRUE(s.waitFor([&] { return s.logs.count(fired) == 1; }, 20000))
            << "the predicate did not fire once the spread was added";

        ASSERT_EQ(box->size(), 7u);
        const char* keys[] = {"result", "spread",      "buy",         "sell",
                              "contract", "contractBuy", "contractSell"};
        // The mailbox keeps its entries in order and is read by position here, so a changed order
        // fails as well as a changed name.
        for (size_t i = 0; i < 7; ++i) EXPECT_EQ((*box)[i].first, keys[i]);
        EXPECT_EQ((*box)[0].second, trading::Value{true});
        auto spread = nlohmann::json::parse(mailboxText(*box, "contract"));
        auto buy = nlohmann::json::parse(mailboxText(*box, "contractBuy"));
        auto sell = nlohmann::json::parse(mailboxText(*box, "contractSell"));
        EXPECT_EQ(spread["secType"], "BAG");
        ASSERT_EQ(spread["comboLegs"].size(), 2u);
        // Ties each combo leg to the contract of its own side: a BUY leg must carry the conId of
        // contractBuy, any other leg that of contractSell. Swapped legs would fail here.
        for (const auto& leg : spread["comboLegs"]) {
            const auto& side = leg["action"] == "BUY" ? buy : sell;
            EXPECT_EQ(leg["conId"], side["conId"]) << leg.dump();
        }
        // A vertical spread has two options of the same symbol, right and expiry that differ only
        // in strike, so both legs are compared with the bought leg's expiry.
        for (const auto* leg : {&buy, &sell}) {
            EXPECT_EQ((*leg)["symbol"], "AAPL");
            EXPECT_EQ((*leg)["right"], row.right);
            EXPECT_EQ((*leg)["lastTradeDateOrContractMonth"], buy["lastTradeDateOrContractMonth"]);
        }
        if (row.bought != 0) {
            EXPECT_EQ(buy["strike"], row.bought);
            EXPECT_EQ(sell["strike"], row.sold);
        } else {
            // The exact strikes are unknown in the live row, but two equal strikes would not make
            // a spread.
            EXPECT_NE(buy["strike"], sell["strike"]);
        }
        // The spread and both legs are live quotes, under the names the mailbox gives.
        for (const char* name : {"buy", "sell"}) {
            const std::string text = mailboxText(*box, name);
            EXPECT_NE(text.find(row.right), std::string::npos) << text;
            EXPECT_TRUE(s.record().quotes.find(app::QuoteKey(text))) << text;
        }
        EXPECT_FALSE(mailboxText(*box, "spread").empty());
    }

    // No chain to build a spread from: the function fails, its mailbox stays
    // empty and the predicate never fires.
    s.logs.clear();
    s.execute("ifthen if vp(MSFT sym, 0, 5) is true: say never");
    const PredicateId pid = lastParsedId(s.logs);
    ASSERT_TRUE(s.runtime()[pid]);
    // Held from the start, so the test can see that the failing function never writes to it.
    const trading::MailboxP box = s.runtime()[pid]->actives().front()->functions().front()->mailbox;
    // Fixed running time, long enough for the function to fail and for a wrong firing to show up.
    s.runFor(std::chrono::milliseconds(3000));
    EXPECT_TRUE(box->empty());
    EXPECT_EQ(s.logs.count("predicate executor for vp] Exception: kx::util::InputError: No option "
                           "chain found for MSFT"),
              1u);
    EXPECT_EQ(s.logs.count("Predicate scheduling command: say never"), 0u);
    EXPECT_TRUE(s.runtime()[pid]) << "still waiting for its function";
}

TEST(PredicateCommands, IfThenKeepsQuotesAndRefusesShortTexts) {
    PredicateService s;
    ASSERT_TRUE(s.ready);
    // The three spaces before "now" shrink to one in the stored command, while the quotes around
    // 'a b' are kept, so it still reads as one argument when the command runs.
    s.execute("ifthen if AAPL last > 100000: say 'a b'   now");
    const PredicateId pid = lastParsedId(s.logs);
    auto single = std::dynamic_pointer_cast<trading::IfThenSingle>(s.runtime()[pid]);
    ASSERT_TRUE(single);
    EXPECT_EQ(single->active->cmd, "say 'a b' now");

    const size_t stored = s.runtime().predicates.size();
    s.execute("ifthen if A: b");  // ten characters: refused before the parser
    EXPECT_EQ(s.runtime().predicates.size(), stored);
    // Long enough to get to the parser, which has no >>> operator. The command reports failure and
    // the store keeps its size.
    auto bad = s.execute("ifthen if AAPL last >>> 3: say x");
    EXPECT_EQ(bad["success"], false);
    EXPECT_EQ(s.runtime().predicates.size(), stored);
}

TEST(PredicateCommands, IfGroupLoadsYamlAndFlowFilesAndStartsOnlyTheirStarts) {
    PredicateService s;
    ASSERT_TRUE(s.ready);
    fs::path yaml = writeFile("bracket.yaml", R"(predicates:
  entry:   {if: 'if AAPL last > 100000: say entry'}
  profit:  {if: 'if AAPL last > 200000: say profit'}
  loss:    {if: 'if AAPL last < 1: say loss'}
  exits:   {peers: [profit, loss]}
  bracket: {active: entry, waiting: exits}
start: [bracket]
)");
    s.execute("ifgroup :load " + yaml.string());
    EXPECT_EQ(s.logs.count("[" + yaml.string() + "] Created 5 predicates!"), 1u);
    EXPECT_EQ(s.runtime().predicates.size(), 5u);
    // All five entries are stored, but only bracket is named under start, so it is the only active
    // id. The predicates inside it run through the group.
    ASSERT_EQ(s.runtime().active.size(), 1u);
    PredicateId bracket = *s.runtime().active.begin();
    EXPECT_TRUE(std::dynamic_pointer_cast<trading::IfThenTree>(s.runtime()[bracket]));
    // The symbol is filed under the group's id, not those of its members, so a quote update for
    // AAPL leads to the active group.
    EXPECT_TRUE(s.runtime().symbolPredicates["AAPL"].count(bracket));
    // An extractor that names a symbol reads its value through the data fetcher. One left unbound
    // would keep its predicate from ever seeing a price, including the parts that are still
    // waiting.
    for (const auto& e : s.runtime().extractors())
        if (e->symbol) { EXPECT_TRUE(e->datafetcher) << e->text(); }

    fs::path flow = writeFile("pair.ifthen", R"(# two checks, one cancels the other, then a third
a = "if AAPL last > 100000: say a"
b = "if AAPL last < 1: say b"
c = "if AAPL bid > 100000: say c"
flow pair: a | b
flow chain: pair -> c -> @
start: chain
)");
    // Empties the store so that the sizes and the single active id below belong to the flow file
    // alone.
    s.runtime().clear();
    s.execute("ifgroup :load " + flow.string());
    EXPECT_EQ(s.logs.count("[" + flow.string() + "] Created 5 predicates!"), 1u);
    ASSERT_EQ(s.runtime().active.size(), 1u);
    PredicateId chain = *s.runtime().active.begin();
    auto tree = std::dynamic_pointer_cast<trading::IfThenTree>(s.runtime()[chain]);
    ASSERT_TRUE(tree);
    // The first step of the chain is pair, so the tree begins with that peer group active, and c
    // has to wait for it.
    EXPECT_TRUE(std::dynamic_pointer_cast<trading::IfThenPeers>(tree->active));
    for (const auto& e : s.runtime().extractors())
        if (e->symbol) { EXPECT_TRUE(e->datafetcher) << e->text(); }

    // Names that are not predicate files change nothing.
    s.logs.clear();
    // No such file was written, and the complaint is about the ending, so the name is checked
    // first.
    s.execute("ifgroup :load notes.json");
    EXPECT_EQ(s.logs.count("[notes.json] Filename must end in .yaml, .yml, or .ifthen"), 1u);
    s.execute("ifgroup mygroup some text");
    EXPECT_EQ(s.logs.count("[mygroup] -> some text"), 1u);
    // Still the contents of the flow file: neither of the two commands above added or removed
    // anything.
    EXPECT_EQ(s.runtime().predicates.size(), 6u);  // five names and the tree inside chain
    fs::remove(yaml);
    fs::remove(flow);
}

// A YAML file is built apart from the live predicates and then stored: one that fails
// part way keeps what it built before the fault, stored and inactive, as a load in
// place does, and starts nothing.
TEST(PredicateCommands, IfGroupYamlThatFailsPartWayKeepsWhatItBuiltInactive) {
    PredicateService s;
    ASSERT_TRUE(s.ready);
    // A live predicate from before the load, to show that a failed file leaves it stored and
    // active.
    s.execute("ifthen if AAPL last > 100000: say before");
    const size_t before = s.runtime().predicates.size();
    const size_t activeBefore = s.runtime().active.size();
    // Differs from the working bracket file in one place: waiting holds a list, [exits], where the
    // other has the plain name exits.
    fs::path yaml = writeFile("partway.yaml", R"(predicates:
  entry:   {if: 'if AAPL last > 100000: say entry'}
  profit:  {if: 'if AAPL last > 200000: say profit'}
  loss:    {if: 'if AAPL last < 1: say loss'}
  exits:   {peers: [profit, loss]}
  bracket: {active: entry, waiting: [exits]}
start: [bracket]
)");
    auto answer = s.execute("ifgroup :load " + yaml.string());
    EXPECT_EQ(answer["success"], false) << answer.dump();
    EXPECT_NE(answer.dump().find("exits"), std::string::npos) << answer.dump();
    // Only the three single predicates are kept; neither the exits group nor bracket is among
    // them.
    EXPECT_EQ(s.runtime().predicates.size(), before + 3);  // entry, profit, loss
    EXPECT_EQ(s.runtime().active.size(), activeBefore);
    std::vector<std::string> said;
    for (const auto& [pid, wrapper] : s.runtime().predicates)
        if (auto single = std::dynamic_pointer_cast<trading::IfThenSingle>(wrapper))
            said.push_back(single->active->cmd);
    // The comparison depends on order: the earlier predicate comes first, then the file's
    // predicates in the order they are written.
    EXPECT_EQ(said,
              (std::vector<std::string>{"say before", "say entry", "say profit", "say loss"}));
    fs::remove(yaml);
}

TEST(PredicateCommands, IfrmDeletesByIdAndIfclearStopsOrDeletesAll) {
    PredicateService s;
    ASSERT_TRUE(s.ready);
    s.execute("ifthen if AAPL last > 100000: say one");
    const PredicateId one = lastParsedId(s.logs);
    s.execute("ifthen if AAPL last > 200000: say two");
    const PredicateId two = lastParsedId(s.logs);
    ASSERT_EQ(s.runtime().active.size(), 2u);

    s.logs.clear();
    // Ids are handled one by one, so the unknown 12345 is reported without stopping the deletion
    // of the first.
    s.execute("ifrm " + std::to_string(one) + " 12345");
    EXPECT_EQ(s.logs.count("[" + std::to_string(one) + "] predicate deleted: IfThenSingle("), 1u);
    EXPECT_EQ(s.logs.count("[12345] predicate not found; nothing deleted"), 1u);
    EXPECT_FALSE(s.runtime()[one]);
    // Here "x" is not a number at all, which is checked before any deletion, unlike an unknown id.
    s.execute("ifrm " + std::to_string(two) + " x");  // refused whole: two stays
    EXPECT_TRUE(s.runtime()[two]);

    // A word that reads as no stops the predicates like no word at all.
    for (const char* line : {"ifclear", "ifclear no", "ifclear 0", "ifclear False", "ifclear off"}) {
        // The pass before has stopped the predicate. Without activating it again, the check for an
        // empty active set would hold even if the command did nothing.
        s.runtime().activate(two);
        s.logs.clear();
        s.execute(line);
        EXPECT_EQ(s.logs.count("Stopping all predicates, but they still exist to be re-activated"),
                  1u) << line;
        EXPECT_TRUE(s.runtime().active.empty()) << line;
        EXPECT_TRUE(s.runtime()[two]) << line;
    }
    // Any word that does not read as no, such as this one, deletes the stored predicates as well
    // as stopping them.
    s.execute("ifclear everything");
    EXPECT_EQ(s.logs.count("Deleting ALL Predicates"), 1u);
    EXPECT_TRUE(s.runtime().predicates.empty());
}

TEST(PredicateCommands, AReconnectKeepsPredicatesBound) {
    PredicateService s;
    ASSERT_TRUE(s.ready);
    ASSERT_EQ(s.sim.command("quote AAPL 100"), "ok");
    // Gives the quote of 100 time to arrive, so that the condition is false when the predicate is
    // made and it is still active when the connection drops.
    s.runFor(std::chrono::milliseconds(400));
    s.execute("ifthen if AAPL last > 150: say after reconnect");
    const PredicateId pid = lastParsedId(s.logs);
    ASSERT_TRUE(s.runtime().active.count(pid));

    // The first connection and the first binding logged the same texts, so they must go before the
    // counts below can stand for the reconnect.
    s.logs.clear();
    // Only the first two characters are compared, because this answer may carry more text after
    // "ok".
    ASSERT_EQ(s.sim.command("drop").substr(0, 2), "ok");
    ASSERT_TRUE(s.waitFor([&] { return s.logs.count("Connected! Current Request") == 1; }, 20000));
    // The connection line comes before the restore is finished, so the binding is checked only
    // after both waits.
    ASSERT_TRUE(s.waitFor([&] { return s.restoreDone() && s.record().connected; }, 20000));
    // Exactly one new binding under the same id: the predicate was neither lost, made anew nor
    // bound twice.
    EXPECT_EQ(s.logs.count("[" + std::to_string(pid) + "] Tracking contract: "), 1u);

    // The move to 200 happens on the new connection, so the firing proves that the predicate reads
    // the restored quote and not one left from before the drop.
    ASSERT_EQ(s.sim.command("quote AAPL 200"), "ok");
    ASSERT_TRUE(s.waitFor([&] {
        return s.logs.count("Predicate scheduling command: say after reconnect") == 1;
    }));
}

}  // namespace
}  // namespace kx::test
