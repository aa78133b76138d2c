#include "app/quote/levels.hpp"

#include <cmath>

#include <fmt/format.h>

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

LevelBreacher::LevelBreacher(int duration, std::vector<LevelLevels> levels, bool enabled)
    : duration(duration),
      levels(std::move(levels)),
      durationName(durationText(duration)),
      enabled(enabled) {}

std::string LevelBreacher::toString() const {
    std::string inner;
    for (const auto& l : levels) inner += (inner.empty() ? "" : ", ") + l.toString();
    return fmt::format("LevelBreacher(duration={}, levels=[{}], durationName='{}', enabled={})",
                       duration, inner, durationName, enabled ? "True" : "False");
}

std::string durationText(double seconds) {
    struct Unit {
        double size;
        const char* name;
    };
    static constexpr Unit units[] = {
        {604800, "week"}, {86400, "day"}, {3600, "hour"}, {60, "minute"}};
    std::string out;
    double rest = seconds;
    for (const auto& u : units) {
        double count = std::floor(rest / u.size);
        rest -= count * u.size;
        if (count > 0)
            out += fmt::format("{}{:.0f} {}{}", out.empty() ? "" : " ", count, u.name,
                               count > 1 ? "s" : "");
    }
    if (rest > 0 || out.empty())
        out += fmt::format("{}{:.2f} second{}", out.empty() ? "" : " ", rest, rest == 1 ? "" : "s");
    return out;
}

}  // namespace kx::app::quote
