// calendar: a Sunday-first text calendar of one year, and the same year as data.

#include <date/tz.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "app/cmds/base.hpp"
#include "app/cmds/utilities/calendar.hpp"
#include "trading/eastern.hpp"
#include "util/clock.hpp"
#include "util/log.hpp"

namespace kx::app::cmds::utilities {

namespace {

// Lays out one year twice from the same week grid: as text for the log and as JSON for the caller.
// run() picks the year, falling back to the current one in New York, and passes it to
// calendarText() and calendarData(). Both build their months with weeksOf(), which takes the
// starting column from weekday() and the length from daysIn(), so the two forms cannot disagree on
// a day's column. The date arithmetic is done here on 64-bit years, while the month and day names
// come from the C locale functions.
constexpr const char* HELP =
    R"(Display a calendar for a year.

    Usage:
        calendar [year]

    Arguments:
        year: Year to show (default: the current year)

    Returns:
        Dictionary with keys:
            - year: the year shown
            - first_weekday: SUNDAY
            - months: the months with their days (day, week column 1..7 from Sunday)

    Examples:
        calendar
        calendar 2025
        calendar 2024
    )";

// Days from 1970-01-01 of a proleptic Gregorian date (any year).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // January and February are counted with the previous year, which puts the leap day at the end
    // of the counting year, where it shifts no later month.
    y -= m <= 2;
    // Division in C++ rounds towards zero, so negative years are moved down first to get the
    // floor: year -1 falls in era -1 with year-of-era 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // The months run from March = 0 to February = 11, and the 153 / 5 formula yields the days
    // before each one: March 0, April 31, May 61.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and the last constant moves day 0 to 1970-01-01. For
    // that date era is 4, yoe 369, doy 306 and doe 135080, and 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool isLeap(int64_t y) {
    // Century years are leap only when divisible by 400: 2000 is, 1900 is not.
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned daysIn(int64_t y, unsigned m) {
    // The table is indexed by m - 1, so the month must be 1 to 12.
    static constexpr unsigned DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : DAYS[m - 1];
}

// 0 for Sunday .. 6 for Saturday. The calendar repeats every 400 years, a whole
// number of weeks, so the day count runs within one cycle and cannot overflow.
int weekday(int64_t y, unsigned m, unsigned d) {
    // The second addition and remainder bring negative years into 0 to 399, since % keeps the sign
    // of its left side.
    const int64_t inCycle = ((y % 400) + 400) % 400;
    // Day 0 was a Thursday, hence the 4. For 1 January 2024 the count is 19723, and 19727 % 7 = 1,
    // a Monday.
    int64_t w = (daysFromCivil(2000 + inCycle, m, d) + 4) % 7;
    return static_cast<int>(w < 0 ? w + 7 : w);
}

std::string center(const std::string& s, size_t width) {
    if (s.size() >= width) return s;
    size_t pad = width - s.size();
    // An odd blank goes to the right: "May" in 20 columns gets 8 blanks before it and 9 after.
    return std::string(pad / 2, ' ') + s + std::string(pad - pad / 2, ' ');
}

std::string rstrip(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

std::string localeName(const char* format, int month, int wday) {
    std::tm tm{};
    // The fields are plain C ranges, month 0 to 11 and weekday 0 to 6 from Sunday. Callers ask for
    // a month or a weekday name, so the two need not form a real date together.
    tm.tm_mon = month;
    tm.tm_wday = wday;
    tm.tm_mday = 1;
    tm.tm_year = 100;
    char buf[64];
    size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

// The weeks of a month, Sunday first; 0 is an empty cell.
std::vector<std::vector<unsigned>> weeksOf(int64_t year, unsigned month) {
    std::vector<std::vector<unsigned>> weeks{std::vector<unsigned>(7, 0)};
    int col = weekday(year, month, 1);
    for (unsigned d = 1; d <= daysIn(year, month); ++d) {
        // A new week is opened only when another day needs a cell, so no empty last row appears.
        // February 2026 starts on a Sunday and takes exactly four rows.
        if (col == 7) {
            weeks.emplace_back(7, 0);
            col = 0;
        }
        weeks.back()[col++] = d;
    }
    return weeks;
}

std::string weekLine(const std::vector<unsigned>& week) {
    std::string out;
    for (size_t i = 0; i < week.size(); ++i) {
        if (i) out += ' ';
        // Empty cells are as wide as numbers, which makes a week always 7 * 2 + 6 = 20 characters,
        // the month width used in calendarText().
        out += week[i] ? fmt::format("{:>2}", week[i]) : "  ";
    }
    return out;
}

int64_t currentEasternYear() {
    // The time is converted to New York local time before the date is cut off, so around New Year
    // the year changes at midnight there and not at midnight UTC.
    auto local = trading::USEastern()->to_local(util::defaultClock().now());
    return static_cast<int>(date::year_month_day(date::floor<date::days>(local)).year());
}

// A whole decimal number with an optional sign and blanks around it.
std::optional<int64_t> wholeNumber(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    int64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Anything left over after the digits rejects the word, so "2025x" gives no number rather than
    // 2025.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return negative ? -v : v;
}

class IOpCalendar : public IOp {
  public:
    using IOp::IOp;

    std::vector<util::DArg> argmap() override {
        return {
            {.name = "*year",
             .desc = "Year for your calendar to show (if not provided, just use current year)"}};
    }

    boost::asio::awaitable<util::json> run() override {
        std::optional<int64_t> year;
        const util::json& words = arg("year");
        // The year arrives as a list of words, of which the first counts. No word, or one that is
        // not a number, leaves the year unset and the current one is used.
        if (words.is_array() && !words.empty())
            year = wholeNumber(words.front().get<std::string>());
        const int64_t y = year.value_or(currentEasternYear());
        util::log::info("[{}] Calendar:\n{}", y, calendarText(y));
        co_return calendarData(y);
    }
};

}  // namespace

std::string calendarText(int64_t year) {
    // The 72 columns are three months of 20 plus two gaps of 6.
    std::string out = rstrip(center(std::to_string(year), 72)) + "\n";
    std::string header;
    for (int d = 0; d < 7; ++d) {
        if (d) header += ' ';
        // Day names are cut to two bytes to fit above the two-character day cells.
        header += localeName("%a", 0, d).substr(0, 2);
    }
    for (unsigned first = 1; first <= 12; first += 3) {
        out += "\n";
        std::string names, headers;
        std::vector<std::vector<std::vector<unsigned>>> weeks;
        for (unsigned m = first; m < first + 3; ++m) {
            const char* sep = m == first ? "" : "      ";
            names += sep + center(localeName("%B", static_cast<int>(m) - 1, 0), 20);
            headers += sep + center(header, 20);
            weeks.push_back(weeksOf(year, m));
        }
        out += rstrip(names) + "\n" + rstrip(headers) + "\n";
        // Months in a row can have four to six weeks. The row is as tall as its longest month, and
        // shorter ones are filled with 20 blanks so the months to their right stay in line.
        size_t rows = 0;
        for (const auto& w : weeks) rows = std::max(rows, w.size());
        for (size_t j = 0; j < rows; ++j) {
            std::string line;
            for (size_t k = 0; k < weeks.size(); ++k) {
                if (k) line += "      ";
                line += center(j < weeks[k].size() ? weekLine(weeks[k][j]) : "", 20);
            }
            out += rstrip(line) + "\n";
        }
    }
    return out;
}

util::json calendarData(int64_t year) {
    util::json months = util::json::array();
    for (unsigned m = 1; m <= 12; ++m) {
        util::json days = util::json::array();
        for (const auto& week : weeksOf(year, m))
            for (int col = 0; col < 7; ++col)
                if (week[col]) days.push_back({{"day", week[col]}, {"week", col + 1}});
        months.push_back({{"month", m}, {"days", std::move(days)}});
    }
    return {{"year", year}, {"first_weekday", "SUNDAY"}, {"months", std::move(months)}};
}

void load_calendar() {
    commandModule<IOpCalendar>(command("calendar"), "IOpCalendar",
                               "kestrelix.cmds.utilities.calendar", HELP);
}

}  // namespace kx::app::cmds::utilities
