#pragma once
// Numbers rounded for the commands' tables.

namespace kx::app::cmds {

// `x` rounded to `digits` decimals from its exact binary value, ties to even.
double roundTo(double x, int digits);

}  // namespace kx::app::cmds
