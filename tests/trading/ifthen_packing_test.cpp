// Packing a parsed condition tree into one block: the copy reads and prints
// as the original, links and shared nodes survive, and node lifetimes hold.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

#include "trading/ifthen.hpp"
#include "trading/ifthen_packing.hpp"

namespace kx::trading {
namespace {

IfThenIntentP parsed(const std::string& text) {
    return IfThen().parse(text);
}

void bindAll(const IfThenIntent& intent, double v) {
    for (const auto& e : intent.extractors())
        if (e->datafield && isNone(e->value)) e->datafetcher = [v](auto&&...) -> Value { return v; };
}

TEST(IfThenPacking, PackedTreesPrintCheckAndReportAsTheOriginal) {
    const char* cases[] = {
        "if AAPL bid > AAPL ask + 5% and AAPL mid > 100: buy AAPL 100 LMT",
        "while AAPL bid >= 3 * (AAPL ask - 2) / 4 or AAPL last < 10 - 5%: say hi",
        "if (AAPL bid) exists: say AAPL.bid",
        "if (AAPL low + 3) as target < AAPL bid: say target",
        "if (AAPL bid >= 200) for 5m: say hi",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        auto plain = parsed(text);
        auto packed = parsed(text);
        const std::string before = packed->text();
        packConditions(*packed);
        EXPECT_EQ(packed->text(), before);
        ASSERT_EQ(packed->extractors().size(), plain->extractors().size());

        bindAll(*plain, 120.25);
        bindAll(*packed, 120.25);
        CheckResult a = plain->check(1.0);
        CheckResult b = packed->check(1.0);
        EXPECT_EQ(a.kind, b.kind);
        EXPECT_EQ(a.cmd, b.cmd);
        EXPECT_EQ(packed->buildResultsDict(), plain->buildResultsDict());
    }
}

TEST(IfThenPacking, NodesShareOneBlockAndPackingTwiceChangesNothing) {
    auto intent = parsed("if AAPL bid > AAPL ask + 5% and AAPL mid > 100: say hi");
    packConditions(*intent);
    const Resolvable* root = intent->conditions.get();
    auto lookups = intent->extractors();
    ASSERT_EQ(lookups.size(), 5u);
    // A few hundred bytes per node, all in one allocation after the root.
    for (const auto& e : lookups) {
        auto distance = reinterpret_cast<std::uintptr_t>(e.get()) -
                        reinterpret_cast<std::uintptr_t>(root);
        EXPECT_LT(distance, 4096u);
    }
    packConditions(*intent);
    EXPECT_EQ(intent->conditions.get(), root);
    EXPECT_EQ(intent->extractors(), lookups);
}

// The lines a check reads: the first line of every node is among them, the
// lines of a node's cold tail are not, and the junction's member list is
// named beside them; a tree that is not packed has none.
TEST(IfThenPacking, HotLinesCoverTheStartOfEveryNode) {
    auto intent = parsed("if AAPL bid > AAPL ask + 5% and AAPL mid > 100: say hi");
    EXPECT_EQ(packedLines(*intent).lines, 0u);
    EXPECT_FALSE(packedLines(*intent).start);
    packConditions(*intent);
    PackedLines hot = packedLines(*intent);
    ASSERT_EQ(hot.start, reinterpret_cast<const char*>(intent->conditions.get()));
    auto lineOf = [&](const void* node) {
        return (static_cast<const char*>(node) - hot.start) / 64;
    };
    std::vector<const void*> nodes = {intent->conditions.get()};
    for (const auto& e : intent->extractors()) nodes.push_back(e.get());
    for (const void* n : nodes) EXPECT_TRUE((hot.lines >> lineOf(n)) & 1) << lineOf(n);
    // A lookup spans more lines than a check reads of it.
    const auto* lookup = intent->extractors().at(0).get();
    const size_t last = (sizeof(DataExtractor) - 1) / 64;
    ASSERT_GT(last, 3u);
    EXPECT_FALSE((hot.lines >> (lineOf(lookup) + last)) & 1);
    // The junction's member list lies outside the block and is named apart.
    auto* junction = dynamic_cast<const LogicBinding*>(intent->conditions.get());
    ASSERT_TRUE(junction);
    EXPECT_EQ(hot.outside[0], junction->conds.data());
    EXPECT_FALSE(hot.outside[1]);
}

// A lookup hands its timeframe to its reader, so the timeframe's line is read
// and counted; for every check when the lookup is always reached.
TEST(IfThenPacking, HotLinesHoldTheTimeframeALookupPassesOn) {
    auto intent = parsed("if AAPL bid > AAPL ask + 5% and AAPL mid > 100: say hi");
    packConditions(*intent);
    PackedLines hot = packedLines(*intent);
    ASSERT_TRUE(hot.start);
    auto lineOf = [&](const void* at) {
        return (static_cast<const char*>(at) - hot.start) / 64;
    };
    auto lookups = intent->extractors();
    ASSERT_EQ(lookups.size(), 5u);
    for (size_t i = 0; i < lookups.size(); ++i) {
        const DataExtractor& e = *lookups[i];
        if (!isNone(e.value)) continue;  // the literals call no reader
        SCOPED_TRACE(*e.datafield);
        const auto* last = reinterpret_cast<const char*>(&e.timeframe) + sizeof(e.timeframe) - 1;
        EXPECT_TRUE((hot.lines >> lineOf(last)) & 1);
        if (i < 2) {  // bid and ask
            EXPECT_TRUE((hot.sure >> lineOf(last)) & 1);
        }
    }
}

// The lines every check reads: an "and" reaches its later members only when
// the first holds, so their lines are left out; an "or" and a comparison
// reach all of theirs.
TEST(IfThenPacking, SureLinesStopAtTheFirstMemberOfAnAnd) {
    struct Case {
        const char* text;
        const char* reached;  // per lookup in walk order: 'y' when every check reads it
    };
    const Case cases[] = {
        {"if AAPL bid > AAPL ask + 5% and AAPL mid > 100: say hi", "yyynn"},
        {"if AAPL bid > AAPL ask + 5% or AAPL mid > 100: say hi", "yyyyy"},
        {"if (AAPL bid > 1 and AAPL ask > 2) or AAPL mid > 3: say hi", "yynnyy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto intent = parsed(c.text);
        packConditions(*intent);
        PackedLines hot = packedLines(*intent);
        auto lineOf = [&](const void* node) {
            return (static_cast<const char*>(node) - hot.start) / 64;
        };
        EXPECT_EQ(hot.sure & ~hot.lines, 0u);
        EXPECT_TRUE((hot.sure >> lineOf(intent->conditions.get())) & 1);
        auto lookups = intent->extractors();
        ASSERT_EQ(lookups.size(), std::string(c.reached).size());
        for (size_t i = 0; i < lookups.size(); ++i)
            EXPECT_EQ((hot.sure >> lineOf(lookups[i].get())) & 1, c.reached[i] == 'y' ? 1u : 0u)
                << i;
    }
}

// Every node of a packed tree, each once, with its size.
void collectNodes(const Resolvable* n, std::map<const Resolvable*, size_t>& out) {
    if (!n || out.count(n)) return;
    size_t size = 0;
    std::vector<const Resolvable*> links;
    if (auto* c = dynamic_cast<const DataCondition*>(n)) {
        size = sizeof(DataCondition);
        links = {c->lval.get(), c->rval.get()};
    } else if (auto* e = dynamic_cast<const DataExtractor*>(n)) {
        size = sizeof(*e);
    } else if (auto* d = dynamic_cast<const DurationTrigger*>(n)) {
        size = sizeof(*d);
        links = {d->lval.get(), d->rval.get()};
    } else if (auto* o = dynamic_cast<const Operation*>(n)) {
        size = sizeof(OperationAdd);  // the arithmetic kinds add no fields
        links = {o->lval.get(), o->rval.get()};
    } else if (auto* j = dynamic_cast<const LogicBinding*>(n)) {
        size = sizeof(LogicBindingAND);
        for (const auto& m : j->conds) links.push_back(m.get());
    }
    ASSERT_GT(size, 0u) << n->text();
    out.emplace(n, size);
    for (const Resolvable* l : links) collectNodes(l, out);
}

// Nodes share lines where that saves the check a line: they must still keep
// their alignment and never overlap.
TEST(IfThenPacking, PackedNodesAreAlignedAndApart) {
    const char* cases[] = {
        "while AAPL bid > AAPL ask + 5% and AAPL mid > 1000: buy AAPL 100 LMT",
        "while AAPL bid >= 3 * (AAPL ask - 2) / 4 or AAPL last < 10 - 5%: say hi",
        "if (AAPL bid > 1 and AAPL ask > 2) or AAPL mid > 3: say hi",
        "if (AAPL bid >= 200) for 5m and AAPL ask < 3: say hi",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        auto intent = parsed(text);
        packConditions(*intent);
        ASSERT_TRUE(packedLines(*intent).start);
        std::map<const Resolvable*, size_t> nodes;
        collectNodes(intent->conditions.get(), nodes);
        const char* end = nullptr;
        for (const auto& [node, size] : nodes) {
            const char* at = reinterpret_cast<const char*>(node);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(at) % alignof(DataExtractor), 0u);
            if (end) {
                EXPECT_GE(at, end) << node->text();
            }
            end = at + size;
        }
    }
}

TEST(IfThenPacking, ANodeReachedTwiceStaysOneNode) {
    auto intent = std::make_shared<IfThenIntent>("shared");
    auto lookup = std::make_shared<DataExtractor>();
    lookup->value = 7.0;
    intent->conditions = std::make_shared<DataCondition>(Condition(Operator::EQ), lookup, lookup);
    packConditions(*intent);
    auto cond = std::dynamic_pointer_cast<DataCondition>(intent->conditions);
    ASSERT_TRUE(cond);
    EXPECT_NE(cond->lval.get(), lookup.get());
    EXPECT_EQ(cond->lval.get(), cond->rval.get());
    EXPECT_TRUE(holds(cond->resolve()));
}

// A kind the packing does not know stays where it is, with the whole tree.
struct Custom : DataString {
    using DataString::DataString;
};

TEST(IfThenPacking, TreesWithUnknownKindsAreLeftAlone) {
    auto intent = std::make_shared<IfThenIntent>("custom");
    ResolvableP custom = std::make_shared<Custom>("x");
    auto root = std::make_shared<DataCondition>(Condition(Operator::TRUE), custom);
    intent->conditions = root;
    packConditions(*intent);
    EXPECT_EQ(intent->conditions, root);
    EXPECT_EQ(root->lval, custom);
}

TEST(IfThenPacking, HeldNodesOutliveTheIntent) {
    auto intent = parsed("if AAPL bid > 5: say hi");
    packConditions(*intent);
    auto lookup = intent->extractors().at(0);
    auto cond = std::dynamic_pointer_cast<DataCondition>(intent->conditions);
    ASSERT_TRUE(cond);
    ResolvableP inner = cond->rval;
    cond.reset();
    intent.reset();
    // The lookups stay whole; the links between nodes are gone with the intent.
    lookup->datafetcher = [](auto&&...) -> Value { return 9.0; };
    EXPECT_TRUE(sameValue(lookup->resolve(), Value(9.0)));
    EXPECT_TRUE(sameValue(inner->resolve(), Value(int64_t{5})) ||
                sameValue(inner->resolve(), Value(5.0)));
}

}  // namespace
}  // namespace kx::trading
