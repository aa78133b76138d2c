// Market calendars: exchange holidays and early closes against the published
// NYSE/Nasdaq tables, sessions, caching by day, expiration and roll dates.

#include <gtest/gtest.h>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "trading/cal.hpp"

using namespace kx::trading;
using namespace std::chrono_literals;

namespace {

// Checks the exchange calendar, its cache and the futures dates by turning results into text and
// comparing them with fixed tables. Plain tests cover the date arithmetic, which does not depend
// on the current time. The `CalendarCache` fixture replaces the wall clock, the monotonic clock
// and the default logger, so its tests can choose what day it is, age cache entries and count how
// often a table is computed. Its setup and teardown must stay paired, since all three replacements
// are global to the process.
CalDate d(int y, unsigned m, unsigned day) {
    return date::year{y} / date::month{m} / date::day{day};
}

// Joins the dates with single spaces and no trailing one; an empty list gives an empty string.
std::string text(const std::vector<CalDate>& dates) {
    std::string out;
    for (auto x : dates) out += (out.empty() ? "" : " ") + date::format("%F", date::sys_days{x});
    return out;
}

// Prints the zone abbreviation as well, so an expected string fixes both the local time and
// whether daylight saving applies: EST in November, EDT in July.
std::string text(const Instant& t) {
    return date::format("%F %T %Z", t);
}

TEST(ExchangeCalendar, HolidaysMatchThePublishedTables) {
    struct Row {
        int year;
        // Full closures only, in date order. A day never stands in both lists: 2026-07-03 is the
        // observed holiday for a Saturday July 4, so 2026 has no early close in July.
        const char* holidays;
        const char* earlyCloses;
    } rows[] = {
        {2024,
         "2024-01-01 2024-01-15 2024-02-19 2024-03-29 2024-05-27 2024-06-19 2024-07-04 "
         "2024-09-02 2024-11-28 2024-12-25",
         "2024-07-03 2024-11-29 2024-12-24"},
        {2025,
         "2025-01-01 2025-01-09 2025-01-20 2025-02-17 2025-04-18 2025-05-26 2025-06-19 "
         "2025-07-04 2025-09-01 2025-11-27 2025-12-25",
         "2025-07-03 2025-11-28 2025-12-24"},
        {2026,
         "2026-01-01 2026-01-19 2026-02-16 2026-04-03 2026-05-25 2026-06-19 2026-07-03 "
         "2026-09-07 2026-11-26 2026-12-25",
         "2026-11-27 2026-12-24"},
        {2027,
         "2027-01-01 2027-01-18 2027-02-15 2027-03-26 2027-05-31 2027-06-18 2027-07-05 "
         "2027-09-06 2027-11-25 2027-12-24",
         "2027-11-26"},
        {2022,  // New Year 2022 on a Saturday: no Friday closure the year before
         "2022-01-17 2022-02-21 2022-04-15 2022-05-30 2022-06-20 2022-07-04 2022-09-05 "
         "2022-11-24 2022-12-26",
         "2022-11-25"},
    };
    for (const auto& r : rows) {
        for (const char* market : {"NYSE", "NASDAQ"}) {
            EXPECT_EQ(text(exchangeHolidays(market, r.year)), r.holidays) << market << r.year;
            EXPECT_EQ(text(exchangeEarlyCloses(market, r.year)), r.earlyCloses) << market << r.year;
        }
    }
    // A closure on that Friday would belong to the 2021 list, which the 2022 row above cannot
    // show.
    EXPECT_TRUE(text(exchangeHolidays("NYSE", 2021)).find("2021-12-31") == std::string::npos);
}

TEST(ExchangeCalendar, SessionsCarryEasternTimes) {
    // Both ends of the range are included. Closed days get no row at all, so index 1 is Friday the
    // 29th, not Thanksgiving.
    auto table = getMarketCalendar("NYSE", d(2024, 11, 27), d(2024, 12, 2));
    ASSERT_EQ(table->size(), 3u);  // Wed, (Thanksgiving), early Fri, Mon
    EXPECT_EQ(text((*table)[0].market_open), "2024-11-27 09:30:00 EST");
    EXPECT_EQ(text((*table)[0].market_close), "2024-11-27 16:00:00 EST");
    EXPECT_EQ(text((*table)[1].market_close), "2024-11-29 13:00:00 EST");
    EXPECT_EQ(text((*table)[2].market_open), "2024-12-02 09:30:00 EST");
    // Thursday July 3 closes early, the 4th is a holiday and the 5th and 6th are a weekend, which
    // leaves two sessions.
    auto summer = getMarketCalendar("NASDAQ", d(2025, 7, 3), d(2025, 7, 7));
    ASSERT_EQ(summer->size(), 2u);
    EXPECT_EQ(text((*summer)[0].market_close), "2025-07-03 13:00:00 EDT");
    EXPECT_EQ(text((*summer)[1].market_open), "2025-07-07 09:30:00 EDT");
    EXPECT_THROW(getMarketCalendar("LSE", d(2025, 1, 1), d(2025, 1, 2)), CalendarError);
}

TEST(ExchangeCalendar, SessionsBetweenDatesAndLastOfEachWeek) {
    // January 9, 2025 was a one-off closure that follows no yearly rule, so a Thursday is missing
    // from this otherwise full week.
    EXPECT_EQ(text(marketDaysBetweenDates(d(2025, 1, 6), d(2025, 1, 10))),
              "2025-01-06 2025-01-07 2025-01-08 2025-01-10");
    // Good Friday 2025 is a holiday: that week ends on Thursday; a range that stops on a Tuesday
    // ends there.
    EXPECT_EQ(text(marketLastDayOfWeekBetweenDates(d(2025, 4, 7), d(2025, 4, 22))),
              "2025-04-11 2025-04-17 2025-04-22");
}

// A fixed wall clock and a monotonic clock the test moves by hand.
struct Clocks {
    std::chrono::system_clock::time_point wall;
    std::chrono::steady_clock::time_point mono{};
    void install() {
        // The lambdas capture `this`, so the object must stay in place for as long as the clocks
        // are installed.
        setCalendarClocksForTesting([this] { return wall; }, [this] { return mono; });
        // The caches outlive a single test; without this, a table computed by an earlier test
        // could answer the first call.
        clearCalendarCachesForTesting();
    }
    // Moves both clocks together, as real time would. A test that wants entries to age without the
    // date changing moves `mono` alone.
    void advance(std::chrono::seconds s) {
        wall += s;
        mono += s;
    }
};

class CalendarCache : public ::testing::Test {
  protected:
    // The chosen instant is 03:00 UTC on June 12 but still June 11 in New York, so code that took
    // the UTC date as today would fail the tests below.
    void SetUp() override {
        // 2025-06-11 23:00 US/Eastern (a Wednesday).
        clocks.wall = date::sys_days{d(2025, 6, 12)} + 3h;
        clocks.install();
        sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
        // Kept so that teardown can put the same logger back.
        previous = spdlog::default_logger();
        spdlog::set_default_logger(std::make_shared<spdlog::logger>("cal-test", sink));
    }
    void TearDown() override {
        spdlog::set_default_logger(previous);
        // Removes the lambdas that point into this fixture before it is destroyed.
        setCalendarClocksForTesting({}, {});
        clearCalendarCachesForTesting();
    }
    // Counts the timing lines logged for NASDAQ. The tests read one line as one computation of a
    // table, because a call answered from the cache logs nothing.
    size_t timerLines() {
        size_t n = 0;
        for (const auto& line : sink->last_formatted())
            if (line.find("[Fetched Calendar NASDAQ] Duration: ") != std::string::npos) ++n;
        return n;
    }
    Clocks clocks;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink;
    std::shared_ptr<spdlog::logger> previous;
};

TEST_F(CalendarCache, DefaultWindowEndsTodayAndIsComputedOnce) {
    auto table = getMarketCalendar("NASDAQ");
    EXPECT_EQ(table->back().date, d(2025, 6, 11));
    // Going back 731 days from 2025-06-11 lands on Sunday 2023-06-11, so the first session is the
    // Monday after.
    EXPECT_EQ(table->front().date, d(2023, 6, 12));  // 731 days back, a Monday
    // Comparing addresses shows that the cached table itself is handed out; equal contents would
    // also pass for a recomputed one.
    EXPECT_EQ(getMarketCalendar("NASDAQ").get(), table.get());
    EXPECT_EQ(timerLines(), 1u);
}

TEST_F(CalendarCache, UnknownExchangeFailsAfterTimingAndStoresNothing) {
    EXPECT_THROW(getMarketCalendar("LSE"), CalendarError);
    EXPECT_THROW(getMarketCalendar("LSE"), CalendarError);
    size_t n = 0;
    for (const auto& line : sink->last_formatted())
        if (line.find("[Fetched Calendar LSE] Duration: ") != std::string::npos) ++n;
    // Two failed calls give two timing lines: the line is logged even when the lookup throws, and
    // the failure is not cached.
    EXPECT_EQ(n, 2u);
}

TEST_F(CalendarCache, AfterMidnightTodayIsTheNewDay) {
    auto before = getMarketCalendar("NASDAQ");
    // Only 7200 of the 23400 seconds have passed, so age alone would still return the old table;
    // the change of day has to force a new one.
    clocks.advance(2h);  // 01:00 on Thursday, well inside the cache lifetime
    auto after = getMarketCalendar("NASDAQ");
    EXPECT_NE(after.get(), before.get());
    EXPECT_EQ(after->back().date, d(2025, 6, 12));
    EXPECT_EQ(timerLines(), 2u);
}

TEST_F(CalendarCache, EntriesExpire) {
    // Explicit dates keep the default window out of this test, so only the age of the entry
    // matters.
    auto first = getMarketCalendar("NASDAQ", d(2025, 1, 1), d(2025, 2, 1));
    clocks.mono += 23399s;
    EXPECT_EQ(getMarketCalendar("NASDAQ", d(2025, 1, 1), d(2025, 2, 1)).get(), first.get());
    // This brings the age to exactly 23400 seconds. An entry is good at 23399 and already gone at
    // 23400.
    clocks.mono += 1s;
    EXPECT_NE(getMarketCalendar("NASDAQ", d(2025, 1, 1), d(2025, 2, 1)).get(), first.get());
    CALENDAR_CACHE_SECONDS = 216000;  // read only when the caches were made
    // Ages out the current entry, so that `again` is computed after the setting was changed.
    clocks.mono += 23400s;
    auto again = getMarketCalendar("NASDAQ", d(2025, 1, 1), d(2025, 2, 1));
    clocks.mono += 23400s;
    // With a lifetime of 216000 seconds this would still be a hit; the new table shows that the
    // old 23400 remains in force.
    EXPECT_NE(getMarketCalendar("NASDAQ", d(2025, 1, 1), d(2025, 2, 1)).get(), again.get());
    // The setting is a global, so it is put back for the tests that follow.
    CALENDAR_CACHE_SECONDS = 23400;
}

TEST_F(CalendarCache, DaysAgoAndDaysBack) {
    // Today counts as the first day, so a count of 1 gives the same date for start and end.
    auto [start, end] = marketDaysAgo(1);
    EXPECT_EQ(text(start), "2025-06-11 00:00:00 EDT");
    EXPECT_EQ(text(end), "2025-06-11 00:00:00 EDT");
    auto [five, last] = marketDaysAgo(5);
    // The five sessions are June 5, 6, 9, 10 and 11; the weekend of the 7th and 8th is not
    // counted.
    EXPECT_EQ(text(five), "2025-06-05 00:00:00 EDT");
    EXPECT_EQ(text(last), "2025-06-11 00:00:00 EDT");
    // A count that reaches too far back is an error and is not cut down to the oldest session.
    EXPECT_THROW(marketDaysAgo(100000), CalendarError);

    // The results do not follow the order of the request: the most recent date comes first, and
    // the repeated 5 gives a repeated date.
    auto back = marketDaysBack({5, 1, 5});
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(text(back[0]), "2025-06-11 00:00:00 EDT");
    EXPECT_EQ(text(back[1]), "2025-06-05 00:00:00 EDT");
    EXPECT_EQ(text(back[2]), "2025-06-05 00:00:00 EDT");
    EXPECT_THROW(marketDaysBack({}), CalendarError);
}

TEST(FuturesDates, ExpirationsAndRolls) {
    // Each date is the third Friday of March, June, September or December, and the matching roll
    // is the Monday of that week.
    EXPECT_EQ(text(indexExpirationDates(2024)), "2024-03-15 2024-06-21 2024-09-20 2024-12-20");
    EXPECT_EQ(text(indexRollDates(2024)), "2024-03-11 2024-06-17 2024-09-16 2024-12-16");
    EXPECT_EQ(text(indexExpirationDates(2025)), "2025-03-21 2025-06-20 2025-09-19 2025-12-19");
    EXPECT_EQ(text(indexRollDates(2025)), "2025-03-17 2025-06-16 2025-09-15 2025-12-15");
    // 2026-06-19 (Juneteenth) and 2027-06-18 (observed) are holidays: those
    // expirations fall on the Thursday before; the roll stays on the Monday.
    EXPECT_EQ(text(indexExpirationDates(2026)), "2026-03-20 2026-06-18 2026-09-18 2026-12-18");
    // The roll has to be worked out from the third Friday, before the holiday shift: four days
    // before Thursday June 18 would be Sunday the 14th, not Monday the 15th.
    EXPECT_EQ(text(indexRollDates(2026)), "2026-03-16 2026-06-15 2026-09-14 2026-12-14");
    EXPECT_EQ(text(indexExpirationDates(2027)), "2027-03-19 2027-06-17 2027-09-17 2027-12-17");
    EXPECT_EQ(text(indexRollDates(2027)), "2027-03-15 2027-06-14 2027-09-13 2027-12-13");

    struct Row {
        CalDate start;
        // A function pointer lets one table drive both the expiration and the roll search.
        CalDate (*next)(CalDate);
        CalDate want;
    } rows[] = {
        {d(2024, 3, 15), nextFuturesExpirationDate, d(2024, 6, 21)},
        {d(2024, 12, 20), nextFuturesExpirationDate, d(2025, 3, 21)},
        {d(2024, 12, 31), nextFuturesExpirationDate, d(2025, 3, 21)},
        {d(2024, 12, 17), nextFuturesRollDate, d(2025, 3, 17)},
        {d(2024, 12, 2), nextFuturesRollDate, d(2024, 12, 16)},
        {d(2024, 11, 30), nextFuturesRollDate, d(2024, 12, 16)},
        {d(2025, 1, 1), nextFuturesRollDate, d(2025, 3, 17)},
        {d(2026, 12, 20), nextFuturesExpirationDate, d(2027, 3, 19)},
        {d(2026, 3, 20), nextFuturesExpirationDate, d(2026, 6, 18)},
        {d(2026, 6, 18), nextFuturesExpirationDate, d(2026, 9, 18)},
        {d(2027, 6, 1), nextFuturesExpirationDate, d(2027, 6, 17)},
        {d(2026, 6, 14), nextFuturesRollDate, d(2026, 6, 15)},
    };
    // The result is strictly later than the start: an expiration day gives the next quarter's
    // date, and this holds for the shifted 2026-06-18 too. Once December's date is reached, the
    // search goes on into March of the next year.
    for (const auto& r : rows)
        EXPECT_EQ(text({r.next(r.start)}), text({r.want})) << text({r.start});
}

}  // namespace
