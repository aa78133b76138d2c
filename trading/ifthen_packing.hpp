#pragma once
// Packing of a parsed condition tree into one block, so that the nodes a check
// walks lie next to each other in memory instead of spread over the heap.

#include <array>
#include <cstddef>
#include <cstdint>

#include "trading/ifthen_records.hpp"

namespace kx::trading {

// Replaces `intent.conditions` by a copy of its tree whose nodes share one
// allocation, in the order a check visits them; the old nodes are released.
// Call it before anything else holds the tree's nodes. Pointers to nodes taken
// from the new tree keep the block alive; once the intent lets go of its
// conditions, the links between the nodes are cleared. Trees with a node of
// a kind this does not know, and trees already packed, are left as they are.
void packConditions(IfThenIntent& intent);

// Where a check of a packed tree reads: the block's start, masks of its
// first 64 cache lines (bit i for line i), and the member lists of its first
// junctions and calls, which lie outside the block. `lines` holds the leading
// lines of every node; `sure` only those of the nodes every check reaches,
// where each "and" stops at its first member, and `outside` the lists of
// those nodes. Empty for a tree that is not packed. A hint for prefetching only.
struct PackedLines {
    static constexpr size_t kOutside = 2;
    const char* start = nullptr;
    uint64_t lines = 0;
    uint64_t sure = 0;
    std::array<const void*, kOutside> outside{};  // null after the last
};
PackedLines packedLines(const IfThenIntent& intent);

}  // namespace kx::trading
