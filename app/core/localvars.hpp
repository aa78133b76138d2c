#pragma once
// The runtime variables of the set and unset commands.

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kx::app::core {

// Texts, and the whole number of days of a "dte" given as a weekday.
using LocalVars = std::map<std::string, nlohmann::ordered_json>;

// A value as text: a text as it is, a number in its digits.
std::string localVarText(const nlohmann::ordered_json& value);

// Paces the full listing of the variables: one request can list them thousands of
// times (`expand set {1..10000}` with as many variables stored), so a listing
// within a second of the last full one logs a single line instead.
class ListingPace {
  public:
    using Clock = std::chrono::steady_clock;
    // True (and counted as the last full listing) when a full listing is due.
    bool full(Clock::time_point now = Clock::now());

  private:
    std::optional<Clock::time_point> last_;
};

// `val` none: logs every variable (paced by `pace` when given) and changes nothing; empty: removes `key`;
// otherwise stores it (as text). "dte" (any case) takes digits, or a weekday name
// which becomes the number of days (1..7) to the next such weekday after `today`
// (a local date).
void updateGlobalStateVariable(LocalVars& vars, const std::string& key,
                               const std::optional<std::string>& val,
                               std::optional<std::chrono::sys_days> today = std::nullopt,
                               ListingPace* pace = nullptr);

// Whether a "dte" value is one the store takes: digits, or a weekday name.
bool acceptsDteValue(const std::string& val);

}  // namespace kx::app::core
