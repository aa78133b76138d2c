/*
 * Converts the book's ids, times and numbers to text, and reads ids and times back. Ids are kept
 * as JSON values, and fromJson() brings integers to one signed form so that equal ids also hash
 * alike. Times are stored in UTC and shifted by their offset only while they are written. Numbers
 * are written from their decimal digits and exponent, without passing through a binary float.
 */
#include "trading/ordermgr_values.hpp"

#include <cstdint>
#include <cstdlib>

#include <date/date.h>
#include <fmt/format.h>

#include "util/clock.hpp"

namespace kx::trading {

using Json = nlohmann::ordered_json;
using util::Decimal;

namespace {

// Python repr of one tuple element: texts quoted, numbers plain.
std::string elementRepr(const Json& j) {
    // Other elements go back through BookId::text(), so nested tuples are written recursively.
    // Quotes appear only inside a tuple; a text id on its own is written bare.
    if (j.is_string()) return "'" + j.get<std::string>() + "'";
    return BookId::fromJson(j).text();
}

// Digits of |v| without trailing zeros and the exponent that goes with them.
std::pair<std::string, int64_t> strippedDigits(const Decimal& v) {
    // digits x 10^exp stays equal to |v| throughout: 15.00 starts as 1500 with exponent -2 and
    // ends as 15 with 0. One digit is always kept.
    std::string digits = v.coefficient().str();
    int64_t exp = v.exponent();
    while (digits.size() > 1 && digits.back() == '0') {
        digits.pop_back();
        ++exp;
    }
    return {digits, exp};
}

}  // namespace

// ---- BookId ----

BookId BookId::tuple(const std::vector<BookId>& parts) {
    // Starting from an explicit array makes an empty tuple an array rather than a JSON null.
    Json arr = Json::array();
    for (const auto& p : parts) arr.push_back(p.value_);
    return BookId(std::move(arr));
}

BookId BookId::fromJson(const Json& j) {
    // Parsed texts give unsigned numbers, which hash apart from the signed ones.
    if (j.is_number_unsigned()) {
        // Above this limit the cast below could not keep the value.
        if (j.get<uint64_t>() > uint64_t(INT64_MAX))
            throw OrderMgrValueError(fmt::format("Position book id out of range: {}", j.dump()));
        return BookId(Json(j.get<int64_t>()));
    }
    // Unsigned numbers also count as integers in this test, so they have to be converted before
    // it. Fractions, booleans, nulls and objects fall through to the throw.
    if (j.is_number_integer() || j.is_string()) return BookId(j);
    if (j.is_array()) {
        Json arr = Json::array();
        // Recursion applies the same conversion and refusals at every depth.
        for (const auto& e : j) arr.push_back(fromJson(e).value_);
        return BookId(std::move(arr));
    }
    throw OrderMgrValueError(fmt::format("Not a position book id: {}", j.dump()));
}

// Tuples are judged by length alone, so (0, 0) is not empty.
bool BookId::empty() const {
    if (value_.is_number_integer()) return value_.get<int64_t>() == 0;
    if (value_.is_string()) return value_.get_ref<const std::string&>().empty();
    return value_.empty();  // tuples
}

// Not unique across types: the integer 5 and the text "5" both give 5.
std::string BookId::text() const {
    if (value_.is_string()) return value_.get<std::string>();
    if (value_.is_number_integer()) return std::to_string(value_.get<int64_t>());
    std::string out = "(";
    for (size_t i = 0; i < value_.size(); ++i) {
        if (i) out += ", ";
        out += elementRepr(value_[i]);
    }
    // A single element keeps a trailing comma, as in (5,).
    if (value_.size() == 1) out += ",";
    return out + ")";
}

// ---- Timestamp ----

Timestamp Timestamp::now() {
    return Timestamp(
        std::chrono::time_point_cast<std::chrono::microseconds>(util::defaultClock().now()));
}

std::string Timestamp::iso() const {
    // The shifted value is split as if it were UTC: 14:07 UTC with an offset of 330 minutes is
    // written as 19:37 and +05:30. Flooring to the day, not truncating, keeps the time of day
    // non-negative before 1970.
    const auto local = utc + offset;
    const auto day = std::chrono::floor<date::days>(local);
    const date::year_month_day ymd(day);
    const date::hh_mm_ss<std::chrono::microseconds> tod(local - day);
    const auto off = offset.count();
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}{}{:02}:{:02}",
                       static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                       static_cast<unsigned>(ymd.day()), tod.hours().count(), tod.minutes().count(),
                       tod.seconds().count(), tod.subseconds().count(), off < 0 ? '-' : '+',
                       std::abs(off) / 60, std::abs(off) % 60);
}

Timestamp Timestamp::parse(std::string_view text) {
    int y, mo, d, h, mi, s, us, oh, om;
    char sign;
    const std::string t(text);
    // sscanf accepts fewer digits than the widths and ignores trailing text, so the length is
    // checked as well; without it a fraction of .25 would be read as 25 microseconds. `sign` is
    // looked at only once all ten fields are read.
    if (t.size() != 32 ||
        std::sscanf(t.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%6d%c%2d:%2d", &y, &mo, &d, &h, &mi, &s,
                    &us, &sign, &oh, &om) != 10 ||
        (sign != '+' && sign != '-'))
        throw OrderMgrValueError(fmt::format("Not a trade time: {}", t));
    const date::year_month_day ymd{date::year(y), date::month(mo), date::day(d)};
    // The scan takes any two digits, so a date such as 30 February is caught here.
    if (!ymd.ok()) throw OrderMgrValueError(fmt::format("Not a trade time: {}", t));
    // The sign covers hours and minutes together: -05:30 becomes -330.
    const std::chrono::minutes off((oh * 60 + om) * (sign == '-' ? -1 : 1));
    const auto local = date::sys_days(ymd) + std::chrono::hours(h) + std::chrono::minutes(mi) +
                       std::chrono::seconds(s) + std::chrono::microseconds(us);
    // 19:37 at +05:30 is stored as 14:07 UTC; the offset is kept so that iso() can show the same
    // local time again.
    return Timestamp(Micros(local - off), off);
}

std::string Timestamp::format(std::string_view pattern) const {
    const auto local = utc + offset;
    const auto day = std::chrono::floor<date::days>(local);
    const date::year_month_day ymd(day);
    const date::hh_mm_ss<std::chrono::microseconds> tod(local - day);
    std::string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        // A % that ends the pattern has no letter to go with it and is copied as it is.
        if (pattern[i] != '%' || i + 1 == pattern.size()) {
            out += pattern[i];
            continue;
        }
        switch (pattern[++i]) {
            case 'Y':
                out += fmt::format("{:04}", static_cast<int>(ymd.year()));
                break;
            case 'm':
                out += fmt::format("{:02}", static_cast<unsigned>(ymd.month()));
                break;
            case 'd':
                out += fmt::format("{:02}", static_cast<unsigned>(ymd.day()));
                break;
            case 'H':
                out += fmt::format("{:02}", tod.hours().count());
                break;
            case 'M':
                out += fmt::format("{:02}", tod.minutes().count());
                break;
            case 'S':
                out += fmt::format("{:02}", tod.seconds().count());
                break;
            // An unknown letter is copied together with its %.
            default:
                out += '%';
                out += pattern[i];
        }
    }
    return out;
}

// ---- plain texts ----

std::string floatText(const Decimal& v) {
    if (v.isNaN()) return "nan";
    const std::string sign = v.isNegative() ? "-" : "";
    // Zero is handled first because its exponent would pick the wrong form: 0.00000000 would come
    // out as 0e-08.
    if (v.isZero()) return sign + "0.0";
    auto [digits, exp] = strippedDigits(v);
    // The power of ten of the first digit, which decides the form: 286 with exponent -2 gives 0
    // and stays plain, 0.00005 gives -5 and becomes 5e-05, and 10^16 gives 16 and becomes 1e+16.
    const int64_t adjusted = exp + static_cast<int64_t>(digits.size()) - 1;
    if (adjusted < -4 || adjusted >= 16) {
        std::string mantissa = digits.substr(0, 1);
        if (digits.size() > 1) mantissa += "." + digits.substr(1);
        return fmt::format("{}{}e{}{:02}", sign, mantissa, adjusted < 0 ? '-' : '+',
                           std::abs(adjusted));
    }
    if (exp >= 0) return sign + digits + std::string(exp, '0') + ".0";
    // The number of digits before the point: 1 for 2.86. For 0.05 it is -1, so one zero is put
    // between the point and the 5.
    const int64_t whole = static_cast<int64_t>(digits.size()) + exp;
    if (whole <= 0) return sign + "0." + std::string(-whole, '0') + digits;
    return sign + digits.substr(0, whole) + "." + digits.substr(whole);
}

std::string qtyText(const Decimal& v) {
    // The exponent decides, not the value: 10 held with one decimal place is written 10.0, while
    // 10 with exponent 0 is written 10.
    if (v.isNaN() || v.exponent() < 0) return floatText(v);
    if (v.isZero()) return "0";
    // A positive exponent is written out as zeros, so 1 with exponent 2 gives 100.
    return (v.isNegative() ? "-" : "") + v.coefficient().str() + std::string(v.exponent(), '0');
}

std::string boolText(bool v) {
    return v ? "True" : "False";
}

std::string durationText(std::chrono::microseconds d) {
    constexpr int64_t kDay = 86'400'000'000;
    const int64_t us = d.count();
    int64_t days = us / kDay;
    int64_t rest = us % kDay;
    // Division truncates towards zero, so a negative remainder borrows a day: minus one minute
    // becomes -1 day and 86340 seconds, written "-1 day, 23:59:00".
    if (rest < 0) {
        rest += kDay;
        --days;
    }
    const int64_t secs = rest / 1'000'000, micros = rest % 1'000'000;
    std::string out = fmt::format("{}:{:02}:{:02}", secs / 3600, secs / 60 % 60, secs % 60);
    if (micros) out += fmt::format(".{:06}", micros);
    if (days) out = fmt::format("{} day{}, ", days, std::abs(days) == 1 ? "" : "s") + out;
    return out;
}

// Declare it as a named local; a temporary would be destroyed, and its guard with it, at the end
// of its own statement.
BookArithmetic::BookArithmetic() : guard_(util::DecimalContext{28, util::Rounding::HalfEven}) {}

Decimal roundPlaces(const Decimal& value, int places) {
    if (value.isNaN()) return value;
    BookArithmetic ctx;
    // The first argument only supplies the exponent, 10^-places. At 2 places the ties 2.865 and
    // 2.875 give 2.86 and 2.88.
    return value.quantize(Decimal(Decimal::Coefficient(1), -places), util::Rounding::HalfEven);
}

}  // namespace kx::trading
