#pragma once
// A one-pass reader for the usual predicate texts. Where the parser of
// trading/ifthen_grammar.hpp tries alternatives in order and backtracks,
// this reader looks at what follows a choice and takes the first
// alternative that can go on from there: an earlier one is passed over
// only when nothing that may stand after it does. It leaves in the memo's
// cells the reading the parser would choose, or answers false when it is
// not sure of it (a text outside the language, a deeply nested text, one
// the parser might find too complex, or a choice it does not decide), and
// the parser reads the text.
//
// The parser refuses a text whose reading nests its calls deeper, or takes
// more steps, than its limits (kIfThenMaxDepth, kIfThenMaxSteps). While
// reading, this reader adds up, per rule it reads, at least the levels the
// parser's reading of the same text adds, and gives up a text whose total
// passes the parser's limit; so a text it reads is never one the parser
// would refuse.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "trading/ifthen_grammar.hpp"
#include "trading/parse_memo.hpp"

namespace kx::trading::ifthen_cells {

// Cells of the parser's own, beside the tree's nodes and terminals: a flat
// run of operands and signs (grouped by precedence into the tree at the
// end), a flat chain of operations and junctions (grouped from the left),
// and the sign or junction between two of them.
constexpr uint32_t own(size_t i) {
    return static_cast<uint32_t>(kIfThenRuleCount + i);
}
inline constexpr uint32_t kArith = own(0), kLogical = own(1), kSign = own(2), kOr = own(3),
                          kAnd = own(4);
static_assert(kIfThenRuleCount + 5 <= ParseMemo::kMaxRule);

// Nesting of parentheses, blocks and calls beyond this is left to the parser.
inline constexpr size_t kDirectMaxNesting = 64;

// Reads `s` into `memo` (reset here); true with the top cell of the whole
// reading in `root`.
bool readDirect(std::string_view s, ParseMemo& memo, uint32_t& root);
// The same into cells kept by this thread, valid until its next reading:
// the cells with the top one in `root`, or null.
const ParseMemo::Cell* readDirect(std::string_view s, uint32_t& root);

// Parses as parseIfThenTree() does, by the backtracking search alone,
// without this reader in front: what the reader is checked against.
IfThenNodeP searchOnly(std::string_view text);

}  // namespace kx::trading::ifthen_cells
