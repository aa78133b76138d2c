#pragma once
// Market calendars: exchange session tables (regular sessions, holidays and
// early closes by our own rules, times in US/Eastern), the day of the N-th most
// recent session, sessions between dates, the last session of each week, and
// the quarterly index futures expiration and roll dates.
//
// Session tables are cached (128 argument sets, 23,400 s) and so are the
// look-back answers (512, 11,700 s). A call whose window ends today (an absent
// start or stop) is keyed by today's date too, so after midnight it is
// computed for the new day. Runs on the caller's thread; no locks.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <date/date.h>
#include <date/tz.h>

#include "util/error.hpp"

namespace kx::trading {

using CalDate = date::year_month_day;
using Instant = date::zoned_seconds;  // an instant in US/Eastern

// Unknown exchange, or a position beyond the session table.
class CalendarError : public util::Error {
  public:
    using util::Error::Error;
};

struct Session {
    CalDate date;
    Instant market_open;
    Instant market_close;
};
using SessionTable = std::vector<Session>;  // ascending by date

// Read when the caches are created at start-up; assigning it later changes nothing.
extern double CALENDAR_CACHE_SECONDS;

// Sessions of `market` ("NYSE", "NASDAQ"; also "XNYS", "XNAS") from start to
// stop, both included. Absent start: 731 days before today; absent stop: today.
std::shared_ptr<const SessionTable> getMarketCalendar(const std::string& market,
                                                      std::optional<CalDate> start = std::nullopt,
                                                      std::optional<CalDate> stop = std::nullopt);

// (midnight of the daysBack-th most recent session, midnight of the last
// session), from the default two-year window. 1 is the last session.
std::pair<Instant, Instant> marketDaysAgo(int64_t daysBack, const std::string& market = "NASDAQ");

// Midnight of the count-th most recent session for each count, counts in
// ascending order; throws CalendarError for an empty list.
std::vector<Instant> marketDaysBack(std::vector<int64_t> lookbackDays,
                                    const std::string& market = "NASDAQ");

std::vector<CalDate> marketDaysBetweenDates(std::optional<CalDate> start,
                                            std::optional<CalDate> stop,
                                            const std::string& market = "NASDAQ");

// The last session of each Saturday-to-Friday week in the range.
std::vector<CalDate> marketLastDayOfWeekBetweenDates(std::optional<CalDate> start,
                                                     std::optional<CalDate> stop,
                                                     const std::string& market = "NASDAQ");

// The third Fridays of March, June, September and December; one that is a full-day
// exchange holiday (NYSE rules) gives the trading day before it.
std::vector<CalDate> indexExpirationDates(int year);
// The Monday of each expiration week (third Friday minus 4 days).
std::vector<CalDate> indexRollDates(int year);
// The first date of what(year) (ascending; next year's too in December) after start.
CalDate nextDateFor(const std::function<std::vector<CalDate>(int)>& what, CalDate start);
CalDate nextFuturesExpirationDate(CalDate start);
CalDate nextFuturesRollDate(CalDate start);

// The exchange's full-day closures and 13:00 early closes on weekdays of a
// year, ascending (the rules behind the session tables).
std::vector<CalDate> exchangeHolidays(const std::string& market, int year);
std::vector<CalDate> exchangeEarlyCloses(const std::string& market, int year);

// Test hooks: replace the wall clock (today) and the monotonic clock (cache
// lifetimes); an empty function restores the real one. clear empties both caches.
void setCalendarClocksForTesting(std::function<std::chrono::system_clock::time_point()> wall,
                                 std::function<std::chrono::steady_clock::time_point()> mono);
void clearCalendarCachesForTesting();

}  // namespace kx::trading
