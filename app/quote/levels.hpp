#pragma once
// Alert levels: prices a quote announces when its price crosses them, grouped
// by the bar size they were computed from.

#include <string>
#include <vector>

#include "util/huge_pages.hpp"

namespace kx::app::quote {

// One level: its kind ("sma", ...), the span it was computed over and its price.
struct LevelLevels {
    // A `lookbackName` of exactly "open" is stored as "start".
    LevelLevels(std::string levelType, int lookback, std::string lookbackName, double level);

    std::string levelType;
    int lookback;  // seconds
    std::string lookbackName;
    double level;

    // "LevelLevels(levelType='sma', lookback=432000, lookbackName='start', level=101.0)"
    std::string toString() const;
};

// The levels computed from one bar size, switched on and off as a whole.
struct LevelBreacher {
    explicit LevelBreacher(int duration, std::vector<LevelLevels> levels = {}, bool enabled = true);

    int duration;  // bar size, seconds
    // Read on every update: with the quote's other hot state.
    util::HugePageVector<LevelLevels> levels;
    std::string durationName;  // convert_time(duration), set at construction
    bool enabled;

    std::string toString() const;
};

}  // namespace kx::app::quote
