#pragma once
// Money and duration texts for logs, reports and the toolbar.

#include <cstddef>
#include <string>

#include <fmt/format.h>

#include "util/decimal.hpp"

namespace kx::app {

// Money under the process locale's money conventions (LC_MONETARY, local
// form, grouping on). When the locale has none (the C/POSIX locale), "$"
// followed by the amount with "," grouping and two decimals ("$-1,234.50").
std::string fmtmoney(double val);
std::string fmtmoney(const util::Decimal& val);
// The locale form only; throws MoneyLocaleError when the locale has no money
// conventions.
std::string localeMoney(double val);
std::string localeMoney(const util::Decimal& val);

class MoneyLocaleError : public util::Error {
  public:
    using util::Error::Error;
};

// Compact duration: "1 d 1 hr 1 min 1.25 s". Seconds keep their fraction and
// show two decimals; zero counts are left out; no weeks.
std::string as_duration(double seconds);
std::string as_duration(const util::Decimal& seconds);
// Appends as_duration(seconds) to `out`.
void appendDuration(fmt::memory_buffer& out, double seconds);

// Spelled-out duration: "1 week 2 days 1 minute 1.00 second". Served from a
// cache of the 16 most recently used arguments.
std::string convert_time(double seconds);
std::string convert_time(const util::Decimal& seconds);

namespace detail {
size_t convertTimeCacheSize();
bool convertTimeCached(double seconds);
}  // namespace detail

}  // namespace kx::app
