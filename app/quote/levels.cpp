/*
 * Builds alert levels and their groups by bar size, and renders both as constructor-style text, a
 * group's text embedding that of its levels.
 */
#include "app/quote/levels.hpp"

#include <iterator>

#include <fmt/format.h>

#include "app/helpers/money.hpp"
#include "util/numfmt.hpp"

namespace kx::app::quote {

LevelLevels::LevelLevels(std::string levelType, int lookback, std::string lookbackName,
                         double level)
    : levelType(std::move(levelType)),
      lookback(lookback),
      lookbackName(lookbackName == "open" ? "start" : std::move(lookbackName)),
      level(level) {}

std::string LevelLevels::toString() const {
    return fmt::format("LevelLevels(levelType='{}', lookback={}, lookbackName='{}', level={})",
                       levelType, lookback, lookbackName, util::reprDouble(level));
}

// The levels are moved one by one because the member is a huge-page vector, not the plain vector
// passed in.
LevelBreacher::LevelBreacher(int duration, std::vector<LevelLevels> levels, bool enabled)
    : duration(duration),
      levels(std::make_move_iterator(levels.begin()), std::make_move_iterator(levels.end())),
      durationName(convert_time(duration)),
      enabled(enabled) {}

std::string LevelBreacher::toString() const {
    std::string inner;
    // A level's text is never empty, so inner is empty only before the first level and the
    // separator goes between levels only.
    for (const auto& l : levels) inner += (inner.empty() ? "" : ", ") + l.toString();
    return fmt::format("LevelBreacher(duration={}, levels=[{}], durationName='{}', enabled={})",
                       duration, inner, durationName, enabled ? "True" : "False");
}

}  // namespace kx::app::quote
