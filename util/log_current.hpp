#pragma once
// For sinks: the level of the record being written, as registered.

#include "util/log.hpp"

namespace kx::util::log {

// The registered level of the record being formatted, or null outside a write().
// Valid until that write() returns.
const Level* currentLevel();

// Changes whenever registerLevel() runs: what a sink made from a registered level
// (its name, its colour) is valid while this stays the same.
unsigned levelsVersion();

}  // namespace kx::util::log
