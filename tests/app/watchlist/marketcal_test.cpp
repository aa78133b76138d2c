/*
 * Checks the market calendar helpers at chosen US/Eastern moments, set on a manual clock. Results
 * hang on a reference day that moves on at 16:00, and on memos that keep an answer for a while.
 * Tests therefore either advance one clock under the same MarketCal, to see an old answer persist,
 * or build a new MarketCal to get a fresh one. The last test exercises the memo class by itself.
 */
#include <chrono>
#include <string>

#include <date/date.h>
#include <date/tz.h>
#include <gtest/gtest.h>

#include "app/watchlist/marketcal.hpp"
#include "util/clock.hpp"

namespace kx::app::watchlist {
namespace {

using namespace date::literals;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// The wall time of a US/Eastern local date and time.
util::Clock::WallTime eastern(date::year_month_day d, hours h, minutes m = minutes(0),
                              seconds s = seconds(0)) {
    // The conversion throws for a local time that a clock change skips or repeats, so pick times
    // away from those hours.
    auto local = date::local_days(d) + h + m + s;
    return date::zoned_time<seconds>("US/Eastern", local).get_sys_time();
}

std::string text(const trading::Instant& t) {
    return date::format("%F %R", t.get_local_time());
}

TEST(WatchlistCal, ReferenceDayTurnsAtFourPm) {
    util::ManualClock clock(eastern(2025_y / 12 / 1, hours(15), minutes(59), seconds(59)));
    MarketCal cal(clock);
    EXPECT_EQ(cal.goodCalendarDate(), 2025_y / 12 / 1);
    // From 15:59:59 to 16:00:00: the turn happens at the exact second, not after it.
    clock.advanceSeconds(1);
    EXPECT_EQ(cal.goodCalendarDate(), 2025_y / 12 / 2);
}

TEST(WatchlistCal, TradingDaysLeft) {
    struct Case {
        date::year_month_day day;
        int hour;
        int month, year;
        const char* why;
    };
    // December 2025: 22 sessions, the 24th closes at 13:00, the 25th is a holiday.
    for (const auto& c : std::vector<Case>{
             {2025_y / 12 / 1, 10, 20, 21, "a trading day before 16:00 leaves out today"},
             {2025_y / 12 / 6, 10, 15, 16, "a Saturday leaves out the next session"},
             {2025_y / 12 / 24, 10, 3, 4,
              "an early close as reference day counts in the year only"},
             {2022_y / 12 / 31, 10, -1, -1, "a Saturday 31 December has no session left"},
         }) {
        util::ManualClock clock(eastern(c.day, hours(c.hour)));
        MarketCal cal(clock);
        // The numbers work out as sessions from the reference day on, less one, with the month
        // also leaving out the early close. From 1 December the year gives 22 - 1 = 21 and the
        // month 22 - 1 - 1 = 20. With no session left, 0 - 1 gives -1.
        EXPECT_EQ(cal.tradingDaysRemainingInMonth(), c.month) << c.why;
        EXPECT_EQ(cal.tradingDaysRemainingInYear(), c.year) << c.why;
    }
}

TEST(WatchlistCal, AfterTheLastCloseOfTheYearCountsTheNextYear) {
    util::ManualClock clock(eastern(2025_y / 12 / 31, hours(17)));
    // After 16:00 on 31 December the reference day is 1 January, so month and year both mean 2026.
    // January has 20 sessions, less one.
    MarketCal cal(clock);
    // January 2026: 22 weekdays less New Year and Martin Luther King day.
    EXPECT_EQ(cal.tradingDaysRemainingInMonth(), 19);
    auto year = trading::getMarketCalendar("NASDAQ", 2026_y / 1 / 1, 2026_y / 12 / 31);
    EXPECT_EQ(cal.tradingDaysRemainingInYear(), int(year->size()) - 1);
}

TEST(WatchlistCal, CountsAreMemoisedForNinetyMinutes) {
    util::ManualClock clock(eastern(2025_y / 12 / 1, hours(15), minutes(30)));
    MarketCal cal(clock);
    EXPECT_EQ(cal.tradingDaysRemainingInMonth(), 20);
    clock.advanceSeconds(3600);  // the reference day moved on at 16:00
    EXPECT_EQ(cal.tradingDaysRemainingInMonth(), 20);
    // 3600 + 1801 = 5401 seconds, one past the ninety minutes. The count is now taken from 2
    // December, one session fewer.
    clock.advanceSeconds(1801);
    EXPECT_EQ(cal.tradingDaysRemainingInMonth(), 19);
}

TEST(WatchlistCal, EndOfMarketDayOfASaturday) {
    util::ManualClock clock(eastern(2025_y / 12 / 6, hours(12)));
    MarketCal before(clock);
    EXPECT_EQ(text(before.fetchEndOfMarketDayAtDate(2025, 12, 6)), "2025-12-08 16:00");
    clock.setNow(eastern(2025_y / 12 / 8, hours(17)));
    // A new MarketCal, so the answer remembered by the first one cannot show up here. Monday's
    // close has passed by 17:00, so the result moves on to Tuesday.
    MarketCal after(clock);
    EXPECT_EQ(text(after.fetchEndOfMarketDayAtDate(2025, 12, 6)), "2025-12-09 16:00");
    // Each half is an open and close pair. The first stays on Monday's session although it is
    // over.
    auto [soonest, next] = after.fetchDateTimeOfEndOfMarketDayAtDate(2025, 12, 6);
    EXPECT_EQ(text(soonest.first), "2025-12-08 09:30");
    EXPECT_EQ(text(next.second), "2025-12-09 16:00");
}

TEST(WatchlistCal, EndOfMarketDayStaysOnThePassedCloseForFifteenMinutes) {
    util::ManualClock clock(eastern(2025_y / 12 / 8, hours(15), minutes(55)));
    MarketCal cal(clock);
    EXPECT_EQ(text(cal.fetchEndOfMarketDayAtDate(2025, 12, 8)), "2025-12-08 16:00");
    clock.advanceSeconds(600);  // 16:05
    EXPECT_EQ(text(cal.fetchEndOfMarketDayAtDate(2025, 12, 8)), "2025-12-08 16:00");
    clock.advanceSeconds(301);  // entry older than 900 s
    EXPECT_EQ(text(cal.fetchEndOfMarketDayAtDate(2025, 12, 8)), "2025-12-09 16:00");
}

TEST(WatchlistCal, NextNCountsCalendarDays) {
    util::ManualClock clock(eastern(2025_y / 12 / 5, hours(10)));  // a Friday
    MarketCal cal(clock);
    auto opens = cal.tradingDaysNextN(7);
    // Seven calendar days from Friday the 5th reach Thursday the 11th; the weekend leaves five
    // sessions.
    ASSERT_EQ(opens.size(), 5u);
    EXPECT_EQ(text(opens.front()), "2025-12-05 09:30");
    EXPECT_EQ(text(opens.back()), "2025-12-11 09:30");
    EXPECT_THROW(cal.tradingDaysNextN(0), util::Error);
}

TEST(WatchlistMemo, FullMemoDropsExpiredThenLeastRecentlyUsed) {
    util::ManualClock clock;
    // Room for two entries, each valid for 10 seconds.
    TtlMemo<int, int> memo(2, 10);
    int calls = 0;
    auto compute = [&] { return ++calls; };
    memo.get(1, clock, compute);
    memo.get(2, clock, compute);
    memo.get(1, clock, compute);  // 2 is now the least recently used
    memo.get(3, clock, compute);
    EXPECT_EQ(memo.size(), 2u);
    EXPECT_EQ(memo.get(1, clock, compute), 1);  // kept
    // Storing 3 pushed out 2, so compute runs a fourth time. This in turn pushes out 3, and 1
    // stays.
    EXPECT_EQ(memo.get(2, clock, compute), 4);  // recomputed
    clock.advanceSeconds(10);
    // An entry exactly 10 seconds old already counts as expired.
    EXPECT_EQ(memo.get(2, clock, compute), 5);  // expired
}

}  // namespace
}  // namespace kx::app::watchlist
