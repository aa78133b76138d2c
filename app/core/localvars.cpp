/*
 * Stores, removes and lists the runtime variables in a map owned by the caller. A "dte" weekday is
 * turned into a day count once, when it is set, so the stored number does not shrink as days pass.
 * acceptsDteValue applies the same tests without touching the map.
 */
#include "app/core/localvars.hpp"

#include <algorithm>
#include <cctype>
#include <ctime>

#include <date/date.h>

#include "trading/ascii_case.hpp"
#include "util/clock.hpp"
#include "util/log.hpp"

namespace kx::app::core {

namespace {

// ISO weekday 1 (Monday) .. 5 (Friday), 0 when not a weekday name.
unsigned weekdayOf(const std::string& v) {
    // Matching is exact and in lower case, so callers lower the text first. "t" is Tuesday;
    // Thursday needs at least "th".
    static const std::pair<const char*, unsigned> names[] = {
        {"monday", 1}, {"mon", 1},       {"m", 1},      {"tuesday", 2}, {"tues", 2},
        {"t", 2},      {"wednesday", 3}, {"wed", 3},    {"w", 3},       {"thursday", 4},
        {"thurs", 4},  {"th", 4},        {"friday", 5}, {"fri", 5},     {"f", 5}};
    for (const auto& [name, day] : names) {
        if (v == name) return day;
    }
    return 0;
}

// The local calendar date is put into sys_days purely for day arithmetic; it is not a UTC instant.
std::chrono::sys_days localToday() {
    std::time_t t = std::chrono::system_clock::to_time_t(util::defaultClock().now());
    std::tm local{};
    localtime_r(&t, &local);
    return date::sys_days(date::year(local.tm_year + 1900) / (local.tm_mon + 1) / local.tm_mday);
}

}  // namespace

// A refusal leaves last_ unchanged, so steady requests cannot postpone the next listing: calls at
// 0, 0.4, 0.8 and 1.0 seconds are full at 0 and 1.0.
bool ListingPace::full(Clock::time_point now) {
    if (last_ && now - *last_ < std::chrono::seconds(1)) return false;
    last_ = now;
    return true;
}

// Empty passes because it removes the variable.
bool acceptsDteValue(const std::string& val) {
    return val.empty() || trading::allDigits(val) || weekdayOf(trading::lowerText(val)) != 0;
}

std::string localVarText(const nlohmann::ordered_json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

void updateGlobalStateVariable(LocalVars& vars, const std::string& key,
                               const std::optional<std::string>& val,
                               std::optional<std::chrono::sys_days> today, ListingPace* pace) {
    if (!val) {
        if (pace && !pace->full()) {
            util::log::info("No value provided; {} settings (listed in full at most once a second)",
                            vars.size());
            return;
        }
        util::log::info("No value provided, so printing current settings:");
        for (const auto& [k, v] : vars) util::log::info("SET: {} = {}", k, localVarText(v));
        return;
    }
    // Copied as text now, since the erase or store below destroys the old value.
    std::optional<std::string> previous;
    if (auto it = vars.find(key); it != vars.end()) previous = localVarText(it->second);

    if (val->empty()) {
        vars.erase(key);
        util::log::info("UNSET: {} (previously: {})", key, previous.value_or("None"));
        return;
    }
    nlohmann::ordered_json stored = *val;
    if (trading::lowerText(key) == "dte" && !val->empty() && !trading::allDigits(*val)) {
        unsigned want = weekdayOf(trading::lowerText(*val));
        if (want == 0) {
            // Returns before the store, so an earlier value stays in force.
            util::log::error("DTE values are weekdays only!");
            return;
        }
        date::weekday wd{today.value_or(localToday())};
        unsigned have = wd.iso_encoding();
        // Adding 7 keeps the unsigned difference from wrapping. From Wednesday (3), Friday (5)
        // gives 9 % 7 = 2 and Monday (1) gives 5. The same weekday gives 0, which becomes a full
        // week.
        unsigned days = (want + 7 - have) % 7;
        if (days == 0) days = 7;
        // Stored as a JSON number, whereas digits typed by the user stay text; localVarText prints
        // both alike.
        stored = days;
    }
    vars[key] = stored;
    if (previous && !previous->empty()) {
        util::log::info("SET: {} = {} (previously: {})", key, localVarText(stored), *previous);
    } else {
        util::log::info("SET: {} = {}", key, localVarText(stored));
    }
}

}  // namespace kx::app::core
