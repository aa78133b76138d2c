#pragma once
// The toolbar's market-calendar questions over the "NASDAQ" calendar, in
// US/Eastern: the end of the market day, trading days left in the month and
// the year, and the sessions of the next N calendar days. Answers are memoised
// with lifetimes (see the constants in marketcal.cpp), so a toolbar redraw
// does no calendar work in the common case; calendar failures reach the caller.
//
// The reference day is today before 16:00 US/Eastern, else tomorrow.
// Runs on the event loop thread only.

#include <chrono>
#include <cstdint>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include <date/date.h>
#include <date/tz.h>

#include "app/watchlist/ttlmemo.hpp"
#include "trading/cal.hpp"
#include "util/clock.hpp"

namespace kx::app::watchlist {

using EasternTime = date::zoned_time<std::chrono::microseconds>;
using SessionTimes = std::pair<trading::Instant, trading::Instant>;  // (open, close)

class MarketCal {
  public:
    // `clock` must outlive the calendar.
    explicit MarketCal(const util::Clock& clock = util::defaultClock());

    date::year_month_day goodCalendarDate() const;
    std::shared_ptr<const trading::SessionTable> marketCalendar(date::year_month_day start,
                                                                date::year_month_day stop);
    // The soonest session on or after the date, and the one after it; throws
    // trading::CalendarError when the following week holds fewer than two.
    std::pair<SessionTimes, SessionTimes> fetchDateTimeOfEndOfMarketDayAtDate(int y, int m, int d);
    // The soonest close still ahead of the clock, else the next one.
    trading::Instant fetchEndOfMarketDayAtDate(int y, int m, int d);
    // Sessions of at least 6 hours from the reference day to the month's end, minus 1.
    int tradingDaysRemainingInMonth();
    // Sessions from the reference day to 31 December, minus 1.
    int tradingDaysRemainingInYear();
    // Opening times of the sessions in the `days` calendar days from the
    // reference day; throws util::Error for days below 1.
    std::vector<trading::Instant> tradingDaysNextN(int days);

  private:
    using Ymd = std::tuple<int, int, int>;
    const util::Clock& clock_;
    TtlMemo<std::pair<int, int>, std::shared_ptr<const trading::SessionTable>> calendars_;
    TtlMemo<Ymd, std::pair<SessionTimes, SessionTimes>> twoSessions_;
    TtlMemo<Ymd, trading::Instant> endOfDay_;
    TtlMemo<int, std::vector<trading::Instant>> nextN_;
    TtlMemo<int, int> inMonth_;
    TtlMemo<int, int> inYear_;
};

}  // namespace kx::app::watchlist
