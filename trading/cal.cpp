/*
 * Works out exchange sessions from coded holiday rules and answers date questions from them.
 * getMarketCalendar looks in a timed cache and on a miss walks the days of the window, dropping
 * weekends and closures that rulesFor works out once per year. The look-back and between-dates
 * functions read rows of that table, which depends on its ascending order. Expiration and roll
 * dates skip the table and start from the third Fridays of the quarter months. The two caches, the
 * yearly rules and the replaceable clocks are state shared by all calls in the process.
 */
#include "trading/cal.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "trading/eastern.hpp"
#include "util/numfmt.hpp"

namespace kx::trading {

using namespace std::chrono_literals;
using date::days;
using date::local_days;
using date::sys_days;

// In seconds: 23400 is 6.5 hours, the length of a regular session from 9:30 to 16:00.
double CALENDAR_CACHE_SECONDS = 23400.0;

namespace {

// ---- clocks ------------------------------------------------------------------------

std::function<std::chrono::system_clock::time_point()>& wallClock() {
    // Empty until a test sets it, and empty means the real clock. Handing out a reference lets the
    // setter at the end replace the function in place.
    static std::function<std::chrono::system_clock::time_point()> f;
    return f;
}

std::function<std::chrono::steady_clock::time_point()>& monoClock() {
    static std::function<std::chrono::steady_clock::time_point()> f;
    return f;
}

// Cache ages use the steady clock, so a correction of the system time neither expires entries
// early nor keeps them longer.
std::chrono::steady_clock::time_point monoNow() {
    return monoClock() ? monoClock()() : std::chrono::steady_clock::now();
}

// Today's date on the trading clock (US/Eastern).
CalDate today() {
    auto now = wallClock() ? wallClock()() : std::chrono::system_clock::now();
    // The date is taken after conversion to local time: at 02:00 UTC on 10 January it is still
    // 21:00 on the 9th in New York, and the 9th is returned.
    auto local = USEastern()->to_local(date::floor<std::chrono::seconds>(now));
    return CalDate{date::floor<days>(local)};
}

// The minutes are added to local time, so 9:30 means 9:30 on the exchange's clock in both winter
// and summer.
Instant easternAt(CalDate d, std::chrono::minutes sinceMidnight) {
    return Instant(USEastern(), local_days{d} + sinceMidnight);
}

// ---- a time-to-live cache with least-recently-used eviction ---------------------------------

template <class Key, class Value>
class TtlCache {
  public:
    // The capacity must be at least 1, because put makes room by erasing an existing entry.
    TtlCache(size_t capacity, double ttlSeconds)
        : capacity_(capacity),
          ttl_(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
              std::chrono::duration<double>(ttlSeconds))) {}

    // The pointer leads into the map and holds until that entry is replaced or erased, so callers
    // copy the value at once. Reading an entry marks it as used but does not extend its life.
    const Value* get(const Key& key) {
        auto it = entries_.find(key);
        if (it == entries_.end()) return nullptr;
        if (monoNow() >= it->second.expires) {
            entries_.erase(it);
            return nullptr;
        }
        // A counter serves better than a time here: two uses never share a number, so the least
        // recent entry is clear.
        it->second.lastUse = ++tick_;
        return &it->second.value;
    }

    void put(const Key& key, Value value) {
        auto now = monoNow();
        // Replacing a key that is already present needs no room, so it evicts nothing.
        if (entries_.size() >= capacity_ && !entries_.count(key)) {
            // Expired entries go first; a live one is given up only when that frees no place.
            std::erase_if(entries_, [&](const auto& kv) { return now >= kv.second.expires; });
            if (entries_.size() >= capacity_) {
                auto oldest = std::min_element(
                    entries_.begin(), entries_.end(),
                    [](auto& a, auto& b) { return a.second.lastUse < b.second.lastUse; });
                entries_.erase(oldest);
            }
        }
        entries_[key] = Entry{std::move(value), now + ttl_, ++tick_};
    }

    void clear() { entries_.clear(); }

  private:
    struct Entry {
        Value value;
        std::chrono::steady_clock::time_point expires;
        uint64_t lastUse = 0;
    };
    size_t capacity_;
    std::chrono::steady_clock::duration ttl_;
    std::map<Key, Entry> entries_;
    uint64_t tick_ = 0;
};

// The key holds the arguments as given; when the window ends today (an
// absent start or stop) it holds today's date as well.
using CalendarKey = std::tuple<std::string, std::optional<sys_days>, std::optional<sys_days>,
                               std::optional<sys_days>>;
using LookbackKey = std::tuple<int64_t, std::string, sys_days>;

// Created at start-up from the setting's value then.
TtlCache<CalendarKey, std::shared_ptr<const SessionTable>> calendarCache(128,
                                                                         CALENDAR_CACHE_SECONDS);
// Half the table lifetime, divided as whole seconds: 23400 / 2 gives 11700, or 3.25 hours.
TtlCache<LookbackKey, std::pair<Instant, Instant>> lookbackCache(
    512, static_cast<double>(static_cast<int64_t>(CALENDAR_CACHE_SECONDS) / 2));

// ---- exchange rules ------------------------------------------------------------------------

CalDate nthWeekday(int y, unsigned m, date::weekday wd, unsigned n) {
    // n counts from 1: the third Monday of January 2024 is the 15th.
    return CalDate{date::year_month_weekday{date::year{y} / date::month{m} / wd[n]}};
}

// Needed beside nthWeekday because a month has four or five of a weekday: the last Monday of May
// is the fifth in 2023 (the 29th) and the fourth in 2024 (the 27th).
CalDate lastWeekday(int y, unsigned m, date::weekday wd) {
    return CalDate{date::year_month_weekday_last{date::year{y} / date::month{m} / wd[date::last]}};
}

// Integer division throughout. For 2024, a is 10, h is 4, l is 5 and m is 0, so the sum is 4 + 5 +
// 114 = 123; 123 / 31 gives month 3 and 123 % 31 + 1 gives day 31, which is 31 March.
CalDate easterSunday(int y) {  // anonymous Gregorian algorithm
    int a = y % 19, b = y / 100, c = y % 100, d = b / 4, e = b % 4, f = (b + 8) / 25;
    int g = (b - f + 1) / 3, h = (19 * a + b - d - g + 15) % 30, i = c / 4, k = c % 4;
    int l = (32 + 2 * e + 2 * i - h - k) % 7, m = (a + 11 * h + 22 * l) / 451;
    int month = (h + l - 7 * m + 114) / 31, day = (h + l - 7 * m + 114) % 31 + 1;
    return date::year{y} / date::month{static_cast<unsigned>(month)} /
           date::day{static_cast<unsigned>(day)};
}

// A fixed-date holiday on a weekend is observed on Friday (Saturday) or Monday (Sunday).
CalDate observed(CalDate d) {
    // 4 July 2026 is a Saturday and gives Friday the 3rd; 4 July 2021 is a Sunday and gives Monday
    // the 5th.
    date::weekday wd{sys_days{d}};
    if (wd == date::Saturday) return CalDate{sys_days{d} - days{1}};
    if (wd == date::Sunday) return CalDate{sys_days{d} + days{1}};
    return d;
}

CalDate ymd(int y, unsigned m, unsigned d) {
    return date::year{y} / date::month{m} / date::day{d};
}

// Unscheduled full-day closures.
const std::set<sys_days>& nyseSpecialClosures() {
    // nyseYear inserts these without its weekend test, so a weekend date added here would show up
    // in exchangeHolidays.
    static const std::set<sys_days> days = {
        sys_days{ymd(2001, 9, 11)},  sys_days{ymd(2001, 9, 12)},  sys_days{ymd(2001, 9, 13)},
        sys_days{ymd(2001, 9, 14)},  sys_days{ymd(2004, 6, 11)},   // President Reagan
        sys_days{ymd(2007, 1, 2)},                                 // President Ford
        sys_days{ymd(2012, 10, 29)}, sys_days{ymd(2012, 10, 30)},  // Hurricane Sandy
        sys_days{ymd(2018, 12, 5)},                                // President G. H. W. Bush
        sys_days{ymd(2025, 1, 9)},                                 // President Carter
    };
    return days;
}

// Both sets hold dates of one year, and no date is in both. Weekends are not listed as closed, so
// code that needs trading days has to test for them as well.
struct YearRules {
    std::set<sys_days> closed;
    std::set<sys_days> earlyClose;  // 13:00
};

// NYSE and Nasdaq share these rules.
YearRules nyseYear(int y) {
    YearRules r;
    auto add = [&](CalDate d) {
        date::weekday wd{sys_days{d}};
        if (wd != date::Saturday && wd != date::Sunday) r.closed.insert(sys_days{d});
    };
    // New Year's Day on a Saturday is not observed on the Friday before.
    CalDate ny = ymd(y, 1, 1);
    // A Sunday moves the closure to Monday the 2nd, as in 2023. A Saturday goes to add, which
    // drops weekend dates, so 2022 has no New Year closure at all.
    if (date::weekday{sys_days{ny}} == date::Sunday)
        add(ymd(y, 1, 2));
    else
        add(ny);
    if (y >= 1998) add(nthWeekday(y, 1, date::Monday, 3));  // Martin Luther King Jr.
    add(nthWeekday(y, 2, date::Monday, 3));                 // Washington's Birthday
    add(CalDate{sys_days{easterSunday(y)} - days{2}});      // Good Friday
    add(lastWeekday(y, 5, date::Monday));                   // Memorial Day
    // In the first year of this rule 19 June was a Sunday, so the closure fell on Monday the 20th.
    if (y >= 2022) add(observed(ymd(y, 6, 19)));            // Juneteenth
    add(observed(ymd(y, 7, 4)));                            // Independence Day
    add(nthWeekday(y, 9, date::Monday, 1));                 // Labor Day
    CalDate thanksgiving = nthWeekday(y, 11, date::Thursday, 4);
    add(thanksgiving);
    add(observed(ymd(y, 12, 25)));  // Christmas
    for (auto d : nyseSpecialClosures())
        if (CalDate{d}.year() == date::year{y}) r.closed.insert(d);

    // Must run after the closures are complete, since a day already in closed is not entered as an
    // early close.
    auto early = [&](CalDate d) {
        if (!r.closed.count(sys_days{d})) r.earlyClose.insert(sys_days{d});
    };
    // The day before Independence Day, Monday to Thursday (Wednesday only since 2013).
    CalDate jul3 = ymd(y, 7, 3);
    date::weekday wd3{sys_days{jul3}};
    // Friday is missing because Independence Day is then a Saturday and its closure is observed on
    // that Friday.
    if (wd3 == date::Monday || wd3 == date::Tuesday || wd3 == date::Thursday ||
        (wd3 == date::Wednesday && y >= 2013))
        early(jul3);
    // Before 2013, the Friday after an Independence Day on Thursday.
    CalDate jul5 = ymd(y, 7, 5);
    // 5 July is a Friday exactly when 3 July is a Wednesday, so this rule and the Wednesday case
    // above take turns: the short day was 5 July in 2002 and 3 July in 2013.
    if (y < 2013 && date::weekday{sys_days{jul5}} == date::Friday) early(jul5);
    early(CalDate{sys_days{thanksgiving} + days{1}});
    CalDate dec24 = ymd(y, 12, 24);
    date::weekday wd24{sys_days{dec24}};
    // On a Friday, 24 December is itself the observed Christmas closure.
    if (wd24 != date::Friday && wd24 != date::Saturday && wd24 != date::Sunday) early(dec24);
    return r;
}

bool knownMarket(const std::string& m) {
    return m == "NYSE" || m == "NASDAQ" || m == "XNYS" || m == "XNAS";
}

void checkMarket(const std::string& market) {
    // Names are matched exactly, in upper case. All four share one set of rules, so the name
    // affects this check, the cache keys and the messages but not the dates.
    if (!knownMarket(market))
        throw CalendarError("Unknown exchange calendar '" + market +
                            "' (known: NYSE, NASDAQ, XNYS, XNAS)");
}

// The reference stays good for the life of the process: map nodes do not move when others are
// added, and no year is ever removed.
const YearRules& rulesFor(int y) {
    static std::map<int, YearRules> years;  // computed once per year
    auto it = years.find(y);
    if (it == years.end()) it = years.emplace(y, nyseYear(y)).first;
    return it->second;
}

SessionTable computeSessions(CalDate start, CalDate stop) {
    SessionTable table;
    // Both ends are included, and a start after the stop gives an empty table. Rows are added in
    // ascending date order, which the functions that count from the end or compare neighbours
    // depend on.
    for (sys_days d = sys_days{start}; d <= sys_days{stop}; d += days{1}) {
        date::weekday wd{d};
        if (wd == date::Saturday || wd == date::Sunday) continue;
        CalDate cd{d};
        const YearRules& rules = rulesFor(static_cast<int>(cd.year()));
        if (rules.closed.count(d)) continue;
        auto close = rules.earlyClose.count(d) ? 13h + 0min : 16h + 0min;
        table.push_back(Session{cd, easternAt(cd, 9h + 30min), easternAt(cd, close)});
    }
    return table;
}

// Logs the seconds spent in its scope when it ends, also when left by an error.
class ScopeTimer {
  public:
    explicit ScopeTimer(std::string name)
        : name_(std::move(name)), start_(std::chrono::steady_clock::now()) {}
    // Reads the real steady clock, not the replaceable one, so a test clock does not change the
    // logged duration.
    ~ScopeTimer() {
        std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start_;
        spdlog::info("{}Duration: {}", name_.empty() ? "" : "[" + name_ + "] ",
                     util::formatNumber(spent.count(), ",.4f"));
    }
    // A copy would log the same scope a second time when it is destroyed.
    ScopeTimer(const ScopeTimer&) = delete;
    ScopeTimer& operator=(const ScopeTimer&) = delete;

  private:
    std::string name_;
    std::chrono::steady_clock::time_point start_;
};

const Session& rowFromEnd(const SessionTable& table, int64_t n) {
    // Position -n, as a table addressed from its end: 0 is the first row and a
    // negative n counts from the start.
    auto size = static_cast<int64_t>(table.size());
    // With five rows, 1 gives index 4 (the latest), 5 gives index 0, and 6 gives -1 and throws. An
    // empty table throws for every n.
    int64_t index = n > 0 ? size - n : -n;
    if (index < 0 || index >= size)
        throw CalendarError(
            fmt::format("session position {} is outside the table of {} sessions", -n, size));
    return table[static_cast<size_t>(index)];
}

Instant midnightOf(const Instant& t) {
    // Rounds down in local time; rounding the instant itself would land on midnight UTC, which is
    // the evening before in New York.
    auto local = date::floor<days>(t.get_local_time());
    return Instant(t.get_time_zone(), local);
}

std::optional<sys_days> keyDate(const std::optional<CalDate>& d) {
    if (!d) return std::nullopt;
    return sys_days{*d};
}

}  // namespace

std::shared_ptr<const SessionTable> getMarketCalendar(const std::string& market,
                                                      std::optional<CalDate> start,
                                                      std::optional<CalDate> stop) {
    // Read once, so that the key and the window agree even if midnight passes during the call.
    CalDate now = today();
    std::optional<sys_days> day;
    if (!start || !stop) day = sys_days{now};
    CalendarKey key{market, keyDate(start), keyDate(stop), day};
    // A hit skips the market check, since only tables that passed it are ever stored. The table is
    // shared, not copied, and stays alive for its holders after the cache drops it.
    if (const auto* hit = calendarCache.get(key)) return *hit;

    std::shared_ptr<const SessionTable> table;
    {
        // Sits in its own block so that the time covers the building of the table alone. An
        // unknown market is timed too, but it throws before put and is not cached.
        ScopeTimer timer("Fetched Calendar " + market);
        checkMarket(market);
        // Without a start the window reaches back 731 days, two years and a little, which also
        // limits how far marketDaysAgo can count.
        CalDate from = start ? *start : CalDate{sys_days{now} - days{731}};
        CalDate to = stop ? *stop : now;
        table = std::make_shared<const SessionTable>(computeSessions(from, to));
    }
    calendarCache.put(key, table);
    return table;
}

std::pair<Instant, Instant> marketDaysAgo(int64_t daysBack, const std::string& market) {
    // Today's date is part of the key, so a result stops being used when the Eastern date changes,
    // even if its lifetime has not run out.
    LookbackKey key{daysBack, market, sys_days{today()}};
    if (const auto* hit = lookbackCache.get(key)) return *hit;
    auto table = getMarketCalendar(market, std::nullopt);
    // The pair runs from the session daysBack rows from the end to the latest one, so a count of 1
    // gives the same midnight twice. On a trading day today is the latest row, even before the
    // open.
    std::pair<Instant, Instant> result{midnightOf(rowFromEnd(*table, daysBack).market_open),
                                       midnightOf(rowFromEnd(*table, 1).market_open)};
    lookbackCache.put(key, result);
    return result;
}

std::vector<Instant> marketDaysBack(std::vector<int64_t> lookbackDays, const std::string& market) {
    // Keeps back() below from being called on an empty vector.
    if (lookbackDays.empty()) throw CalendarError("marketDaysBack needs at least one count");
    // After sorting, the largest count is last and sets one window for all. Results therefore
    // follow the sorted counts, not the caller's order, and duplicates stay in.
    std::sort(lookbackDays.begin(), lookbackDays.end());
    // Three calendar days are allowed for each session asked for, since a normal week has five
    // sessions in seven days: a count of 10 looks back 30 days.
    CalDate windowStart{sys_days{today()} - days{lookbackDays.back() * 3}};
    auto table = getMarketCalendar(market, windowStart);
    std::vector<Instant> out;
    for (int64_t n : lookbackDays) out.push_back(midnightOf(rowFromEnd(*table, n).market_open));
    return out;
}

std::vector<CalDate> marketDaysBetweenDates(std::optional<CalDate> start,
                                            std::optional<CalDate> stop,
                                            const std::string& market) {
    auto table = getMarketCalendar(market, start, stop);
    std::vector<CalDate> out;
    for (const auto& s : *table) out.push_back(s.date);
    return out;
}

std::vector<CalDate> marketLastDayOfWeekBetweenDates(std::optional<CalDate> start,
                                                     std::optional<CalDate> stop,
                                                     const std::string& market) {
    auto table = getMarketCalendar(market, start, stop);
    // Weeks run Saturday to Friday; 1970-01-03 was a Saturday.
    auto weekOf = [](CalDate d) {
        // 3 January 1970 is day 2 of the epoch, so subtracting 2 makes it the first day of week 0.
        int64_t n = sys_days{d}.time_since_epoch().count() - 2;
        // Integer division rounds toward zero, so negative values need the shift by 6: Friday 2
        // January 1970 has n = -1 and gives week -1, where -1 / 7 would put it in week 0.
        return n >= 0 ? n / 7 : (n - 6) / 7;
    };
    std::vector<CalDate> out;
    for (size_t i = 0; i < table->size(); ++i) {
        // The final row always counts, even when the window stops in mid-week: a stop on a
        // Wednesday that trades yields that Wednesday.
        bool lastOfWeek =
            i + 1 == table->size() || weekOf((*table)[i + 1].date) != weekOf((*table)[i].date);
        if (lastOfWeek) out.push_back((*table)[i].date);
    }
    return out;
}

namespace {

// The third Fridays of March, June, September and December.
std::vector<sys_days> thirdFridays(int year) {
    std::vector<sys_days> out;
    for (unsigned month : {3u, 6u, 9u, 12u}) {
        sys_days d{ymd(year, month, 1)};
        while (date::weekday{d} != date::Friday) d += days{1};
        // The first Friday falls on the 1st to the 7th, so two weeks later is the 15th to the
        // 21st. In June 2024 the first is the 7th and the third is the 21st.
        out.push_back(d + days{14});
    }
    return out;
}

}  // namespace

std::vector<CalDate> indexExpirationDates(int year) {
    // A third Friday the exchange is closed all day moves to the trading day before.
    const auto& closed = rulesFor(year).closed;
    auto isClosed = [&](sys_days d) {
        return closed.count(d) > 0 ||
               date::weekday{d} == date::Saturday || date::weekday{d} == date::Sunday;
    };
    std::vector<CalDate> out;
    // 19 June 2026 is a third Friday and also a holiday, so the expiration moves to Thursday the
    // 18th. Stepping back a few days from the 15th or later stays in the month, so the rules of
    // one year are enough.
    for (sys_days d : thirdFridays(year)) {
        while (isClosed(d)) d -= days{1};
        out.emplace_back(d);
    }
    return out;
}

std::vector<CalDate> indexRollDates(int year) {
    // The Monday of each expiration week, also when the expiration moved to its Thursday.
    std::vector<CalDate> out;
    // Counted from the unmoved Friday: 19 June 2026 gives Monday the 15th. The closures are not
    // consulted here.
    for (sys_days d : thirdFridays(year)) out.emplace_back(d - days{4});
    return out;
}

CalDate nextDateFor(const std::function<std::vector<CalDate>(int)>& what, CalDate start) {
    int y = static_cast<int>(start.year());
    std::vector<CalDate> dates = what(y);
    // In December this year's last date may already have passed, so next year's dates are
    // appended. In earlier months the December date still lies ahead.
    if (start.month() == date::December) {
        auto more = what(y + 1);
        dates.insert(dates.end(), more.begin(), more.end());
    }
    // Finds the first date strictly after start, so an expiration day gives the following one: 20
    // December 2024 leads to 21 March 2025. The search needs what() to return its dates in
    // ascending order.
    auto it = std::upper_bound(dates.begin(), dates.end(), start);
    if (it == dates.end())
        throw CalendarError("no date after " + date::format("%F", sys_days{start}));
    return *it;
}

CalDate nextFuturesExpirationDate(CalDate start) {
    return nextDateFor(indexExpirationDates, start);
}

CalDate nextFuturesRollDate(CalDate start) {
    return nextDateFor(indexRollDates, start);
}

std::vector<CalDate> exchangeHolidays(const std::string& market, int year) {
    // Checked first so that an unknown name throws and does not get the shared rules. The dates
    // come out ascending, with unscheduled closures among them.
    checkMarket(market);
    std::vector<CalDate> out;
    for (auto d : rulesFor(year).closed) out.emplace_back(d);
    return out;
}

std::vector<CalDate> exchangeEarlyCloses(const std::string& market, int year) {
    checkMarket(market);
    std::vector<CalDate> out;
    for (auto d : rulesFor(year).earlyClose) out.emplace_back(d);
    return out;
}

// Passing empty functions brings the real clocks back. Cached entries keep the expiry they got
// from the earlier clock, so a test that changes the clock should clear the caches as well.
void setCalendarClocksForTesting(std::function<std::chrono::system_clock::time_point()> wall,
                                 std::function<std::chrono::steady_clock::time_point()> mono) {
    wallClock() = std::move(wall);
    monoClock() = std::move(mono);
}

// The yearly rules are kept, since they depend on the year alone and not on a clock.
void clearCalendarCachesForTesting() {
    calendarCache.clear();
    lookbackCache.clear();
}

}  // namespace kx::trading
