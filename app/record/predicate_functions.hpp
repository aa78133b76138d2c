#pragma once
// The functions a stored predicate may call ("abs(AAPL bid)", "pos(AAPL sym)",
// "verticalput(...)"), by name.

#include <string_view>

#include "app/record/record_core.hpp"
#include "trading/ifthen_records.hpp"

namespace kx::app {

// The handler of the predicate function called `name` (lower case; aliases
// included) over `app`, which must outlive it; empty (std::monostate) when no
// function has that name.
//   abs: the absolute value of a number or of a number's text;
//   position, pos, p: the held quantity of an instrument (0 when none);
//   verticalput, vp / verticalcall, vc: the vertical put or call spread of a
//     symbol, a start strike and a distance, added as quotes; a job that fills
//     the mailbox ("result" true first).
// A call throws trading::IfThenTypeError for arguments of the wrong kind.
trading::FunctionHandler predicateFunction(AppRecord& app, std::string_view name);

}  // namespace kx::app
