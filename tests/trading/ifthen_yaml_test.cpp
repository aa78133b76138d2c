// YAML predicate files: entries in dependency order, trees, peer groups, the
// self marker, start names, and the failures with what they leave behind.
#include <gtest/gtest.h>

#include <functional>

#include "trading/ifthen_errors.hpp"
#include "trading/ifthen_yaml.hpp"

namespace kx::trading {
namespace {

// Loads YAML documents through an IfThenConfigLoader and checks both the result it returns and the
// runtime reached through its ifthenRuntime pointer. Loading stores the predicates and reports the
// created count, all ids and the start ids. Passing false as the second argument leaves the start
// ids inactive until activate is called. Prices are bound after loading, because bindMid reaches
// only the extractors stored by then, and rt.check then evaluates the active predicates. The
// failure table uses a fresh loader per document and counts what stays stored.
const char* kBracket = R"(
predicates:
  entry:
    if: 'if AAPL mid > 200: say entry'
  profit:
    if: 'if AAPL mid > 210: say profit'
  loss:
    if: 'if AAPL mid < 190: say loss'
  exits:
    peers: [profit, loss]
  bracket:
    active: entry
    waiting: exits
start: [bracket]
)";

// The cast gives null for a stored predicate of another type and for an id that finds nothing.
// Tests rely on that null to tell trees from plain predicates, so check it before dereferencing.
std::shared_ptr<IfThenTree> treeOf(IfThenRuntime& rt, PredicateId pid) {
    return std::dynamic_pointer_cast<IfThenTree>(rt[pid]);
}

// Binds every lookup of every stored wrapper to one changing mid price.
void bindMid(IfThenRuntime& rt, const double& mid) {
    // The fetchers hold a reference to the caller's double, so that variable must outlive every
    // later check. In return, assigning to it changes what the next check reads without binding
    // again. Extractors without a symbol are left alone.
    for (const auto& e : rt.extractors())
        if (e->symbol) e->datafetcher = [&mid](auto&&...) -> Value { return mid; };
}

TEST(IfThenYaml, BracketDocumentLoadsAndRunsAsABracket) {
    IfThenConfigLoader loader;
    IfThenRuntime& rt = *loader.ifthenRuntime;
    auto got = loader.load(kBracket, false);
    // One for each name: entry, profit, loss, exits and bracket. The group and the tree count like
    // the plain predicates.
    EXPECT_EQ(got.created, 5);
    EXPECT_EQ(got.allIds.size(), 5u);
    ASSERT_EQ(got.startIds.size(), 1u);
    PredicateId bracket = *got.startIds.begin();
    auto tree = treeOf(rt, bracket);
    ASSERT_TRUE(tree);
    // The scalar name "exits" resolves to one id, and that id is the whole peer group, not its two
    // members.
    ASSERT_EQ(tree->waiting.size(), 1u);
    auto exits = std::dynamic_pointer_cast<IfThenPeers>(rt[*tree->waiting.begin()]);
    ASSERT_TRUE(exits);
    EXPECT_EQ(exits->active.size(), 2u);
    EXPECT_TRUE(rt.active.empty());

    // 205 is above the entry level of 200 but lies between 190 and 210, so neither exit can fire
    // once the entry has.
    double mid = 205.0;
    bindMid(rt, mid);
    loader.activate(got.startIds);
    EXPECT_EQ(rt.active, IfThenRuntime::IdSet{bracket});

    // std::get throws if a result holds an error instead of a success, so an unexpected runtime
    // error fails the test rather than vanishing from the list.
    auto cmds = [&] {
        std::vector<std::string> out;
        for (auto& r : rt.check("AAPL")) out.push_back(std::get<IfThenRuntimeSuccess>(r).cmd);
        return out;
    };
    EXPECT_EQ(cmds(), std::vector<std::string>{"say entry"});
    // When the active part fires, the tree's id leaves the active set and its waiting id takes the
    // place.
    EXPECT_EQ(rt.active, IfThenRuntime::IdSet{exits->id()});
    // 185 is below 190, so the loss peer fires. That ends the group as a whole, which is why
    // nothing is active afterwards although profit never fired.
    mid = 185.0;
    EXPECT_EQ(cmds(), std::vector<std::string>{"say loss"});
    EXPECT_TRUE(rt.active.empty());
    EXPECT_EQ(rt.predicates.size(), 5u);  // nothing loaded is one-shot

    // A second load makes a second, independent set.
    auto again = loader.load(kBracket, true);
    for (PredicateId pid : again.allIds) EXPECT_FALSE(got.allIds.count(pid));
    // Loading with true activates the start ids at once. The active set was empty before, so it
    // now holds just the new bracket.
    EXPECT_EQ(rt.active, IfThenRuntime::IdSet{*again.startIds.begin()});
}

// A predicate written over several lines (a YAML block text) reads as on one.
TEST(IfThenYaml, BlockTextPredicateReadsAsOneLine) {
    IfThenConfigLoader loader;
    IfThenRuntime& rt = *loader.ifthenRuntime;
    // The block style keeps line breaks, and once the six-space indent is stripped the second line
    // still starts with a space and a tab. All of these must count as plain spacing between words.
    auto got = loader.load(
        "predicates:\n"
        "  entry:\n"
        "    if: |\n"
        "      if AAPL\n"
        "       \tmid > 200\n"
        "        and AAPL mid < 300: say entry\n"
        "start: [entry]\n",
        false);
    ASSERT_EQ(got.startIds.size(), 1u);
    double mid = 205.0;
    bindMid(rt, mid);
    loader.activate(got.startIds);
    auto fired = rt.check("AAPL");
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(std::get<IfThenRuntimeSuccess>(fired[0]).cmd, "say entry");
}

TEST(IfThenYaml, WaitingNamesSelfMarkerAndUnknownNames) {
    IfThenConfigLoader loader;
    IfThenRuntime& rt = *loader.ifthenRuntime;
    // With the second argument left out, the start names become active during the load, so the
    // check below needs no activate call.
    auto got = loader.load(R"(
predicates:
  tick: {if: 'while AAPL mid > 1: say tick'}
  again: {active: tick, waiting: ':self'}
  lost: {active: tick, waiting: nowhere}
  nums: {active: tick, waiting: [5, tick]}
start: [again, lost]
)");
    EXPECT_EQ(got.created, 4);
    // Zero stands for "not found yet"; the assertion after the loop requires that every one was
    // replaced.
    PredicateId again = 0, lost = 0, nums = 0, tick = 0;
    // The ids carry no names, so each predicate is recognised by its shape: no tree is tick, a
    // tree waiting on its own id is again, one waiting on a stored id is nums, and the remaining
    // one is lost.
    for (PredicateId pid : got.allIds) {
        auto t = treeOf(rt, pid);
        if (!t) {
            tick = pid;
        } else if (t->waiting.count(pid)) {
            again = pid;
        } else if (t->waiting.size() == 1 && rt[*t->waiting.begin()]) {
            nums = pid;
        } else {
            lost = pid;
        }
    }
    ASSERT_TRUE(again && lost && nums && tick);
    EXPECT_EQ(treeOf(rt, again)->waiting, std::set<PredicateId>{again});
    EXPECT_EQ(treeOf(rt, nums)->waiting, std::set<PredicateId>{tick});  // the 5 is skipped
    // An unknown scalar waiting name does not fail the load. It yields an id under which nothing
    // is stored, and the trouble surfaces only when the tree fires.
    EXPECT_FALSE(rt[*treeOf(rt, lost)->waiting.begin()]);

    double mid = 5.0;
    bindMid(rt, mid);
    auto results = rt.check("AAPL");
    ASSERT_EQ(results.size(), 3u);  // two fired, one waiting name is unknown
    // Waiting on itself puts the tree straight back into the active set, while lost drops out with
    // nothing to follow it.
    EXPECT_TRUE(rt.active.count(again));
    EXPECT_FALSE(rt.active.count(lost));
    const auto& err = std::get<IfThenRuntimeError>(results.back());
    EXPECT_EQ(err.pid, lost);
    EXPECT_EQ(err.message, "Why didn't the predicate exist?");
}

TEST(IfThenYaml, KeyCaseStartFormsAndBodiesThatMakeNothing) {
    IfThenConfigLoader loader;
    IfThenRuntime& rt = *loader.ifthenRuntime;
    // Keys are matched whatever their case, and unknown keys such as "note" or the top-level
    // "other" are passed over.
    auto got = loader.load(R"(
predicates:
  a: {If: 'if AAPL mid > 1: say a'}
  b: {IF: 'if AAPL mid > 2: say b'}
  g: {Peers: [a, b]}
  t: {ACTIVE: a, waiting: [b]}
  nothing: {}
  onlywaits: {waiting: a}
  extra: {if: 'if AAPL mid > 3: say c', note: z}
  z: {if: 'if AAPL mid > 4: say z'}
  tp: {peers: [a, b], active: a, waiting: b}
other: ignored
)");
    EXPECT_EQ(got.created, 7);  // neither "nothing" nor "onlywaits"
    EXPECT_TRUE(got.startIds.empty());
    EXPECT_TRUE(rt.active.empty());
    size_t trees = 0, groups = 0;
    for (const auto& [pid, w] : rt.predicates) {
        trees += treeOf(rt, pid) != nullptr;
        groups += std::dynamic_pointer_cast<IfThenPeers>(w) != nullptr;
    }
    // Key order matters in a body: tp gives peers before active and ends as a tree only, so g is
    // the one group counted. The failure table holds a body with active before peers, which is
    // refused.
    EXPECT_EQ(trees, 2u);  // t, and tp whose peers came first
    EXPECT_EQ(groups, 1u);

    EXPECT_TRUE(
        loader.load("predicates: {a: {if: 'if AAPL mid > 1: say a'}}\nstart: []").startIds.empty());
}

// A large file: a group naming thousands of members, each twice, and a start list
// with repeats create each name once; the group fires as a group of peers.
TEST(IfThenYaml, LargeGroupWithRepeatedMembersLoadsEachOnce) {
    constexpr int kCount = 20000;
    std::string text = "predicates:\n", peers;
    // Member i needs a price above i + 1, so a price of 3.5 satisfies p0, p1 and p2 together and
    // the order of the peers decides which one speaks.
    for (int i = 0; i < kCount; ++i) {
        text += "  p" + std::to_string(i) + ": {if: 'if AAPL mid > " + std::to_string(i + 1) +
                ": say " + std::to_string(i) + "'}\n";
        peers += (i ? ", p" : "p") + std::to_string(i);
    }
    text += "  all: {peers: [" + peers + ", " + peers + "]}\nstart: [all, all, all]\n";
    IfThenConfigLoader loader;
    IfThenRuntime& rt = *loader.ifthenRuntime;
    auto got = loader.load(text, false);
    // The 20000 members plus the group itself; naming a member twice creates nothing more.
    EXPECT_EQ(got.created, kCount + 1);
    ASSERT_EQ(got.startIds.size(), 1u);
    EXPECT_TRUE(std::dynamic_pointer_cast<IfThenPeers>(rt[*got.startIds.begin()]));
    EXPECT_EQ(rt.predicates.size(), static_cast<size_t>(kCount + 1));

    double mid = 3.5;
    bindMid(rt, mid);
    loader.activate(got.startIds);
    std::vector<std::string> said;
    for (auto& r : rt.check("AAPL")) said.push_back(std::get<IfThenRuntimeSuccess>(r).cmd);
    EXPECT_EQ(said, std::vector<std::string>{"say 0"});  // the first peer to fire ends the rest
}

TEST(IfThenYaml, FailuresAndWhatTheyLeaveStored) {
    struct Case {
        const char* doc;
        std::function<void(const std::exception&)> check;  // checks the failure
        size_t stored;                                     // wrappers left in the runtime
    };
    // Compares the whole message. The wanted text is captured by value because the returned
    // function is called long after this call has ended.
    auto msg = [](std::string want) {
        return [want](const std::exception& e) { EXPECT_EQ(e.what(), want); };
    };
    // The argument is a typed null pointer that only carries the exception type and is never read.
    // Types derived from the named one pass too.
    auto is = [](auto* tag) {
        using T = std::remove_pointer_t<decltype(tag)>;
        return [](const std::exception& e) { EXPECT_TRUE(dynamic_cast<const T*>(&e)) << e.what(); };
    };
    const std::string noMap = "Predicates must exist and must be a map of names to predicates!";
    // Three valid predicates that are stored before the later part of a document fails, hence the
    // count of 3 in the cases built on them.
    const char* p3 =
        "  entry: {if: 'if AAPL mid > 1: say e'}\n"
        "  profit: {if: 'if AAPL mid > 2: say p'}\n"
        "  loss: {if: 'if AAPL mid < 1: say l'}\n";
    // A name inside a waiting list does not cause its entry to be made first. The bracket is
    // reached while exits is not stored, so the error names exits and just the three plain
    // predicates remain.
    std::string seqWaiting = std::string("predicates:\n") + p3 +
                             "  exits: {peers: [profit, loss]}\n"
                             "  bracket: {active: entry, waiting: [exits]}\n";
    std::string scalarStart = std::string("predicates:\n") + p3 + "start: entry\n";
    // The first start name is valid, yet nothing may be active afterwards: names are resolved
    // before any is activated.
    std::string badStart = std::string("predicates:\n") + p3 + "start: [entry, nope]\n";
    // The self marker works as a scalar only; inside a list it is looked up like any other name
    // and not found.
    std::string selfSeq =
        std::string("predicates:\n") + p3 + "  t: {active: entry, waiting: [':self']}\n";
    // A stored count of 0 beside a valid predicate means the document was refused before anything
    // was made, as with the null body of b. A count of 1 means the valid predicate was made first
    // and stays. The c_str() pointers borrow from the strings above, which must outlive this
    // array.
    Case cases[] = {
        {"predicates: [unclosed", is((IfThenYamlError*)nullptr), 0},
        {"", msg(noMap), 0},
        {"- a\n- b", msg(noMap), 0},
        {"start: [a]", msg(noMap), 0},
        {"predicates: [a, b]", msg(noMap), 0},
        {"predicates: {a: !!python/object:os.system {}}", is((IfThenYamlError*)nullptr), 0},
        {"predicates:\n  a: {if: 'if AAPL mid > 1: say a'}\n  b:\n", is((IfThenTypeError*)nullptr),
         0},
        {"predicates: {a: {peers: [[x]]}}", is((IfThenTypeError*)nullptr), 0},
        {"predicates: {t: {active: t, waiting: t}}", is((IfThenCycleError*)nullptr), 0},
        {"predicates: {a: {Waiting: b, active: c}, b: {Waiting: a, active: c}}",
         is((IfThenCycleError*)nullptr), 0},
        {"predicates: {g: {peers: [g, h]}}", is((IfThenCycleError*)nullptr), 0},
        {seqWaiting.c_str(), msg("'exits'"), 3},
        {selfSeq.c_str(), msg("':self'"), 3},
        {scalarStart.c_str(), is((IfThenAssertion*)nullptr), 3},
        {badStart.c_str(), msg("'nope'"), 3},
        {"predicates: {a: {if: 'if AAPL mid > 1: say a'}, t: {active: a}}",
         msg("Failed to process successfully?"), 1},
        {"predicates: {a: {if: 'if AAPL mid > 1: say a'}, t: {active: a, waiting: []}}",
         msg("Failed to process successfully?"), 1},
        {"predicates: {a: {if: 'if AAPL mid > 1: say a'}, t: {active: a, waiting: 5}}",
         msg("Why did you give us bodybody=5 here?"), 1},
        {"predicates: {a: {if: 'if AAPL mid > 1: say a'}, t: {active: a, peers: [a]}}",
         is((IfThenAssertion*)nullptr), 1},
        {"predicates: {a: {if: 'if AAPL mid > 1: say a'}, t: {active: a, ACTIVE: a}}",
         is((IfThenAssertion*)nullptr), 1},
        {"predicates: {a: {if: 'if AAPL mid > 1: say a'}, t: {active: a, if: 'x'}}",
         is((IfThenAssertion*)nullptr), 1},
        {"predicates: {a: {if: 'if AAPL mid > 1: say a'}, t: {peers: a}}",
         is((IfThenAssertion*)nullptr), 1},
        {"predicates: {e: {}, t: {active: e, waiting: x}}", msg("'e'"), 0},
        {"predicates: {w: {waiting: x}, t: {peers: [w, w]}}",
         msg("Failed to process successfully?"), 0},
        {"predicates: {a: {if: 'if AAPL mid >'}}", is((ParseError*)nullptr), 0},
        {"predicates: {a: {if: 5}}", is((IfThenTypeError*)nullptr), 0},
        {"predicates: {a: {if: 'if AAPL mid > 1: say a'}}\n---\nx: 1",
         is((IfThenYamlError*)nullptr), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.doc);
        // A new loader for each case keeps the stored counts independent of the cases before it.
        IfThenConfigLoader loader;
        try {
            loader.load(c.doc);
            ADD_FAILURE() << "loaded";
        } catch (const std::exception& e) {
            c.check(e);
        }
        EXPECT_EQ(loader.ifthenRuntime->predicates.size(), c.stored);
        EXPECT_TRUE(loader.ifthenRuntime->active.empty());
    }
}

TEST(IfThenYaml, DeeplyNestedDocumentsAreRefused) {
    // A hundred thousand open brackets with none closed: the load has to end in the loader's own
    // exception, not by running out of stack.
    std::string deep = "predicates: {a: {if: " + std::string(100000, '[') + "}}";
    IfThenConfigLoader loader;
    EXPECT_THROW(loader.load(deep), IfThenYamlError);
}

}  // namespace
}  // namespace kx::trading
