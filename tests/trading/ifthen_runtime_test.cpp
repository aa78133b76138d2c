// The predicate runtime: storing, activating, checking by symbol, one-shot
// deletion, trees passing on waiting ids, removal and the symbol index.
#include <gtest/gtest.h>

#include <map>

#include "trading/ifthen_errors.hpp"
#include "trading/ifthen_runtime.hpp"

namespace kx::trading {
namespace {

// AA runtime whose predicates read live values by "SYMBOL.field".
struct Rt {
    IfThenRuntime rt;
    std::map<std::string, Value> values;

    PredicateId add(const std::string& text) {
        PredicateId pid = rt.parse(text);
        for (const auto& e : rt[pid]->extractors()) {
            if (!e->symbol) continue;
            e->datafetcher = [this](const std::optional<Symbol>& s,
                                    const std::optional<std::string>& f, std::optional<int64_t>) {
                auto it = values.find(*s + "." + *f);
                if (it == values.end()) throw util::Error("no value for " + *s + "." + *f);
                return it->second;
            };
        }
        return pid;
    }
    PredicateId tree(PredicateId parent, std::vector<PredicateId> children) {
        return rt.tree(parent, children).value();
    }
    // The commands fired by one check, and the ids of the errors.
    std::vector<std::string> fired(const Symbol& s, std::vector<PredicateId>* errors = nullptr) {
        std::vector<std::string> out;
        for (auto& r : rt.check(s)) {
            if (auto* ok = std::get_if<IfThenRuntimeSuccess>(&r)) {
                out.push_back(ok->cmd);
            } else if (errors) {
                errors->push_back(std::get<IfThenRuntimeError>(r).pid);
            }
        }
        return out;
    }
    bool isActive(PredicateId pid) const { return rt.active.count(pid) > 0; }
};

using Cmds = std::vector<std::string>;

TEST(IfThenRuntime, ParsedIdsFireOnlyOnceActivatedAndOncePerActivation) {
    Rt r;
    r.values["AAPL.bid"] = 25.0;
    PredicateId p = r.add("while AAPL bid > 20: say up");
    EXPECT_TRUE(r.rt.predicates.count(p));
    EXPECT_TRUE(r.rt.symbolPredicates.empty());
    EXPECT_EQ(r.fired("AAPL"), Cmds{});
    EXPECT_EQ(r.fired("MSFT"), Cmds{});

    EXPECT_TRUE(r.rt.activate(p));
    EXPECT_EQ(r.fired("MSFT"), Cmds{});
    EXPECT_EQ(r.fired("AAPL"), Cmds{"say up"});
    EXPECT_FALSE(r.isActive(p));
    EXPECT_EQ(r.fired("AAPL"), Cmds{});
    EXPECT_TRUE(r.rt.predicates.count(p));  // not one-shot: stays stored

    r.rt.activate(p);
    r.rt.clearActive();
    EXPECT_EQ(r.fired("AAPL"), Cmds{});
    r.rt.activate(p);
    EXPECT_EQ(r.rt.symbolPredicates["AAPL"], std::set<PredicateId>{p});
    EXPECT_EQ(r.fired("AAPL"), Cmds{"say up"});
}

TEST(IfThenRuntime, OneShotIdsAreDeletedWhenTheyFire) {
    Rt r;
    r.values["AAPL.bid"] = 25.0;
    PredicateId p = r.add("if AAPL bid > 20: say up");
    r.rt.activate(p, true);
    auto results = r.rt.check("AAPL");
    ASSERT_EQ(results.size(), 1u);
    const auto& ok = std::get<IfThenRuntimeSuccess>(results[0]);
    EXPECT_EQ(ok.pid, p);
    EXPECT_EQ(ok.predicate->id(), p);  // the record keeps the deleted wrapper
    EXPECT_FALSE(r.rt.predicates.count(p));
    EXPECT_FALSE(r.rt[p]);
    EXPECT_TRUE(r.rt.symbolPredicates["AAPL"].count(p));  // the index keeps it
    EXPECT_TRUE(r.rt.check("AAPL").empty());

    // AA once mark survives deactivation and a later activation without it.
    PredicateId q = r.add("if AAPL bid > 20: say again");
    r.rt.activate(q, true);
    r.rt.deactivate(q);
    r.rt.activate(q);
    EXPECT_EQ(r.fired("AAPL"), Cmds{"say again"});
    EXPECT_FALSE(r.rt.predicates.count(q));
}

TEST(IfThenRuntime, TreesActivateTheirWaitingIdsAfterTheLoop) {
    Rt r;
    r.values = {{"AAPL.bid", 25.0}, {"AAPL.ask", 26.0}};
    PredicateId entry = r.add("if AAPL bid > 20: buy");
    PredicateId exit = r.add("if AAPL ask > 20: sell");
    PredicateId bracket = r.tree(entry, {exit});
    r.rt.activate(bracket);

    // The waiting id is listed under the same symbol, yet first checked next time.
    EXPECT_EQ(r.fired("AAPL"), Cmds{"buy"});
    EXPECT_FALSE(r.isActive(bracket));
    EXPECT_TRUE(r.isActive(exit));
    EXPECT_FALSE(r.isActive(entry));  // the tree's own part stays as it was
    EXPECT_EQ(r.fired("AAPL"), Cmds{"sell"});
    EXPECT_EQ(r.fired("AAPL"), Cmds{});
}

TEST(IfThenRuntime, ABracketOnASymbolRewrittenAfterLoadingFiresItsExits) {
    // "/ES" as typed; set-up binds it to the quote key "ESH7" after the groups exist.
    Rt r;
    r.values = {{"/ES.bid", 25.0}};
    PredicateId entry = r.add("if /ES bid > 20: buy");
    PredicateId profit = r.add("if /ES bid > 30: take profit");
    PredicateId loss = r.add("if /ES bid < 10: stop loss");
    PredicateId exits = r.rt.peers({profit, loss}).value();
    PredicateId bracket = r.tree(entry, {exits});
    for (PredicateId pid : {entry, profit, loss}) r.rt[pid]->actives().front()->symbols = {"ESH7"};
    r.rt.activate(bracket);

    EXPECT_EQ(r.fired("ESH7"), Cmds{"buy"});
    EXPECT_EQ(r.fired("ESH7"), Cmds{});
    r.values["/ES.bid"] = 5.0;
    EXPECT_EQ(r.fired("ESH7"), Cmds{"stop loss"});
    EXPECT_FALSE(r.isActive(exits));
    EXPECT_EQ(r.fired("ESH7"), Cmds{});
}

TEST(IfThenRuntime, TreesNamingThemselvesOrEachOtherRunInTurn) {
    Rt r;
    r.values["XX.bid"] = 1.0;
    PredicateId loop = r.tree(r.add("while XX bid > 0: tick"), {});
    ASSERT_TRUE(r.rt.treeReplaceChildren(loop, {loop}));
    r.rt.activate(loop);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r.fired("XX"), Cmds{"tick"});
    EXPECT_TRUE(r.isActive(loop));

    PredicateId a = r.tree(r.add("while XX bid > 0: say a"), {});
    PredicateId b = r.tree(r.add("while XX bid > 0: say b"), {a});
    ASSERT_TRUE(r.rt.treeReplaceChildren(a, {b}));
    r.rt.clearActive();
    r.rt.activate(a);
    EXPECT_EQ(r.fired("XX"), Cmds{"say a"});
    EXPECT_FALSE(r.isActive(a));
    EXPECT_TRUE(r.isActive(b));
    EXPECT_EQ(r.fired("XX"), Cmds{"say b"});
    EXPECT_TRUE(r.isActive(a));
}

TEST(IfThenRuntime, AMissingWaitingIdIsReportedWithoutLosingTheCommands) {
    Rt r;
    r.values["XX.bid"] = 1.0;
    PredicateId gone = r.add("if XX bid > 0: never");
    PredicateId t = r.tree(r.add("if XX bid > 0: entry"), {gone});
    PredicateId other = r.add("if XX bid > 0: other");
    r.rt.remove(gone);
    r.rt.activate(t);
    r.rt.activate(other);

    std::vector<PredicateId> errors;
    EXPECT_EQ(r.fired("XX", &errors), (Cmds{"entry", "other"}));
    EXPECT_EQ(errors, std::vector<PredicateId>{t});
    EXPECT_FALSE(r.isActive(t));

    auto again = r.rt.check("XX");
    EXPECT_TRUE(again.empty());
}

TEST(IfThenRuntime, TwoTreesFiringTogetherActivateTheUnionOfTheirWaitingIds) {
    Rt r;
    r.values["XX.bid"] = 1.0;
    PredicateId c1 = r.add("if XX bid > 0: c1");
    PredicateId c2 = r.add("if XX bid > 0: c2");
    PredicateId c3 = r.add("if XX bid > 0: c3");
    r.rt.activate(r.tree(r.add("if XX bid > 0: t1"), {c1, c2}));
    r.rt.activate(r.tree(r.add("if XX bid > 0: t2"), {c2, c3}));
    EXPECT_EQ(r.fired("XX"), (Cmds{"t1", "t2"}));
    EXPECT_EQ(r.rt.active, (IfThenRuntime::IdSet{c1, c2, c3}));
}

TEST(IfThenRuntime, FailingChecksAreReportedAndStayActive) {
    Rt r;
    PredicateId bad = r.add("if XX bid > 0: bad");  // no value for XX.bid: the reader fails
    r.values["XX.ask"] = 1.0;
    PredicateId good = r.add("if XX ask > 0: good");
    r.rt.activate(bad);
    r.rt.activate(good);
    for (int i = 0; i < 2; ++i) {
        auto results = r.rt.check("XX");
        ASSERT_EQ(results.size(), i == 0 ? 2u : 1u);
        const auto& err = std::get<IfThenRuntimeError>(results[0]);
        EXPECT_EQ(err.pid, bad);
        EXPECT_EQ(err.message, "no value for XX.bid");
        EXPECT_THROW(std::rethrow_exception(err.err), util::Error);
        EXPECT_TRUE(r.isActive(bad));
    }
}

TEST(IfThenRuntime, IndexFollowsActivationAndRemovalPrunesEverywhere) {
    Rt r;
    r.values["AA.bid"] = 1.0;
    r.values["BB.bid"] = 1.0;
    PredicateId p = r.add("if AA bid > 0: fire");
    r.rt.activate(p);
    auto& intent = *r.rt[p]->actives()[0];
    intent.symbols = {"BB"};
    r.rt.deactivate(p);  // prunes only under the symbols reported now
    EXPECT_TRUE(r.rt.symbolPredicates["AA"].count(p));
    EXPECT_EQ(r.fired("AA"), Cmds{});
    r.rt.activate(p);
    EXPECT_EQ(r.rt.symbolPredicates["BB"], std::set<PredicateId>{p});
    EXPECT_EQ(r.fired("AA"), Cmds{"fire"});  // still listed under the old symbol
    r.rt.activate(p);
    EXPECT_EQ(r.fired("BB"), Cmds{"fire"});

    EXPECT_EQ(r.rt.remove(p)->id(), p);
    EXPECT_FALSE(r.rt.symbolPredicates["AA"].count(p));
    EXPECT_FALSE(r.rt.symbolPredicates["BB"].count(p));
    EXPECT_FALSE(r.isActive(p));
    EXPECT_EQ(r.rt.remove(p), nullptr);
    EXPECT_FALSE(r.rt.deactivate(p));
}

TEST(IfThenRuntime, UnknownIdsGivePlainAnswersAndActivateRefusesThem) {
    Rt r;
    PredicateId p = r.add("if AA bid > 0: say x");
    const PredicateId missing = p + 100000;
    try {
        r.rt.activate(missing);
        FAIL();
    } catch (const IfThenAssertion& e) {
        EXPECT_STREQ(e.what(), "Why didn't the predicate exist?");
    }
    EXPECT_TRUE(r.rt.active.empty());
    EXPECT_FALSE(r.rt.tree(missing, {p}));
    size_t stored = r.rt.predicates.size();
    EXPECT_FALSE(r.rt.peers({p, missing}));
    EXPECT_EQ(r.rt.predicates.size(), stored);
    EXPECT_FALSE(r.rt.checkExternal(missing, "AA").stored);
    EXPECT_TRUE(r.rt.symbolsFor(missing).empty());
    EXPECT_EQ(r.rt[missing], nullptr);

    // AA tree may name ids that are not stored; its children are checked only on replace.
    PredicateId t = r.rt.tree(p, {missing}).value();
    EXPECT_EQ(std::dynamic_pointer_cast<IfThenTree>(r.rt[t])->waiting,
              std::set<PredicateId>{missing});
    EXPECT_THROW(r.rt.treeReplaceChildren(p, {p}), IfThenAssertion);
    EXPECT_FALSE(r.rt.treeReplaceChildren(missing, {p}));
    EXPECT_FALSE(r.rt.treeReplaceChildren(t, {p, missing}));
    EXPECT_EQ(std::dynamic_pointer_cast<IfThenTree>(r.rt[t])->waiting,
              std::set<PredicateId>{missing});
}

TEST(IfThenRuntime, CheckExternalAndLookupsChangeNothing) {
    Rt r;
    r.values["AA.bid"] = 5.0;
    PredicateId a = r.add("if AA bid > 1: say a");
    PredicateId b = r.add("if BB bid > f(AA bid): say b");
    PredicateId g = r.rt.peers({a, b}).value();
    r.rt.activate(a);

    auto got = r.rt.checkExternal(a, "AA");
    EXPECT_TRUE(got.stored);
    ASSERT_TRUE(got.result);
    EXPECT_EQ(got.result->cmd, "say a");
    EXPECT_TRUE(r.isActive(a));
    EXPECT_FALSE(r.rt.checkExternal(g, "ZZ").result);

    EXPECT_EQ(r.rt.symbolsFor(g), (std::set<Symbol>{"AA", "BB"}));
    // Store order: a's two lookups, b's two, then the group's (a's, then b's) again.
    auto lookups = r.rt.extractors();
    ASSERT_EQ(lookups.size(), 8u);
    EXPECT_EQ(lookups[0]->symbol, "AA");
    EXPECT_EQ(lookups[2]->symbol, "BB");
    EXPECT_EQ(lookups[4], lookups[0]);  // the group's members are the stored wrappers
    EXPECT_EQ(r.rt.functions().size(), 2u);

    auto [store, active] = r.rt.report();
    EXPECT_EQ(&store, &r.rt.predicates);
    r.rt.check("AA");
    EXPECT_FALSE(active.count(a));

    r.rt.clear();
    EXPECT_TRUE(r.rt.predicates.empty());
    EXPECT_TRUE(r.rt.symbolPredicates.empty());
}

// A check may reach back into the runtime: here a function the predicate
// calls removes its own id, or clears the runtime. The update runs to its end,
// and the firing it reports keeps the wrapper, which lived through its check.
TEST(IfThenRuntime, AChecksHandlerMayRemoveTheIdBeingChecked) {
    for (bool clearAll : {false, true}) {
        SCOPED_TRACE(clearAll ? "clear" : "remove");
        Rt r;
        r.values["AAPL.bid"] = 25.0;
        PredicateId p = r.add("while f(AAPL bid) > 20: say p");
        PredicateId q = r.add("while AAPL bid > 20: say q");
        auto fns = r.rt[p]->functions();
        ASSERT_EQ(fns.size(), 1u);
        fns[0]->datafetcher = PlainHandler([&r, p, clearAll](const std::vector<Value>& args) {
            if (clearAll)
                r.rt.clear();
            else
                r.rt.remove(p);  // the removed wrapper is dropped here
            return args.at(0);
        });
        fns.clear();
        r.rt.activate(p);
        r.rt.activate(q);

        auto results = r.rt.check("AAPL");
        ASSERT_EQ(results.size(), clearAll ? 1u : 2u);
        const auto& first = std::get<IfThenRuntimeSuccess>(results[0]);
        EXPECT_EQ(first.pid, p);
        EXPECT_EQ(first.cmd, "say p");
        ASSERT_TRUE(first.predicate);
        EXPECT_EQ(first.predicate->id(), p);
        EXPECT_NE(first.predicate->text().find("say p"), std::string::npos);
        if (!clearAll) {
            EXPECT_EQ(std::get<IfThenRuntimeSuccess>(results[1]).cmd, "say q");
        }
        EXPECT_FALSE(r.rt[p]);
        EXPECT_EQ(r.rt.predicates.count(q), clearAll ? 0u : 1u);
    }
}

// Ids come and go while others stay: a new id takes over the place of a
// removed one and must start inactive, and no id answers for another.
TEST(IfThenRuntime, IdsAddedAfterRemovalsKeepTheirOwnActivity) {
    Rt r;
    r.values["AA.bid"] = 1.0;
    auto say = [](int i) { return "say " + std::to_string(i); };
    std::map<int, PredicateId> ids;
    for (int i = 0; i < 6; ++i) {
        ids[i] = r.add("while AA bid > 0: " + say(i));
        r.rt.activate(ids[i]);
    }
    r.rt.remove(ids[1]);
    r.rt.remove(ids[4]);
    r.rt.deactivate(ids[2]);
    // Taking the places of 1 and 4: one stays inactive, one is activated.
    ids[6] = r.add("while AA bid > 0: " + say(6));
    ids[7] = r.add("while AA bid > 0: " + say(7));
    r.rt.activate(ids[7]);
    EXPECT_EQ(r.fired("AA"), (Cmds{say(0), say(3), say(5), say(7)}));
    r.rt.activate(ids[6]);
    r.rt.activate(ids[2]);
    EXPECT_EQ(r.fired("AA"), (Cmds{say(2), say(6)}));
    r.rt.clear();
    PredicateId fresh = r.add("while AA bid > 0: " + say(8));
    EXPECT_EQ(r.fired("AA"), Cmds{});
    r.rt.activate(fresh);
    EXPECT_EQ(r.fired("AA"), Cmds{say(8)});
}

// What takeAll() hands back is freed by the caller later, a part at a time: ids
// stored and activated meanwhile keep their own activity while it goes.
TEST(IfThenRuntime, TakenIdsFreedLaterLeaveNewIdsAlone) {
    Rt r;
    r.values["AA.bid"] = 1.0;
    for (int i = 0; i < 4; ++i) r.rt.activate(r.add("while AA bid > 0: say old"));
    IfThenRuntime::Taken taken = r.rt.takeAll();
    EXPECT_EQ(taken.predicates.size(), 4u);
    EXPECT_EQ(taken.slots.size(), 4u);
    EXPECT_TRUE(r.rt.predicates.empty());
    EXPECT_EQ(r.fired("AA"), Cmds{});

    PredicateId on = r.add("while AA bid > 0: say on");
    PredicateId off = r.add("while AA bid > 0: say off");
    r.rt.activate(on);
    while (!taken.slots.empty()) taken.slots.erase(taken.slots.begin());
    taken.predicates.clear();
    EXPECT_EQ(r.fired("AA"), Cmds{"say on"});
    // An id stored after the free takes a place the taken ones gave back.
    PredicateId later = r.add("while AA bid > 0: say later");
    EXPECT_EQ(r.fired("AA"), Cmds{});
    r.rt.activate(later);
    r.rt.activate(off);
    EXPECT_EQ(r.fired("AA"), (Cmds{"say off", "say later"}));
}

TEST(IfThenRuntime, ParseFailuresStoreNothing) {
    IfThenRuntime rt;
    EXPECT_THROW(rt.parse("if AAPL bid >"), ParseError);
    EXPECT_THROW(rt.parse("nonsense"), ParseError);
    EXPECT_TRUE(rt.predicates.empty());
}

}  // namespace
}  // namespace kx::trading
