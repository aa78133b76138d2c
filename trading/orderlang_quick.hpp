#pragma once
// A quick reader for everyday order texts. It makes the general parser's
// choices in the general parser's order (so it finds the very same tree), but
// without remembering every rule's readings: each choice point looks at the
// next character first and skips the alternatives that cannot start there,
// and a reading one continuation turns down is kept for the next one rather
// than read again.

#include <string_view>

#include "trading/orderlang_nodes.hpp"

namespace kx::trading {

// Reads a stripped text into `out`; true when it parses. False, with `out`
// unspecified, when the text does not parse or the reader cannot tell quickly
// (a long text, a text with many readings, a "#" inside a calculation): the
// general parser then reads it and reports any error.
bool readOrderTreeQuickly(std::string_view text, OrderTree& out);

}  // namespace kx::trading
