/*
 * Reads a date, a time or both from free text and returns the instant in US Eastern time. parse()
 * splits the text into words and fills a Parsed through setDate() and setTime(), or sets the date
 * itself when a month is named. parseEasternDateTime() then fills the gaps from the current
 * Eastern date and converts local time to an instant. Text that names its own zone or offset is
 * refused, and unreadable input ends in fail(), which throws DateTimeError.
 */
#include "app/cmds/schedule/datetime.hpp"

#include <date/tz.h>

#include <array>
#include <cctype>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "trading/ascii_case.hpp"
#include "trading/eastern.hpp"

namespace kx::app::cmds::schedule {
namespace {

using namespace std::chrono;

// Accepts a full name or a prefix of at least three letters, with an optional final dot: "jun."
// gives 6. Three letters are the least that tell the months apart, as "ju" fits both June and
// July.
std::optional<unsigned> monthNamed(std::string_view word) {
    static constexpr std::array<std::string_view, 12> NAMES = {
        "january", "february", "march",     "april",   "may",      "june",
        "july",    "august",   "september", "october", "november", "december"};
    std::string w = trading::lowerText(word);
    if (!w.empty() && w.back() == '.') w.pop_back();
    if (w.size() < 3) return std::nullopt;
    for (unsigned i = 0; i < NAMES.size(); ++i)
        if (NAMES[i].substr(0, w.size()) == w || (w == "sept" && i == 8)) return i + 1;
    return std::nullopt;
}

// Whenever day is set, month is set too, but year may be missing. Without a day the date is today,
// and without a time the zeros mean midnight.
struct Parsed {
    std::optional<int> year;
    std::optional<unsigned> month, day;
    int hour = 0, minute = 0, second = 0, micros = 0;
    bool haveTime = false;
};

[[noreturn]] void fail(std::string_view text, std::string_view why) {
    throw DateTimeError("Can't read date and time '" + std::string(text) +
                        "': " + std::string(why));
}

// Empty pieces are kept, so "16:" gives "16" and "". The result has at least one element, which
// lets setTime() read parts[0] unchecked.
std::vector<std::string> splitNumbers(std::string_view s, char sep) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == sep) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}

void setDate(Parsed& p, int y, unsigned m, unsigned d, std::string_view text) {
    if (p.day) fail(text, "two dates");
    // Two-digit years fall in this century: 25 becomes 2025 and 99 becomes 2099.
    if (y < 100 && y >= 0) y += 2000;
    date::year_month_day ymd{date::year(y), date::month(m), date::day(d)};
    if (!ymd.ok()) fail(text, "no such date");
    p.year = y;
    p.month = m;
    p.day = d;
}

// "16", "16:00", "16:00:05", "16:00:05.250"; `hours12` true when am/pm follows.
void setTime(Parsed& p, std::string_view word, std::optional<bool> pm, std::string_view text) {
    if (p.haveTime) fail(text, "two times");
    auto parts = splitNumbers(word, ':');
    if (parts.size() > 3) fail(text, "bad time");
    std::string secPart = parts.size() == 3 ? parts[2] : "0";
    std::string frac;
    if (auto dot = secPart.find('.'); dot != std::string::npos) {
        frac = secPart.substr(dot + 1);
        secPart = secPart.substr(0, dot);
        if (!trading::allDigits(frac) || frac.size() > 6) fail(text, "bad time");
    }
    if (!trading::allDigits(parts[0]) || (parts.size() > 1 && !trading::allDigits(parts[1])) ||
        !trading::allDigits(secPart))
        fail(text, "bad time");
    // A digit string too long for an int throws std::out_of_range here, which
    // parseEasternDateTime() turns into a DateTimeError.
    int h = std::stoi(parts[0]);
    int m = parts.size() > 1 ? std::stoi(parts[1]) : 0;
    int s = std::stoi(secPart);
    if (pm) {
        if (h < 1 || h > 12) fail(text, "bad hour");
        // The remainder maps 12 to 0 before the afternoon is added: 12 am gives 0, 12 pm gives 12
        // and 3 pm gives 15.
        h = (h % 12) + (*pm ? 12 : 0);
    }
    if (h > 23 || m > 59 || s > 59) fail(text, "bad time");
    p.hour = h;
    p.minute = m;
    p.second = s;
    // Padding on the right turns the fraction into microseconds: "25" becomes "250000", a quarter
    // of a second, and an empty fraction becomes 0.
    frac.resize(6, '0');
    p.micros = std::stoi(frac);
    p.haveTime = true;
}

// Expects lower-case input. A word with a slash counts as a zone unless it starts with a digit, so
// "america/new_york" is a zone while "4/15/2025" goes on to be read as a date.
bool isZoneWord(const std::string& w) {
    static const std::array<std::string_view, 12> ZONES = {"z",   "utc", "gmt", "est", "edt", "cst",
                                                           "cdt", "mst", "mdt", "pst", "pdt", "et"};
    for (auto z : ZONES)
        if (w == z) return true;
    return w.find('/') != std::string::npos && !trading::allDigits(w.substr(0, 1));
}

Parsed parse(std::string_view text) {
    // Words: blanks, commas and a "T" between a date and a time separate them.
    std::string s(text);
    // Only a T with a digit on both sides is replaced, which leaves the letter in "Oct" or "Sept"
    // alone.
    for (size_t i = 1; i + 1 < s.size(); ++i)
        if ((s[i] == 'T' || s[i] == 't') && std::isdigit(static_cast<unsigned char>(s[i - 1])) &&
            std::isdigit(static_cast<unsigned char>(s[i + 1])))
            s[i] = ' ';
    std::vector<std::string> words;
    std::string cur;
    for (char c : s) {
        if (std::isspace(static_cast<unsigned char>(c)) || c == ',') {
            if (!cur.empty()) words.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) words.push_back(cur);
    if (words.empty()) fail(text, "empty");

    Parsed p;
    std::optional<unsigned> namedMonth;
    std::vector<int> loose;  // bare numbers beside a month name
    for (size_t i = 0; i < words.size(); ++i) {
        std::string w = words[i];
        std::string lw = trading::lowerText(w);
        if (isZoneWord(lw)) fail(text, "carries its own zone");
        // A time with an offset glued on: 16:00+02:00, 16:00Z, 16:00-0500.
        if (w.find(':') != std::string::npos || lw.ends_with("am") || lw.ends_with("pm") ||
            lw == "a.m." || lw == "p.m.") {
            if (w.find_first_of("+Zz") != std::string::npos ||
                (w.find('-') != std::string::npos && w.find(':') != std::string::npos))
                fail(text, "carries its own offset");
            std::optional<bool> pm;
            std::string core = lw;
            if (core.ends_with("am") || core.ends_with("pm")) {
                pm = core.ends_with("pm");
                core.resize(core.size() - 2);
            } else if (i + 1 < words.size()) {
                // In "4:00 pm" the marker is a word of its own. Advancing i consumes it, otherwise
                // the next pass would take it for a second time.
                std::string next = trading::lowerText(words[i + 1]);
                if (next == "am" || next == "pm" || next == "a.m." || next == "p.m.") {
                    pm = next[0] == 'p';
                    ++i;
                }
            }
            if (core.empty()) fail(text, "bad time");
            setTime(p, core, pm, text);
            continue;
        }
        // Catches an offset set apart by a blank, as in "16:00 -0500", before the dash is taken
        // for a date separator.
        if ((w[0] == '+' || w[0] == '-') && w.size() > 1) fail(text, "carries its own offset");
        if (w.find('-') != std::string::npos || w.find('/') != std::string::npos ||
            w.find('.') != std::string::npos) {
            char sep = w.find('-') != std::string::npos   ? '-'
                       : w.find('/') != std::string::npos ? '/'
                                                          : '.';
            auto parts = splitNumbers(w, sep);
            if (parts.size() != 3 || !trading::allDigits(parts[0]) ||
                !trading::allDigits(parts[1]) || !trading::allDigits(parts[2]))
                fail(text, "bad date");
            // Four digits in front mean year, month, day. Otherwise the order is month, day, year,
            // whatever the separator: 4/15/25 is 15 April 2025, and 15.04.2025 fails because there
            // is no month 15.
            if (parts[0].size() == 4)
                setDate(p, std::stoi(parts[0]), std::stoul(parts[1]), std::stoul(parts[2]), text);
            else
                setDate(p, std::stoi(parts[2]), std::stoul(parts[0]), std::stoul(parts[1]), text);
            continue;
        }
        if (trading::allDigits(w) && w.size() == 8) {
            setDate(p, std::stoi(w.substr(0, 4)), std::stoul(w.substr(4, 2)),
                    std::stoul(w.substr(6, 2)), text);
            continue;
        }
        if (auto m = monthNamed(w)) {
            if (namedMonth) fail(text, "two months");
            namedMonth = m;
            continue;
        }
        // Bare numbers are kept until all words are read, since in "15 Apr" the number comes
        // before the month that gives it meaning.
        if (trading::allDigits(w) && w.size() <= 4) {
            loose.push_back(std::stoi(w));
            continue;
        }
        fail(text, "unknown word '" + w + "'");
    }
    if (namedMonth) {
        // "Apr 15 2025", "15 Apr 2025", "Apr 15" (this year).
        std::optional<int> day, year;
        // The first number from 1 to 31 is the day and another one the year, so "Apr 2025 15" and
        // "Apr 15 25" both give 15 April 2025.
        for (int n : loose) {
            if (!day && n >= 1 && n <= 31)
                day = n;
            else if (!year)
                year = n;
            else
                fail(text, "too many numbers");
        }
        if (!day) fail(text, "no day");
        p.month = namedMonth;
        // Not yet checked against the month: 29 February depends on the year, which may only be
        // filled in by parseEasternDateTime().
        p.day = static_cast<unsigned>(*day);
        if (year) p.year = *year < 100 ? *year + 2000 : *year;
    } else if (!loose.empty()) {
        fail(text, "bare number");
    }
    return p;
}

}  // namespace

util::ZonedTime parseEasternDateTime(std::string_view text, util::Clock::WallTime now) {
    Parsed p;
    try {
        p = parse(text);
    } catch (const std::out_of_range&) {  // digits past any date or time
        fail(text, "a number out of range");
    }
    const date::time_zone* tz = trading::USEastern();
    // Today is the Eastern date of now, which late in the evening is a day behind the UTC date.
    auto todayLocal = date::floor<date::days>(tz->to_local(now));
    date::year_month_day today{todayLocal};
    date::year_month_day ymd = today;
    if (p.day) {
        // A missing year is the current one, even if that puts the date in the past: "Apr 15" read
        // in June means the April just gone.
        int y = p.year.value_or(static_cast<int>(today.year()));
        ymd = date::year_month_day{date::year(y), date::month(*p.month), date::day(*p.day)};
        if (!ymd.ok()) fail(text, "no such date");
    }
    auto local = date::local_days(ymd) + hours(p.hour) + minutes(p.minute) + seconds(p.second) +
                 microseconds(p.micros);
    // The lookup works in whole seconds, while the microseconds stay in local. On 9 March 2025,
    // 02:30 doesn't exist: with the earlier offset of -5 hours it becomes 07:30 UTC, shown as
    // 03:30. On 2 November 2025, 01:30 occurs twice, and -4 hours picks 05:30 UTC, the first.
    auto info = tz->get_info(date::floor<seconds>(local));
    // Spring gap: shift forward by the gap (the offset before it). Autumn fold: the
    // earlier instant (also the offset before the change).
    date::sys_time<microseconds> sys{local.time_since_epoch() - info.first.offset};
    return util::ZonedTime(tz, sys);
}

}  // namespace kx::app::cmds::schedule
