#pragma once
// The market reporter's reading of the VIX level.

#include <string>

namespace kx::app::cmds::utilities {

// Below 15 favours directional longs, above 25 straddles; 15 to 25 is moderate.
std::string vixSuggestion(double vix);

}  // namespace kx::app::cmds::utilities
