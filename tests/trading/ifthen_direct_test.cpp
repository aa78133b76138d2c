// The one-pass reader in front of the predicate parser: long texts up to the
// parser's own limits are read by it, with the parser's tree, and a text
// the parser would refuse is never read by it.
#include <gtest/gtest.h>

#include <string>

#include "trading/ifthen_direct.hpp"
#include "trading/ifthen_errors.hpp"
#include "trading/ifthen_grammar.hpp"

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

}  // namespace
}  // namespace kx::trading
