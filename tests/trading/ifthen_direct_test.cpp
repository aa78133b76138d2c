// The one-pass reader in front of the predicate parser: long texts up to the
// parser's own limits are read by it, with the parser's tree, and a text
// the parser would refuse is never read by it.
#include <gtest/gtest.h>

#include <string>

#include "trading/ifthen.hpp"
#include "trading/ifthen_direct.hpp"
#include "trading/ifthen_errors.hpp"
#include "trading/ifthen_grammar.hpp"
#include "trading/orderlang_errors.hpp"

namespace kx::trading {
namespace {

bool readsDirect(const std::string& text) {
    ParseMemo memo;
    uint32_t root = 0;
    return ifthen_cells::readDirect(text, memo, root);
}

// The most items n in [lo, hi) for which taken(n) holds, taken(lo) and
// not taken(hi) given.
template <class F>
size_t mostTaken(size_t lo, size_t hi, F taken) {
    while (hi - lo > 1) {
        size_t mid = (lo + hi) / 2;
        (taken(mid) ? lo : hi) = mid;
    }
    return lo;
}

TEST(IfThenDirectReader, TakesLongTextsUpToTheParsersLimit) {
    const std::string open(60, '('), close(60, ')');
    // `share`: the reader takes at least this percentage of the items the
    // parser takes.
    struct Shape {
        const char* name;
        std::string head, item, tail;
        size_t share;
    } shapes[] = {
        {"sum", "if AAPL bid > 1", " + AAPL ask", ": say hi", 99},
        {"short terms", "if 1", "+1", "", 99},
        {"junctions", "if AAPL bid > 1", " and AAPL ask < 2", ": say hi", 99},
        {"calls", "if 1", " + f(1, AAPL bid)", "", 80},
        {"parenthesised sums", "if 1", " * (AAPL bid + 2)", "", 60},
        {"deep nesting", "if " + open + "1", " + 2 - 'Q R' x 3", close + ": buy", 90},
    };
    for (const auto& s : shapes) {
        SCOPED_TRACE(s.name);
        auto text = [&](size_t n) {
            std::string t = s.head;
            for (size_t i = 0; i < n; ++i) t += s.item;
            return t + s.tail;
        };
        auto parses = [&](size_t n) {
            try {
                return ifthen_cells::searchOnly(text(n)) != nullptr;
            } catch (const PredicateTooComplex&) {
                return false;
            }
        };
        ASSERT_TRUE(readsDirect(text(1)));
        ASSERT_FALSE(parses(4000));
        size_t direct = mostTaken(1, 4000, [&](size_t n) { return readsDirect(text(n)); });
        size_t parsed = mostTaken(1, 4000, parses);
        // At its limit the reader reads the parser's tree, and the parser
        // takes that text and the next.
        ASSERT_LE(direct, parsed);
        EXPECT_EQ(treeText(*parseIfThenTree(text(direct))),
                  treeText(*ifthen_cells::searchOnly(text(direct))));
        EXPECT_GE(direct * 100, parsed * s.share) << direct << " of " << parsed;
    }
}

// The names of `r` and of every node under it, in walk order: the text of
// most kinds leaves a node's name out.
void namesOf(const ResolvableP& r, std::string& out) {
    if (!r) return;
    out += r->alias ? *r->alias + ";" : "-;";
    if (auto* op = dynamic_cast<const Operation*>(r.get())) {
        namesOf(op->lval, out);
        namesOf(op->rval, out);
    } else if (auto* c = dynamic_cast<const DataCondition*>(r.get())) {
        namesOf(c->lval, out);
        namesOf(c->rval, out);
    } else if (auto* j = dynamic_cast<const LogicBinding*>(r.get())) {
        for (const auto& m : j->conds) namesOf(m, out);
    } else if (auto* f = dynamic_cast<const DataFunction*>(r.get())) {
        for (const auto& a : f->args) namesOf(a, out);
    }
}

// What a predicate's records say, or the failure building them.
template <class F>
std::string outcome(F&& build) {
    try {
        IfThenIntentP p = build();
        std::string out = p->conditions->text() + " names=";
        namesOf(p->conditions, out);
        out += " symbols=";
        for (const auto& s : p->symbols) out += s + ",";
        return out + " trigger=" + triggerName(*p->trigger) + " cmd=" + p->cmd;
    } catch (const RuleError& e) {
        return "RuleError " + e.rule + ": " + e.cause;
    }
}

// The records built straight from the reader's cells are those the
// searched tree builds, failures included (the first failure in the text).
TEST(IfThenDirectReader, RecordsFromTheCellsAreThoseOfTheTree) {
    const char* texts[] = {
        "while (AAPL bid >= AAPL low + 5%) for 5 minutes and f(AAPL ask, 2) > 1 or SPY x < 3: "
        "buy AAPL 100 LMT",
        "if AAPL { mid > ema 20 and (bid - 5%) as lo < none or g(QQQ ask, h(), 'Q R' x 3) }: say",
        "if 1 + 2 * 3 - 4 / 5 * 6 > 7 - 8 is 9 + 10 and true or FALSE is NoNe",
        "if (AAPL bid > SPY x or SPY x < AAPL y) and QQQ y 5 = 3 or (AAPL bid) exists",
        "if (1 + AAPL bid) as total > AAPL ask as ask and \"BRK B\" last + 1.5e3% > -.5",
        "if AAPL bid as b > 3 and f(1, -2, +3.5, AAPL x 2) > 0: #not a comment",
        "if 'a b' is AAPL name and \"x\" under \"y\" or /ES bid over :2 ask",
        "if (AAPL bid + 1) for 1.5 hours and (SPY x * 2) for 30 s",
        "if AAPL bid * 5%",
        "if AAPL x > 1 or f(AAPL bid) / 5% > 2: say hi",
        "if (AAPL bid > 1) for 2 Days and AAPL ema 99999999999999999999 > 1",
        "if AAPL { ema 99999999999999999999 > 1 } or SPY x 99999999999999999999 > 1",
        "if f(AAPL x 99999999999999999999, SPY y 99999999999999999998) > 1",
    };
    for (const char* text : texts) {
        ParseMemo memo;
        uint32_t root = 0;
        EXPECT_TRUE(ifthen_cells::readDirect(text, memo, root)) << text;
        std::string fromTree =
            outcome([&] { return TreeToIfThen(text).transform(*ifthen_cells::searchOnly(text)); });
        EXPECT_EQ(outcome([&] { return IfThen().parse(text); }), fromTree) << text;
    }
}

}  // namespace
}  // namespace kx::trading
