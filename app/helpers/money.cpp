/*
 * Formats amounts of money and spans of time as text. With locale conventions, money is rounded to
 * the locale's decimals, grouped by localize() and given its symbol and sign by placeMoney(); the
 * magnitude travels without a sign until that last step. Durations are cut into units by split(),
 * which repeats a floored division, and convert_time() keeps its latest results in a small cache
 * shared by the process. That cache has no lock, so its users must not run on several threads at
 * once.
 */
#include "app/helpers/money.hpp"

#include <climits>
#include <clocale>
#include <cmath>
#include <iterator>
#include <vector>

#include <fmt/compile.h>
#include <fmt/format.h>

#include "util/numfmt.hpp"

namespace kx::app {
namespace {

// Inserts `sep` into a run of integer digits by a POSIX grouping string:
// sizes from the right, the last one repeating, CHAR_MAX ending the grouping.
std::string groupDigits(const std::string& digits, const char* grouping, const std::string& sep) {
    if (!grouping || !*grouping || sep.empty()) return digits;
    std::vector<std::string> groups;
    size_t end = digits.size();
    const char* g = grouping;
    int size = 0;
    while (end > 0) {
        // Once the string ends, g stays on its final zero and size keeps its last value. Sizes 3
        // then 2 cut 12345678 into 678, 45, 23 and 1, which join as 1,23,45,678.
        if (*g) {
            if (*g == CHAR_MAX || *g < 0) break;
            size = *g++;
        }
        if (size <= 0) break;
        size_t take = std::min<size_t>(static_cast<size_t>(size), end);
        groups.push_back(digits.substr(end - take, take));
        end -= take;
    }
    // Digits left over when grouping stopped early stay as one leading block.
    std::string out = digits.substr(0, end);
    for (auto it = groups.rbegin(); it != groups.rend(); ++it) {
        if (!out.empty()) out += sep;
        out += *it;
    }
    return out;
}

// "1234.50" with the locale's grouping and decimal point applied.
std::string localize(const std::string& plain, const lconv& conv) {
    auto dot = plain.find('.');
    // The text must carry no sign, as groupDigits() would count it as a digit.
    std::string whole = plain.substr(0, dot);
    std::string out = groupDigits(whole, conv.mon_grouping, conv.mon_thousands_sep);
    if (dot != std::string::npos) {
        out += *conv.mon_decimal_point ? conv.mon_decimal_point : ".";
        out += plain.substr(dot + 1);
    }
    return out;
}

// Places symbol and sign around the magnitude text by the locale's rules.
std::string placeMoney(std::string magnitude, bool negative, const lconv& conv) {
    // The angle brackets mark where the number begins and ends, so a sign can still be put right
    // against it once the symbol is attached. Markers that no sign replaced are dropped at the
    // end.
    std::string s = "<" + magnitude + ">";
    std::string symbol = conv.currency_symbol ? conv.currency_symbol : "";
    // CHAR_MAX means the locale leaves the rule open: the symbol then follows the number, without
    // a space.
    bool precedes = (negative ? conv.n_cs_precedes : conv.p_cs_precedes) == 1;
    bool separated = (negative ? conv.n_sep_by_space : conv.p_sep_by_space) != 0 &&
                     (negative ? conv.n_sep_by_space : conv.p_sep_by_space) != CHAR_MAX;
    if (precedes) {
        s = symbol + (separated ? " " : "") + s;
    } else {
        s = s + (separated ? " " : "") + symbol;
    }
    int signPos = negative ? conv.n_sign_posn : conv.p_sign_posn;
    std::string sign = negative ? conv.negative_sign : conv.positive_sign;
    auto replaceFirst = [&](char marker) {
        auto at = s.find(marker);
        if (at != std::string::npos) s.replace(at, 1, sign);
    };
    switch (signPos) {
        case 0:
            s = "(" + s + ")";
            break;
        case 2:
            s = s + sign;
            break;
        case 3:
            replaceFirst('<');
            break;
        case 4:
            replaceFirst('>');
            break;
        // Covers position 1 and an unspecified position.
        default:
            s = sign + s;
            break;
    }
    std::string out;
    for (char c : s) {
        if (c != '<' && c != '>') out.push_back(c);
    }
    return out;
}

// Null when the locale has no money conventions (the C locale of the service):
// fmtmoney's fallback then costs no exception on every order.
const lconv* moneyConventionsOrNull() {
    // localeconv() returns static storage that a later call or setlocale() may overwrite, so use
    // the result at once and do not keep it.
    const lconv* conv = std::localeconv();
    if (conv->frac_digits == CHAR_MAX || conv->frac_digits < 0) return nullptr;
    return conv;
}

const lconv& moneyConventions() {
    const lconv* conv = moneyConventionsOrNull();
    if (!conv) throw MoneyLocaleError("the locale has no money conventions");
    return *conv;
}

// Floored division as the toolbar's countdown expects: the remainder is never
// negative.
std::pair<double, double> floorDivmod(double x, double y) {
    double mod = std::fmod(x, y);
    double div = (x - mod) / y;
    // fmod() takes the sign of x. For x = -1 and y = 60 it gives -1, so the remainder becomes 59
    // and the quotient goes from 0 to -1.
    if (mod != 0 && ((y < 0) != (mod < 0))) {
        mod += y;
        div -= 1.0;
    }
    double floorDiv = std::floor(div);
    // div should be whole already; going to the nearest integer undoes a rounding error that left
    // it just below one.
    if (div - floorDiv > 0.5) floorDiv += 1.0;
    return {floorDiv, mod};
}

struct DurationParts {
    double weeks = 0, days = 0, hours = 0, minutes = 0, seconds = 0;
};

// The largest unit is not capped: 691200 seconds are 1 week 1 day with weeks, and 8 days without.
DurationParts split(double seconds, bool withWeeks) {
    DurationParts p;
    double rest = seconds;
    if (withWeeks) std::tie(p.weeks, rest) = floorDivmod(rest, 604800);
    std::tie(p.days, rest) = floorDivmod(rest, 86400);
    std::tie(p.hours, rest) = floorDivmod(rest, 3600);
    std::tie(p.minutes, p.seconds) = floorDivmod(rest, 60);
    return p;
}

std::string joinParts(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += ' ';
        out += p;
    }
    return out;
}

std::string computeConvertTime(double seconds) {
    DurationParts p = split(seconds, true);
    std::vector<std::string> parts;
    auto add = [&](double count, const char* word) {
        if (count > 0)
            parts.push_back(fmt::format("{:.0f} {}{}", count, word, count > 1 ? "s" : ""));
    };
    add(p.weeks, "week");
    add(p.days, "day");
    add(p.hours, "hour");
    add(p.minutes, "minute");
    // Zero seconds are left out unless nothing else was written: 3600 gives "1 hour", 0 gives
    // "0.00 seconds".
    if (p.seconds > 0 || parts.empty()) {
        parts.push_back(fmt::format("{:.2f} second{}", p.seconds, p.seconds == 1 ? "" : "s"));
    }
    return joinParts(parts);
}

// Most recently used first.
std::vector<std::pair<double, std::string>>& convertTimeCache() {
    static std::vector<std::pair<double, std::string>> cache;
    return cache;
}
constexpr size_t kConvertTimeCacheSize = 16;

}  // namespace

std::string localeMoney(double val) {
    const lconv& conv = moneyConventions();
    std::string magnitude =
        fmt::format("{:.{}f}", std::fabs(val), static_cast<int>(conv.frac_digits));
    // The test against zero keeps a negative zero from being shown with a minus sign.
    return placeMoney(localize(magnitude, conv), std::signbit(val) && val != 0, conv);
}

std::string localeMoney(const util::Decimal& val) {
    const lconv& conv = moneyConventions();
    int digits = conv.frac_digits;
    std::string magnitude;
    {
        // Formatting is exact: no context precision applies to it.
        util::DecimalContextGuard wide({1000, util::Rounding::HalfEven});
        // A 1 with exponent -digits: two decimals give 0.01. Half-even rounding then turns 2.345
        // into 2.34 and 2.355 into 2.36.
        util::Decimal quantum{util::Decimal::Coefficient(1), -digits};
        magnitude = val.abs().quantize(quantum, util::Rounding::HalfEven).toString();
    }
    return placeMoney(localize(magnitude, conv), val.isNegative() && !val.isZero(), conv);
}

std::string fmtmoney(double val) {
    if (!moneyConventionsOrNull()) return "$" + util::formatNumber(val, ",.2f");
    return localeMoney(val);
}

std::string fmtmoney(const util::Decimal& val) {
    // This fallback formats a double; the locale branch stays in decimal arithmetic.
    if (!moneyConventionsOrNull()) return "$" + util::formatNumber(val.toDouble(), ",.2f");
    return localeMoney(val);
}

void appendDuration(fmt::memory_buffer& out, double seconds) {
    // Under a minute (a quote's age, mostly) it is the seconds alone.
    if (seconds > 0 && seconds < 60) {
        fmt::format_to(fmt::appender(out), FMT_COMPILE("{:.2f} s"), seconds);
        return;
    }
    DurationParts p = split(seconds, false);
    // The parts one blank apart.
    const size_t start = out.size();
    // The buffer may already hold the caller's text, so a blank goes only after a part written by
    // this call. 3661 gives "1 hr 1 min 1.00 s".
    auto part = [&out, start](auto format, double count) {
        if (out.size() > start) out.push_back(' ');
        fmt::format_to(fmt::appender(out), format, count);
    };
    if (p.days > 0) part(FMT_COMPILE("{:.0f} d"), p.days);
    if (p.hours > 0) part(FMT_COMPILE("{:.0f} hr"), p.hours);
    if (p.minutes > 0) part(FMT_COMPILE("{:.0f} min"), p.minutes);
    if (p.seconds > 0 || out.size() == start) part(FMT_COMPILE("{:.2f} s"), p.seconds);
}

std::string as_duration(double seconds) {
    fmt::memory_buffer out;
    appendDuration(out, seconds);
    return fmt::to_string(out);
}

std::string as_duration(const util::Decimal& seconds) {
    return as_duration(seconds.toDouble());
}

std::string convert_time(double seconds) {
    auto& cache = convertTimeCache();
    for (auto it = cache.begin(); it != cache.end(); ++it) {
        if (it->first == seconds) {
            // Moves the hit to the front and shifts the entries before it back by one, so the
            // order stays by last use.
            std::rotate(cache.begin(), it, it + 1);
            return cache.front().second;
        }
    }
    std::string text = computeConvertTime(seconds);
    if (std::isnan(seconds)) return text;  // a NaN key would never hit
    cache.insert(cache.begin(), {seconds, text});
    // The last entry is the one unused for longest, since both hits and new results go to the
    // front.
    if (cache.size() > kConvertTimeCacheSize) cache.pop_back();
    return text;
}

std::string convert_time(const util::Decimal& seconds) {
    return convert_time(seconds.toDouble());
}

namespace detail {
size_t convertTimeCacheSize() {
    return convertTimeCache().size();
}
// Unlike convert_time(), a lookup here does not move the entry to the front, so the order of
// eviction stays as it was.
bool convertTimeCached(double seconds) {
    for (const auto& [key, text] : convertTimeCache()) {
        if (key == seconds) return true;
    }
    return false;
}
}  // namespace detail

}  // namespace kx::app
