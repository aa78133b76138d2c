/*
 * Answers questions about NASDAQ sessions: when the market day ends, how many sessions remain, and
 * when the next ones open. Each answer is looked up by key together with the clock and a function
 * that computes it. Those functions build on one another: the end of day uses the pair of
 * sessions, which uses the session table, as the remaining queries do directly. The counts and the
 * list of opens start from a reference date that moves on at 16:00 Eastern.
 */
#include "app/watchlist/marketcal.hpp"

#include "trading/eastern.hpp"
#include "util/error.hpp"

namespace kx::app::watchlist {

namespace {

constexpr const char* MARKET = "NASDAQ";
// Days since the epoch as a plain integer, used to build the table key from two dates.
int dayNumber(date::year_month_day d) {
    return date::sys_days(d).time_since_epoch().count();
}

}  // namespace

MarketCal::MarketCal(const util::Clock& clock)
    : clock_(clock),
      calendars_(200, 5400),
      twoSessions_(300, 36000),
      endOfDay_(128, 900),
      nextN_(20, 5400),
      inMonth_(1, 5400),
      inYear_(1, 5400) {}

// At 15:59 Eastern this is still today; from 16:00 it is the next calendar day, which may be a
// weekend or holiday. On the last evening of a month the date is already in the next month, so the
// monthly count covers that one.
date::year_month_day MarketCal::goodCalendarDate() const {
    auto local = trading::USEastern()->to_local(clock_.now());
    auto day = date::floor<date::days>(local);
    auto hour = date::floor<std::chrono::hours>(local - day).count();
    if (hour >= 16) day += date::days(1);
    return date::year_month_day(day);
}

std::shared_ptr<const trading::SessionTable> MarketCal::marketCalendar(date::year_month_day start,
                                                                       date::year_month_day stop) {
    return calendars_.get({dayNumber(start), dayNumber(stop)}, clock_,
                          [&] { return trading::getMarketCalendar(MARKET, start, stop); });
}

std::pair<SessionTimes, SessionTimes> MarketCal::fetchDateTimeOfEndOfMarketDayAtDate(int y, int m,
                                                                                     int d) {
    return twoSessions_.get({y, m, d}, clock_, [&] {
        date::year_month_day start{date::year(y), date::month(unsigned(m)), date::day(unsigned(d))};
        // Rejects dates such as February 30 before they reach the day arithmetic below.
        if (!start.ok()) throw trading::CalendarError("Not a calendar date");
        auto table = marketCalendar(start, date::sys_days(start) + date::days(7));
        if (table->size() < 2)
            throw trading::CalendarError("Fewer than two sessions in the week ahead");
        const auto& a = (*table)[0];
        const auto& b = (*table)[1];
        return std::pair{SessionTimes{a.market_open, a.market_close},
                         SessionTimes{b.market_open, b.market_close}};
    });
}

trading::Instant MarketCal::fetchEndOfMarketDayAtDate(int y, int m, int d) {
    return endOfDay_.get({y, m, d}, clock_, [&] {
        auto [soonest, next] = fetchDateTimeOfEndOfMarketDayAtDate(y, m, d);
        // A close exactly at the current time counts as past, so the second session's close is
        // returned.
        if (soonest.second.get_sys_time() > clock_.now()) return soonest.second;
        return next.second;
    });
}

int MarketCal::tradingDaysRemainingInMonth() {
    return inMonth_.get(0, clock_, [&] {
        auto ref = goodCalendarDate();
        date::year_month_day last{ref.year() / ref.month() / date::last};
        int kept = 0;
        // Only sessions of six hours or more count: 9:30 to 16:00 does, an early close at 13:00
        // doesn't. Nine such sessions in the range give 8.
        for (const auto& s : *marketCalendar(ref, last))
            if (s.market_close.get_sys_time() - s.market_open.get_sys_time() >=
                std::chrono::hours(6))
                ++kept;
        return kept - 1;
    });
}

int MarketCal::tradingDaysRemainingInYear() {
    return inYear_.get(0, clock_, [&] {
        auto ref = goodCalendarDate();
        date::year_month_day last{ref.year() / date::December / date::day(31)};
        // Unlike the monthly count, shortened sessions are included here.
        return static_cast<int>(marketCalendar(ref, last)->size()) - 1;
    });
}

std::vector<trading::Instant> MarketCal::tradingDaysNextN(int days) {
    if (days < 1) throw util::Error("tradingDaysNextN needs at least one day");
    return nextN_.get(days, clock_, [&] {
        auto ref = goodCalendarDate();
        // The span is in calendar days, with the reference date as the first, so weekends and
        // holidays make the list shorter than `days`.
        auto table = marketCalendar(ref, date::sys_days(ref) + date::days(days - 1));
        std::vector<trading::Instant> opens;
        for (const auto& s : *table) opens.push_back(s.market_open);
        return opens;
    });
}

}  // namespace kx::app::watchlist
