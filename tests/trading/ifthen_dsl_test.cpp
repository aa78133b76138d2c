// The flow loader: syntax-error reports, validation order, creation of
// trees and peer groups, "@", start ids, and running loaded flows.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "trading/ifthen_dsl.hpp"
#include "trading/ifthen_errors.hpp"

namespace kx::trading {
namespace {

// Predicates p, a, b, c, q, r (each firing "say <name>" while XX bid > 0).
std::string preds(std::initializer_list<const char*> names = {"p", "a", "b", "c", "q", "r"}) {
    // The name goes in twice through {0}, so "a" becomes the line a = "while XX bid > 0: say a".
    // The command doubles as a tag by which idOf finds the predicate again.
    std::string out;
    for (const char* n : names) out += fmt::format("{0} = \"while XX bid > 0: say {0}\"\n", n);
    return out;
}

// Loads a text into a fresh runtime and gives its lookups a constant quote of 1.0, so each "XX bid
// > 0" holds whenever it is checked and only the flow structure decides what fires.
struct Loaded {
    IfThenDSLLoader loader;
    IfThenLoadResult got;
    IfThenRuntime& rt() { return *loader.ifthenRuntime; }

    // The readers are attached after load because the extractors exist only then. Lookups without
    // a symbol are constants and keep their own value. A later load through the same loader gets
    // no readers from here.
    explicit Loaded(const std::string& text, bool activate = true) {
        got = loader.load(text, activate);
        for (const auto& e : rt().extractors())
            if (e->symbol) e->datafetcher = [](auto&&...) -> Value { return 1.0; };
    }
    // The id a predicate name received: the single whose command is "say <name>".
    PredicateId idOf(const std::string& name) {
        // Trees and peer groups fail the cast and are passed over. If the same text was loaded
        // twice, the first match in map order is returned.
        for (const auto& [pid, w] : rt().predicates)
            if (auto s = std::dynamic_pointer_cast<IfThenSingle>(w);
                s && s->active->cmd == "say " + name)
                return pid;
        // Zero means not found; the tests below also start their ids at 0 and treat that as unset.
        return 0;
    }
    // Null when the id belongs to a single or a peer group, so callers scanning mixed ids must
    // test the result before using it.
    std::shared_ptr<IfThenTree> tree(PredicateId pid) {
        return std::dynamic_pointer_cast<IfThenTree>(rt()[pid]);
    }
    // One round of checks for XX. Only the commands of successes are kept, in the order the
    // runtime reports them; other outcomes are dropped.
    std::vector<std::string> fire() {
        std::vector<std::string> out;
        for (auto& r : rt().check("XX")) {
            if (auto* ok = std::get_if<IfThenRuntimeSuccess>(&r)) out.push_back(ok->cmd);
        }
        return out;
    }
};

// Returns the message of a text that must fail to load, and checks that the failure left no
// predicate behind in the runtime. Another exception type escapes and fails the calling test.
std::string rejection(const std::string& text) {
    IfThenDSLLoader loader;
    try {
        loader.load(text);
    } catch (const DSLValidationError& e) {
        EXPECT_TRUE(loader.ifthenRuntime->predicates.empty()) << text;
        return e.what();
    }
    // An accepted text is recorded as a failure here, and the empty result then fails the caller's
    // comparison too.
    ADD_FAILURE() << "accepted: " << text;
    return "";
}

TEST(FlowLoader, SyntaxErrorsShowTheLineAndACaret) {
    std::string msg = rejection("a = \"while XX bid > 0: say a\"\nxy = zz\nstart: a");
    // The parser's own wording starts at "No terminal" and is cut off. The caret follows two
    // spaces of indent plus column minus one: the first z is in column 6, so 2 + 5 = 7 spaces.
    EXPECT_EQ(msg.substr(0, msg.find("No terminal")),
              "Syntax error at line 2:\n  xy = zz\n       ^\n");
    msg = rejection("x ? start: x");
    EXPECT_EQ(msg.substr(0, msg.find("No terminal")),
              "Syntax error at line 1:\n  x ? start: x\n    ^\n");
    // An empty text, a lone comment and a predicate without a start line all end too early. There
    // is no position to point at, so no line or caret is shown; rfind with position 0 tests for a
    // prefix.
    for (const std::string& noPosition :
         {std::string(), std::string("# nothing\n"), preds({"a"})}) {
        msg = rejection(noPosition);
        EXPECT_EQ(msg.rfind("Syntax error: Unexpected end of input; expected one of: ", 0), 0u)
            << msg;
    }

    // Lines count from 1, and a line outside the text gives an empty context. Columns below 1 are
    // treated as 1. A tab counts as one column: column 3 of the second line puts the caret after 2
    // + 2 spaces.
    std::vector<std::string> lines{"first", "\tsecond"};
    struct Case {
        long line, col;
        std::string context;
    } cases[] = {{1, 1, "  first\n  ^"},
                 {2, 3, "  \tsecond\n    ^"},
                 {1, 0, "  first\n  ^"},
                 {1, -4, "  first\n  ^"},
                 {0, 1, ""},
                 {-1, 1, ""},
                 {3, 1, ""}};
    for (const auto& c : cases)
        EXPECT_EQ(IfThenDSLLoader::_get_error_context(lines, c.line, c.col), c.context);
}

TEST(FlowLoader, ValidationReportsTheFirstFailingCheck) {
    // Several texts hold two mistakes, which fixes the order: duplicates come before undefined
    // references, those before a bad start name, and both a bad start name and a cycle before
    // predicate syntax. The suffixes trace the path into the flow: a -> zz -> b reads as a -> (zz
    // -> b), so zz is the active part of the waiting part. A cycle is reported under the flow
    // where the search entered, hence 'fa' although only fb and fc form the loop.
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {preds({"a"}) + "a = \"while XX bid > 1: say x\"\nstart: a", "Duplicate definition: 'a'"},
        {preds({"a"}) + "flow a: a | a\nstart: a", "Duplicate definition: 'a'"},
        {preds({"a"}) + "a = \"x\"\nflow f: zz\nstart: f", "Duplicate definition: 'a'"},
        {preds() + "flow f: a -> (b | zz)\nstart: f",
         "Undefined reference 'zz' in flow 'f' (waiting) (peer)"},
        {preds() + "flow g: a -> zz -> b\nstart: g",
         "Undefined reference 'zz' in flow 'g' (waiting) (active)"},
        {preds() + "flow f: yy | zz\nstart: nope", "Undefined reference 'yy' in flow 'f' (peer)"},
        {preds({"a"}) + "bad = \"nonsense\"\nstart: nope", "Start reference 'nope' is not defined"},
        {preds() + "bad = \"nonsense\"\nflow x: p -> y\nflow y: q -> x\nstart: x",
         "Circular dependency detected involving 'x'"},
        {preds() + "flow fa: p -> fb\nflow fb: q -> fc\nflow fc: r -> fb\nstart: fa",
         "Circular dependency detected involving 'fa'"},
        {preds() + "flow x: p | y\nflow y: @ -> x\nstart: x",
         "Circular dependency detected involving 'x'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(rejection(c.text), c.message);
    }
    for (const char* bad : {"nonsense", "", "if XX bid >"}) {
        // Only the prefix is fixed; the size check makes sure some detail from the predicate
        // parser follows it.
        std::string msg = rejection(preds({"a"}) + "bad = \"" + bad + "\"\nstart: a");
        EXPECT_EQ(msg.rfind("Invalid predicate syntax in 'bad': ", 0), 0u) << msg;
        EXPECT_GT(msg.size(), std::string("Invalid predicate syntax in 'bad': ").size());
    }
    // References may point forward; "@" passes anywhere.
    Loaded ok(preds() + "flow f: g | @\nflow g: a -> b\nstart: f");
    // Six predicates plus f and g. The count is of definitions that received an id, so f counts
    // although it merely stands for g.
    EXPECT_EQ(ok.got.created, 8);
}

TEST(FlowLoader, FailuresOutsideValidationPassUnchanged) {
    IfThenDSLLoader loader;
    // A flow that names itself raises IfThenCycleError, unlike a loop through two flows, which is
    // a validation error. The second text fails because z is not a hexadecimal digit.
    EXPECT_THROW(loader.load(preds() + "flow f: a -> f\nstart: f"), IfThenCycleError);
    EXPECT_THROW(loader.load(preds({"a"}) + "x = \"\\x4z\"\nstart: a"), FlowDecodeError);
    EXPECT_TRUE(loader.ifthenRuntime->predicates.empty());
}

TEST(FlowLoader, FlowsBecomeTreesAndPeerGroups) {
    Loaded l(preds() + R"(
flow loop: a -> @
flow chain: b -> c -> @
flow alias: a
flow half: a | @
flow twice: a | a
flow bracket: p -> (q | r)
start: loop
)");
    IfThenRuntime& rt = l.rt();
    // Six predicates and six flows. The flows alias and half are counted even though they share
    // the id of a.
    EXPECT_EQ(l.got.created, 6 + 6);
    auto byName = [&](PredicateId pid) { return rt[pid]; };

    // a -> @ waits on itself.
    auto loopIds = l.got.startIds;
    ASSERT_EQ(loopIds.size(), 1u);
    PredicateId loop = *loopIds.begin();
    EXPECT_EQ(l.tree(loop)->waiting, std::set<PredicateId>{loop});
    EXPECT_EQ(l.tree(loop)->active->id(), l.idOf("a"));

    // b -> (c -> @): "@" is the flow's top, so the nested tree starts the chain over.
    PredicateId chain = 0, bracket = 0, twice = 0;
    // The active part identifies a tree here: only chain starts with b and only bracket with p.
    // The group inside bracket is absent from allIds, so the one group met is twice.
    for (PredicateId pid : l.got.allIds) {
        auto t = l.tree(pid);
        if (t && t->active->id() == l.idOf("b")) chain = pid;
        if (t && t->active->id() == l.idOf("p")) bracket = pid;
        if (auto g = std::dynamic_pointer_cast<IfThenPeers>(byName(pid))) twice = pid;
    }
    // Stops the test before an unset id is used to fetch a tree that is then dereferenced.
    ASSERT_TRUE(chain && bracket && twice);
    auto nested = l.tree(*l.tree(chain)->waiting.begin());
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->waiting, std::set<PredicateId>{chain});

    // alias and half stand for a; twice is a group of a twice.
    EXPECT_TRUE(l.got.allIds.count(l.idOf("a")));
    auto group = std::dynamic_pointer_cast<IfThenPeers>(rt[twice]);
    ASSERT_EQ(group->active.size(), 2u);
    EXPECT_EQ(group->active[0], group->active[1]);

    // The group inside the bracket is stored but has no name.
    PredicateId exits = *l.tree(bracket)->waiting.begin();
    EXPECT_TRUE(std::dynamic_pointer_cast<IfThenPeers>(rt[exits]));
    EXPECT_FALSE(l.got.allIds.count(exits));
    EXPECT_EQ(l.got.allIds.size(), 6u + 4u);  // predicates, loop, chain, twice, bracket
    // The unnamed parts are among the ids the load created, and nothing else is.
    EXPECT_TRUE(l.got.createdIds.count(exits));
    EXPECT_TRUE(l.got.createdIds.count(*l.tree(chain)->waiting.begin()));
    // The runtime was empty before this load, so equal sizes mean that createdIds covers its whole
    // content.
    EXPECT_EQ(l.got.createdIds.size(), rt.predicates.size());
}

TEST(FlowLoader, FlowsThatResolveToNothingGetNoId) {
    Loaded l(preds() + R"(
flow s1: @ | @
flow s2: @ -> a
flow s3: @
flow s4: @ -> (a | b)
flow s5: (a | b) -> s3
start: a
)");
    EXPECT_EQ(l.got.created, 6);
    EXPECT_EQ(l.got.allIds.size(), 6u);
    // The groups in s4 and s5 are built although their flows come to nothing: s4 has no active
    // part and s5 waits on s3, which has no id. They stay in the runtime but appear in neither
    // created nor allIds.
    size_t groups = 0;
    for (const auto& [pid, w] : l.rt().predicates)
        groups += std::dynamic_pointer_cast<IfThenPeers>(w) != nullptr;
    EXPECT_EQ(groups, 2u);  // from s4 and s5, unnamed
    EXPECT_EQ(l.got.startIds, std::set<PredicateId>{l.idOf("a")});
}

TEST(FlowLoader, DependenciesListPredicatesThenFlows) {
    IfThenDSLLoader loader;
    IfThenDSLLoader::PredicateMap predicates{{"a", "x"}, {"b", "x"}, {"c", "x"}};
    auto program = IfThenDSLTransformer().transform(
        IfThenDSLParser().parse("flow f: a -> (b | c) -> @\nflow g: f | @ | g\nstart: f"));
    // The map holds raw pointers into the parsed program, so program must outlive it.
    IfThenDSLLoader::FlowMap flows;
    for (const auto& st : program.statements) {
        const auto& f = std::get<FlowDefinition>(st);
        flows.insert_or_assign(f.name, f.expr.get());
    }
    // "@" adds no dependency, while a flow that writes its own name does depend on itself, as g
    // shows. Nested parts are flattened into one set.
    DependencyMap want{{"a", {}}, {"b", {}}, {"c", {}}, {"f", {"a", "b", "c"}}, {"g", {"f", "g"}}};
    EXPECT_EQ(loader._build_dependencies(predicates, flows), want);
}

TEST(FlowLoader, StartIdsActivateNowOrLater) {
    std::string text = preds() + "flow alias: a\nflow t: b -> c\nstart: t, alias, t, p";
    // With false the ids are returned but nothing becomes active until activate is called. Four
    // start names give three ids, since t is listed twice.
    Loaded later(text, false);
    EXPECT_TRUE(later.rt().active.empty());
    EXPECT_EQ(later.got.startIds.size(), 3u);
    EXPECT_TRUE(later.got.startIds.count(later.idOf("a")));
    EXPECT_EQ(later.got.created, 8);
    EXPECT_EQ(later.got.allIds.size(), 7u);  // alias has a's id
    later.loader.activate(later.got.startIds);
    IfThenRuntime::IdSet want(later.got.startIds.begin(), later.got.startIds.end());
    EXPECT_EQ(later.rt().active, want);

    Loaded now(text);
    IfThenRuntime::IdSet wantNow(now.got.startIds.begin(), now.got.startIds.end());
    EXPECT_EQ(now.rt().active, wantNow);

    // Loading again into the same runtime makes an independent set.
    auto again = now.loader.load(text);
    // A second load must not reuse ids, or activating one set would touch the other.
    for (PredicateId pid : again.allIds) EXPECT_FALSE(now.got.allIds.count(pid));
}

TEST(FlowLoader, LoadedFlowsRun) {
    Loaded l(preds() + "flow bracket: p -> (q | r)\nflow loop: a -> @\nstart: bracket, loop");
    EXPECT_EQ(l.fire(), (std::vector<std::string>{"say a", "say p"}));  // in id order
    // The loop waits on itself and so fires again, while bracket has moved on to its group. The
    // condition of r holds as well, but q is taken first and r is dropped.
    EXPECT_EQ(l.fire(), (std::vector<std::string>{"say a", "say q"}));  // q ends the group
    EXPECT_EQ(l.fire(), (std::vector<std::string>{"say a"}));
}

TEST(FlowLoader, LargeTextsStayBounded) {
    // A long chain of flows, and a diamond of named flows under a self reference.
    std::string chain = preds({"a"});
    // Each flow names the next one, defined after it, so resolving f0 leads through 20000 names.
    // They all collapse to the id of a.
    for (int i = 0; i < 20000; ++i) chain += fmt::format("flow f{}: f{}\n", i, i + 1);
    chain += "flow f20000: a\nstart: f0";
    Loaded l(chain);
    EXPECT_EQ(l.got.created, 20002);
    EXPECT_EQ(l.got.startIds, std::set<PredicateId>{l.idOf("a")});

    std::string diamond = preds({"a"});
    // Each level names the next one twice. Expanding the names without sharing would visit 2^60
    // paths, so a flow must be resolved once and reused. The 63 are one predicate, d0 to d60 and
    // top.
    for (int i = 0; i < 60; ++i) diamond += fmt::format("flow d{0}: d{1} -> d{1}\n", i, i + 1);
    diamond += "flow d60: a -> @\nflow top: d0 -> (d0 | @)\nstart: top";
    Loaded d(diamond);
    EXPECT_EQ(d.got.created, 63);

    // Groups nested through named flows past the wrapper limit fail cleanly.
    std::string nest = preds({"a", "b"});
    // Unlike the chain of plain names above, each flow here wraps the next in a further group, so
    // the nesting really grows by one per flow.
    for (int i = 0; i < 300; ++i) nest += fmt::format("flow g{0}: g{1} | a\n", i, i + 1);
    nest += "flow g300: a | b\nstart: g0";
    IfThenDSLLoader loader;
    EXPECT_THROW(loader.load(nest), IfThenAssertion);
}

}  // namespace
}  // namespace kx::trading
