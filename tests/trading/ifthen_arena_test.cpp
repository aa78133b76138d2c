// The arena the records of a parse are cut from: pieces of any size and
// alignment, and records that live on after their predicate and the parse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "trading/ifthen.hpp"
#include "trading/ifthen_arena.hpp"

namespace kx::trading {
namespace {

TEST(RecordArena, PiecesKeepTheirAlignmentAcrossBlocks) {
    RecordArena* arena = RecordArena::make(0);
    struct Case {
        size_t bytes, align;
    } cases[] = {{1, 1}, {24, 8}, {3, 1}, {48, 16}, {5, 2}, {4000, 8}, {7, 1}, {100000, 16}, {8, 8}};
    std::vector<char*> pieces;
    for (int round = 0; round < 20; ++round) {
        for (const Case& c : cases) {
            auto* p = static_cast<char*>(arena->take(c.bytes, c.align));
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.align, 0u) << c.bytes;
            // Pieces never overlap: each is filled and checked below.
            std::fill(p, p + c.bytes, static_cast<char>(pieces.size()));
            pieces.push_back(p);
        }
    }
    size_t i = 0;
    for (int round = 0; round < 20; ++round) {
        for (const Case& c : cases) {
            char* p = pieces[i];
            EXPECT_EQ(std::count(p, p + c.bytes, static_cast<char>(i)), static_cast<long>(c.bytes));
            ++i;
        }
    }
    arena->release();
    for (size_t n = 0; n < pieces.size(); ++n) arena->give();  // the last frees it
}

// A subtree kept alone outlives its predicate, the parse and the records
// of the parses after it, and may be let go on another thread.
TEST(RecordArena, RecordsLiveAsLongAsTheirHolders) {
    IfThen ifthen;
    const std::string sum = [] {
        std::string s = "if AAPL bid > 1";
        for (int i = 0; i < 300; ++i) s += " + AAPL ask " + std::to_string(i);
        return s + ": say hi";
    }();
    std::vector<ResolvableP> kept;
    std::vector<std::string> texts;
    for (const std::string& text :
         {std::string("while (AAPL bid >= AAPL low + 5%) for 5 minutes and f(AAPL ask, 2) > 1 "
                      "or SPY x < 3: buy AAPL 100 LMT"),
          sum}) {
        IfThenIntentP p = ifthen.parse(text);
        kept.push_back(p->extractors().back());
        texts.push_back(kept.back()->text());
    }
    // Other parses reuse whatever memory went back to the heap.
    for (int i = 0; i < 50; ++i) ifthen.parse(i % 2 ? sum : "if SPY x < 3 and QQQ y > 2: sell");
    for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i]->text(), texts[i]);
    std::thread([&] { kept.clear(); }).join();
    EXPECT_TRUE(kept.empty());
}

}  // namespace
}  // namespace kx::trading
