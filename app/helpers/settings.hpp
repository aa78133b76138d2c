#pragma once
// Settings and constants shared by the application and the commands: the
// display time zone, the default futures month, futures month letters, the
// order-type abbreviations users type, and small price aliases.

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <date/date.h>
#include <nlohmann/json.hpp>

#include "util/decimal.hpp"
#include "util/ordered_map.hpp"

namespace kx::app {

using FPrice = double;
using MaybePrice = std::optional<FPrice>;
// Percent change from a base value, then the difference from it.
using PercentAmount = std::pair<MaybePrice, MaybePrice>;

// The marker of a missing price or value.
inline constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Seconds of one regular US equity trading day (6 h 30 min).
inline constexpr int RTH_EMA_VWAP = 23400;

// Exactly 100, for turning percentages into fractions.
const util::Decimal& D100();

// Futures month letter (upper case) to two-digit month ("Z" -> "12").
const util::OrderedMap<std::string, std::string>& FUTS_MONTH_MAPPING();

// Order-type abbreviation (upper case) to order-type name, in table order.
const util::OrderedMap<std::string, std::string>& ALGOMAP();

// The system's JSON codec.
namespace ourjson {
nlohmann::ordered_json loads(std::string_view text);     // throws nlohmann::ordered_json::parse_error
std::string dumps(const nlohmann::ordered_json& value);  // UTF-8 bytes
}  // namespace ourjson

struct SharedSettings {
    std::string USE_TZ;           // zone of run-log names and execution times
    date::year_month_day futexp;  // next quarterly roll date after the start
    std::string FUT_EXP;          // default futures month, YYYYMM
};

// Finds a setting by name; nullopt when unset.
using SettingLookup = std::function<std::optional<std::string>(const std::string&)>;

// Computes the settings from today's local date, the process environment and
// the `.env` file given; pure apart from reading that file.
SharedSettings computeSharedSettings(date::year_month_day today, const SettingLookup& environment,
                                     const std::string& dotenvPath);

// The settings of this process, computed once on first use from the clock,
// the environment and ./.env.
const SharedSettings& sharedSettings();

}  // namespace kx::app
