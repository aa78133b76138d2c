// Runtime wrappers: single predicates, trees and peer groups answering one
// check by symbol, their symbols, walks, ids and printed forms.
#include <gtest/gtest.h>

#include <map>

#include "trading/ifthen.hpp"
#include "trading/ifthen_errors.hpp"
#include "trading/ifthen_runtime_wrappers.hpp"
#include "util/error.hpp"

namespace kx::trading {
namespace {

// Live values by "SYMBOL.field", read by every lookup bound through it.
struct Feed {
    // The lookups bound below capture this Feed by pointer and read the map at call time. A test
    // can therefore change a value between checks, but the Feed must outlive each wrapper bound to
    // it.
    std::map<std::string, Value> values;
    template <class W>
    void bind(const W& wrapper) {
        for (const auto& e : wrapper.extractors()) {
            // Extractors without a symbol hold fixed values, such as the 20 in "bid > 20", and
            // must keep them, so they get no lookup.
            if (!e->symbol) continue;
            e->datafetcher = [this](const std::optional<Symbol>& s,
                                    const std::optional<std::string>& f, std::optional<int64_t>) {
                auto it = values.find(*s + "." + *f);
                // A key that is absent yields an empty Value and no exception, so a test may leave
                // out prices it doesn't need.
                return it == values.end() ? Value() : it->second;
            };
        }
    }
};

IfThen ifthen;

// Each call parses afresh, so two wrappers made from the same text have separate intents with
// their own checked counts and complete flags.
std::shared_ptr<IfThenSingle> single(const std::string& text, Feed& feed) {
    auto w = std::make_shared<IfThenSingle>(ifthen.parse(text));
    feed.bind(*w);
    return w;
}

TEST(IfThenSingle, FiresOncePerCheckAndReopensTheIntent) {
    Feed feed{{{"AAPL.bid", 25.0}}};
    for (const char* text : {"if AAPL bid > 20: say up", "while AAPL bid > 20: say up"}) {
        SCOPED_TRACE(text);
        auto w = single(text, feed);
        // The second round proves the reopening: if the intent stayed complete after firing, it
        // would be skipped and the second check would return nothing. The symbol passed in plays
        // no part in a single's check.
        for (int round = 0; round < 2; ++round) {
            auto got = w->check("ignored");
            ASSERT_TRUE(got);
            EXPECT_EQ(got->cmd, "say up");
            EXPECT_TRUE(got->deactivate);
            EXPECT_TRUE(got->activate.empty());
            EXPECT_FALSE(w->active->complete);
        }
    }
    feed.values["AAPL.bid"] = 10.0;
    EXPECT_FALSE(single("if AAPL bid > 20: say up", feed)->check("AAPL"));
}

TEST(IfThenSingle, EmptyCommandIsNotAFireAndKeepsTheIntentComplete) {
    // The intent is built by hand with a condition that is constantly true and no command set, so
    // the condition holds but there is nothing to send.
    auto intent = std::make_shared<IfThenIntent>("if true");
    intent->trigger = Trigger::IF;
    intent->conditions = std::make_shared<DataExtractor>(std::nullopt, std::nullopt, std::nullopt,
                                                         std::nullopt, std::nullopt, Value(true));
    IfThenSingle w(intent);
    EXPECT_FALSE(w.check("XX"));
    EXPECT_TRUE(intent->complete);
    EXPECT_FALSE(w.check("XX"));
    EXPECT_EQ(intent->checked, 1);  // the complete intent is skipped
}

TEST(IfThenTree, FiresWithItsActivePartAndPassesOnBothWaitingSets) {
    Feed feed{{{"AAPL.bid", 25.0}}};
    auto leaf = single("if AAPL bid > 20: buy", feed);
    // The ids are arbitrary numbers that no runtime stores; a tree just passes them on. 102 is in
    // both sets to show that the result is a union: {101, 102} with {102, 103} gives {101, 102,
    // 103}.
    auto inner = std::make_shared<IfThenTree>(leaf, std::set<PredicateId>{101, 102});
    auto outer = std::make_shared<IfThenTree>(inner, std::set<PredicateId>{102, 103});

    auto got = inner->check("AAPL");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->cmd, "buy");
    EXPECT_EQ(got->activate, (std::set<PredicateId>{101, 102}));
    got = outer->check("AAPL");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->activate, (std::set<PredicateId>{101, 102, 103}));
    EXPECT_TRUE(got->deactivate);

    feed.values["AAPL.bid"] = 1.0;
    EXPECT_FALSE(outer->check("AAPL"));
    // Symbols come from the active part alone. The waiting ids add none, as their predicates are
    // not part of this wrapper.
    EXPECT_EQ(outer->symbols(), (std::set<Symbol>{"AAPL"}));
    EXPECT_EQ(outer->actuals(), (std::set<Symbol>{"AAPL"}));
    EXPECT_EQ(outer->actives(), std::vector<IfThenIntentP>{leaf->active});
}

TEST(IfThenPeers, ChecksOnlyTheMembersFiledUnderTheSymbol) {
    Feed feed{{{"XX.bid", 1.0}, {"YY.bid", 1.0}}};
    auto a = single("if XX bid > 5: say a", feed);
    auto b = single("if XX bid > 5 and YY bid > 5: say b", feed);
    // The tree is filed under XX, the symbol of the single inside it, while b is filed under both
    // XX and YY. Tree and b therefore compete on XX, and YY reaches b alone.
    auto tree = std::make_shared<IfThenTree>(a, std::set<PredicateId>{77});
    IfThenPeers group({tree, b});

    EXPECT_EQ(group.symbols(), (std::set<Symbol>{"XX", "YY"}));
    EXPECT_FALSE(group.check("ZZ"));
    // The checked counters show that a symbol with no entry doesn't evaluate any member, which a
    // mere "did not fire" result could not tell apart.
    EXPECT_EQ(a->active->checked + b->active->checked, 0);

    EXPECT_FALSE(group.check("XX"));  // a does not fire, so b is checked too
    EXPECT_EQ(a->active->checked, 1);
    EXPECT_EQ(b->active->checked, 1);

    feed.values["XX.bid"] = 9.0;
    feed.values["YY.bid"] = 9.0;
    // Both conditions now hold, so member order decides: the tree comes first and its command
    // wins. The group returns one result per check.
    auto got = group.check("XX");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->cmd, "say a");
    EXPECT_EQ(got->activate, std::set<PredicateId>{77});  // the tree's waiting ids
    EXPECT_TRUE(got->deactivate);
    EXPECT_EQ(b->active->checked, 1);  // not checked after a fired

    got = group.check("YY");  // only b is filed under Y
    ASSERT_TRUE(got);
    EXPECT_EQ(got->cmd, "say b");
}

TEST(IfThenPeers, AMemberWhoseCheckFailsLeavesTheOthersTheirChecks) {
    Feed feed{{{"XX.bid", 1.0}}};
    auto profit = single("if XX delta > 0.5: say profit", feed);
    // Replacing the lookups after binding makes each evaluation of this member throw, like a value
    // that has not arrived yet.
    for (const auto& e : profit->extractors())
        e->datafetcher = [](const std::optional<Symbol>&, const std::optional<std::string>&,
                            std::optional<int64_t>) -> Value {
            throw util::Error("No model greeks yet");
        };
    auto loss = single("if XX bid < 5: say loss", feed);
    // Both orders are tried. With loss first, the group fires before reaching the failing member;
    // with profit first, the exception must be held back until loss has had its turn.
    for (const auto& members :
         {IfThenPeers::Members{profit, loss}, IfThenPeers::Members{loss, profit}}) {
        IfThenPeers group(members);
        auto got = group.check("XX");
        ASSERT_TRUE(got);
        EXPECT_EQ(got->cmd, "say loss");
    }
    // When no member fires, the failure reaches the runtime.
    feed.values["XX.bid"] = 9.0;
    // At a bid of 9 the loss condition (below 5) is false, so no result can stand in for the
    // failure and the held exception is thrown.
    IfThenPeers group({profit, loss});
    EXPECT_THROW(group.check("XX"), util::Error);
}

TEST(IfThenPeers, CheckMapFilesMembersUnderTheirSymbolsAsBoundAndAgainAtRebind) {
    Feed feed;
    auto m = single("if ES bid > 5: say m", feed);
    m->active->symbols = {"/ES", "BRK B"};  // as typed, before set-up binds them
    auto nested = std::make_shared<IfThenPeers>(IfThenPeers::Members{m});
    IfThenPeers group({nested});
    // The map is filled at construction and looks through the nested group, so the outer group
    // files its member under the symbols of the intent inside.
    EXPECT_EQ(group.checkmap.at("/ES").size(), 1u);
    EXPECT_TRUE(group.checkmap.count("BRK B"));

    // Set-up binds the symbols to the quote keys that updates carry.
    m->active->symbols = {"ESH7", "BRK B"};
    // Changing the intent's symbols does not touch maps already built. Until rebind() runs, an
    // update for the new key finds no entry and m is not evaluated.
    EXPECT_FALSE(group.check("ESH7"));
    EXPECT_EQ(m->active->checked, 0);
    group.rebind();
    EXPECT_FALSE(group.checkmap.count("/ES"));
    EXPECT_FALSE(group.check("ESH7"));  // the nested group was rebound too
    EXPECT_EQ(m->active->checked, 1);
    EXPECT_FALSE(group.check("BRK B"));
    EXPECT_EQ(m->active->checked, 2);
    // "ES" stands in the predicate's text but is not among the bound symbols, so it reaches
    // nothing and the count stays at 2. The feed is empty, so these checks are told apart by the
    // counter and not by a fire.
    EXPECT_FALSE(group.check("ES"));
    EXPECT_EQ(m->active->checked, 2);
    EXPECT_EQ(group.symbols(), (std::set<Symbol>{"ESH7", "BRK B"}));

    // A group without members is valid, and rebinding or checking it does nothing.
    IfThenPeers empty({});
    empty.rebind();
    EXPECT_TRUE(empty.symbols().empty());
    EXPECT_TRUE(empty.checkmap.empty());
    EXPECT_FALSE(empty.check("ES"));
}

TEST(IfThenWrappers, ActivesWalkNestedGroupsInPlace) {
    Feed feed;
    auto a = single("if AA bid > 1: say a", feed);
    auto b = single("if BB bid > 1: say b", feed);
    auto c = single("if CC bid > 1: say c", feed);
    auto inner = std::make_shared<IfThenPeers>(IfThenPeers::Members{b, c});
    auto tree = std::make_shared<IfThenTree>(inner, std::set<PredicateId>{});
    IfThenPeers outer({a, tree, a});

    // a stands twice and is walked once.
    std::vector<IfThenIntentP> want{a->active, b->active, c->active};
    EXPECT_EQ(outer.actives(), want);
    // Three distinct singles with two extractors each give 6. Index 2 is the first one of b,
    // because a's two come first and its second appearance adds none.
    EXPECT_EQ(outer.extractors().size(), 6u);  // each lookup and its fixed 1
    EXPECT_EQ(outer.extractors()[2]->symbol, "BB");
    EXPECT_EQ(outer.actuals(), (std::set<Symbol>{"AA", "BB", "CC"}));
    EXPECT_TRUE(outer.functions().empty());
}

// g1 = a | a, g2 = g1 | g1, ...: 2^levels paths through levels + 1 wrappers.
TEST(IfThenWrappers, SharedMembersArePrintedWalkedAndCheckedOncePerCall) {
    struct Shape {
        const char* name;
        bool tree;  // each level is a tree over a group of the level below twice
    };
    for (const Shape& shape : {Shape{"groups", false}, Shape{"trees over groups", true}}) {
        SCOPED_TRACE(shape.name);
        Feed feed{{{"AA.bid", 0.5}}};
        int reads = 0;
        auto a = single("if AA bid > 1: say a", feed);
        // Fixed values have no datafetcher and are skipped, so reads counts live lookups alone.
        // The init capture copies the old function before the assignment replaces it; otherwise
        // the wrapper would have nothing to forward to.
        for (const auto& e : a->extractors())
            if (e->datafetcher)
                e->datafetcher = [&feed, &reads, f = e->datafetcher](const auto& s, const auto& d,
                                                                     auto t) {
                    ++reads;
                    return f(s, d, t);
                };
        CheckableRuntimeP top = a;
        constexpr int kLevels = 16;
        // Sixteen doublings give 65536 paths down to the one leaf, so any walk, print or check
        // that follows each path would show up at once in the counts and sizes below.
        for (int level = 0; level < kLevels; ++level) {
            CheckableRuntimeP group = std::make_shared<IfThenPeers>(IfThenPeers::Members{top, top});
            top = shape.tree ? std::make_shared<IfThenTree>(group, std::set<PredicateId>{}) : group;
        }
        EXPECT_EQ(top->actives().size(), 1u);
        EXPECT_EQ(top->symbols(), std::set<Symbol>{"AA"});
        EXPECT_EQ(top->actuals(), std::set<Symbol>{"AA"});
        // Each wrapper printed once; the second of each pair by its id.
        const std::string text = top->text();
        // The bound grows linearly: at most 2 * 16 + 1 = 33 wrappers at 120 characters each, on
        // top of the leaf's own text.
        EXPECT_LT(text.size(), a->text().size() + (2 * kLevels + 1) * 120) << text.substr(0, 400);
        EXPECT_NE(text.find(", " + std::to_string(a->id()) + ")"), std::string::npos);

        EXPECT_FALSE(top->check("AA", 0));
        EXPECT_EQ(reads, 1);
        feed.values["AA.bid"] = 5.0;
        // This call passes the same arguments as the one before but must see the new price. Reads
        // goes from 1 to 2, so a remembered result is valid within one call and not beyond it.
        auto got = top->check("AA", 0);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->cmd, "say a");
        // The result names the leaf that fired, not the groups or trees it came up through.
        EXPECT_EQ(got->fired, a.get());
        EXPECT_EQ(reads, 2);
    }
}

TEST(IfThenWrappers, IdsAreDistinctAndStable) {
    Feed feed;
    auto a = single("if AA bid > 1: say a", feed);
    auto b = single("if AA bid > 1: say a", feed);
    IfThenTree t(a, {});
    EXPECT_NE(a->id(), b->id());
    EXPECT_NE(t.id(), a->id());
    EXPECT_EQ(a->id(), a->id());
}

TEST(IfThenWrappers, NestingIsBoundedAndNullPartsRefused) {
    Feed feed;
    CheckableRuntimeP w = single("if AA bid > 1: say a", feed);
    // Counting starts at 1 because the single itself has depth 1, so the loop ends exactly at the
    // limit. One more wrapper of either kind is refused by the constructor.
    for (int i = 1; i < kMaxPredicateNesting; ++i)
        w = std::make_shared<IfThenTree>(w, std::set<PredicateId>{});
    EXPECT_EQ(w->depth(), kMaxPredicateNesting);
    EXPECT_THROW(IfThenTree(w, {}), IfThenAssertion);
    EXPECT_THROW(IfThenPeers({w}), IfThenAssertion);
    EXPECT_THROW(IfThenTree(nullptr, {}), IfThenAssertion);
    EXPECT_THROW(IfThenPeers({nullptr}), IfThenAssertion);
}

TEST(IfThenWrappers, BareBaseIsNotImplemented) {
    // Bare overrides describe() alone, so the other calls reach the base versions. The override is
    // needed because the assertion from actives() prints the wrapper in its message.
    struct Bare : CheckableRuntime {
        std::string describe(Visited&) const override { return "Bare()"; }
    } bare;
    EXPECT_THROW(bare.check("XX"), IfThenNotImplemented);
    EXPECT_THROW(bare.symbols(), IfThenNotImplemented);
    EXPECT_THROW(bare.actuals(), IfThenNotImplemented);
    try {
        bare.actives();
        FAIL();
    } catch (const IfThenAssertion& e) {
        EXPECT_STREQ(e.what(), "Got: root=Bare()?");
    }
}

TEST(IfThenWrappers, PrintedForms) {
    Feed feed;
    auto a = single("if AA bid > 1: say a", feed);
    EXPECT_EQ(a->text(), "IfThenSingle(active=" + a->active->text() + ")");
    // The ids are given as 3, 1 and printed as 1, 3, because std::set keeps them sorted; the text
    // doesn't depend on insertion order.
    IfThenTree t(a, {3, 1});
    EXPECT_EQ(t.text(), "IfThenTree(active=" + a->text() + ", waiting=frozenset({1, 3}))");
    IfThenPeers p({a});
    // A one-member tuple is printed with a trailing comma. The checkmap shows members by id, since
    // their full text already stands in the active part.
    EXPECT_EQ(p.text(), "IfThenPeers(active=(" + a->text() + ",), checkmap={'AA': (" +
                            std::to_string(a->id()) + ",)})");
    // Nested groups print every member once: the text grows by level, not doubles.
    CheckableRuntimeP nested = std::make_shared<IfThenPeers>(IfThenPeers::Members{a});
    for (int level = 0; level < 17; ++level)
        nested = std::make_shared<IfThenPeers>(IfThenPeers::Members{nested});
    // One group plus 17 around it makes 18 levels, each allowed 80 characters, so the text may
    // exceed the leaf's by less than 1440.
    EXPECT_LT(nested->text().size(), a->text().size() + 18 * 80);
    IfThenRuntimeResultInternal r{"say a", {}, true};
    EXPECT_EQ(r.text(),
              "IfThenRuntimeResultInternal(cmd='say a', activate=frozenset(), deactivate=True)");
}

}  // namespace
}  // namespace kx::trading
