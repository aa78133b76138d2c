/*
 * Turns doubles, integers and Decimals into text under a format spec. The spec is parsed first; a
 * finite value is then split into a sign, integer digits and a rest (fraction, exponent, percent
 * sign), and finishNumber adds separators and zero padding before align fills the width. Doubles
 * get their digits from std::to_chars, Decimals from their coefficient after any rescaling.
 * appendGroupedFixed is a shorter path for comma-grouped fixed text that writes into the caller's
 * buffer. No state is kept between calls, but Decimal rounding follows the thread's decimal
 * context.
 */
#include "util/numfmt.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace kx::util {

namespace {

// The parsed form of a spec. fill is a string because one fill character may take several UTF-8
// bytes; a precision of -1 and a type of 0 mean not given.
struct Spec {
    std::string fill = " ";
    bool fillGiven = false;
    char align = 0;  // < > = ^, 0 when not given
    char sign = '-';
    bool noNegZero = false;  // z
    bool alt = false;        // #
    bool zeropad = false;    // 0 before the width
    int64_t width = 0;
    char thousands = 0;  // , or _
    int64_t precision = -1;
    char type = 0;
};

[[noreturn]] void invalid(std::string_view spec) {
    throw FormatError("Invalid format specifier '" + std::string(spec) + "'");
}

bool isAlign(char c) {
    return c == '<' || c == '>' || c == '=' || c == '^';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

size_t utf8Length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead >> 5) == 0x6) return 2;
    if ((lead >> 4) == 0xe) return 3;
    if ((lead >> 3) == 0x1e) return 4;
    return 1;
}

Spec parseSpec(std::string_view text) {
    Spec s;
    size_t i = 0;
    const size_t n = text.size();
    size_t fillLen = n ? utf8Length(static_cast<unsigned char>(text[0])) : 0;
    // An align character in second place makes the first one the fill, even if that is an align
    // character itself: "<<8" fills with < and aligns left.
    if (n > fillLen && isAlign(text[fillLen])) {
        s.fill = std::string(text.substr(0, fillLen));
        s.fillGiven = true;
        s.align = text[fillLen];
        i = fillLen + 1;
    } else if (n && isAlign(text[0])) {
        s.align = text[0];
        i = 1;
    }
    if (i < n && (text[i] == '+' || text[i] == '-' || text[i] == ' ')) s.sign = text[i++];
    if (i < n && text[i] == 'z') {
        s.noNegZero = true;
        ++i;
    }
    if (i < n && text[i] == '#') {
        s.alt = true;
        ++i;
    }
    if (i < n && text[i] == '0') {
        s.zeropad = true;
        ++i;
    }
    auto number = [&](int64_t& out) {
        size_t start = i;
        out = 0;
        while (i < n && isDigit(text[i])) {
            // Checked before each digit is added, so a number reaches 10,000,009 at most and out
            // cannot overflow.
            if (out > 1'000'000) invalid(text);
            out = out * 10 + (text[i++] - '0');
        }
        return i > start;
    };
    number(s.width);
    if (i < n && (text[i] == ',' || text[i] == '_')) s.thousands = text[i++];
    if (i < n && text[i] == '.') {
        ++i;
        if (!number(s.precision)) invalid(text);
    }
    if (i < n) s.type = text[i++];
    if (i != n) invalid(text);
    // With an alignment, 0 becomes the fill: "<06" turns 42 into 420000. Without one the flag is
    // left for finishNumber, which puts the zeros among the digits so that they are grouped too.
    if (s.zeropad && s.align && !s.fillGiven) s.fill = "0";
    return s;
}

// Integer digits with separators every three digits, zero-padded to at
// least `minWidth` characters (separators included) when zero padding.
std::string groupDigits(std::string_view digits, char sep, int64_t minWidth) {
    if (!sep) {
        int64_t l = std::max<int64_t>({static_cast<int64_t>(digits.size()), minWidth, 1});
        return std::string(static_cast<size_t>(l) - digits.size(), '0') + std::string(digits);
    }
    // Group lengths from the right: 3 each, the leftmost padded with zeros
    // while the width asks for more.
    std::string out;
    while (true) {
        int64_t l = std::min<int64_t>(
            std::max<int64_t>({static_cast<int64_t>(digits.size()), minWidth, 1}), 3);
        size_t take = std::min(digits.size(), static_cast<size_t>(l));
        std::string group(static_cast<size_t>(l) - take, '0');
        group.append(digits.substr(digits.size() - take));
        out.insert(0, group);
        digits.remove_suffix(take);
        minWidth -= l;
        // For "1234" with minWidth 8 the groups are 234 and 001, and then, with one character of
        // width still to fill, a separator and a last 0: "0,001,234". That is one over the width,
        // since the text must not begin with a separator.
        if (digits.empty() && minWidth <= 0) break;
        minWidth -= 1;
        out.insert(out.begin(), sep);
    }
    return out;
}

std::string signText(bool negative, const Spec& s) {
    if (negative) return "-";
    if (s.sign == '+') return "+";
    if (s.sign == ' ') return " ";
    return "";
}

// Pads to the width and never cuts a longer text. Width counts characters: the sign and body are
// ASCII, and each step adds one whole fill character, whatever its bytes.
std::string align(const std::string& sign, const std::string& body, const Spec& s,
                  char defaultAlign = '>') {
    int64_t pad = s.width - static_cast<int64_t>(sign.size() + body.size());
    if (pad <= 0) return sign + body;
    std::string padding;
    for (int64_t k = 0; k < pad; ++k) padding += s.fill;
    const size_t fillLen = s.fill.size();
    switch (s.align ? s.align : defaultAlign) {
        case '<':
            return sign + body + padding;
        case '=':
            return sign + padding + body;
        case '^': {
            // An odd pad leaves the extra fill on the right; cutting at a multiple of fillLen
            // keeps multi-byte characters whole.
            size_t half = static_cast<size_t>(pad / 2) * fillLen;
            return padding.substr(0, half) + sign + body + padding.substr(half);
        }
        default:
            return padding + sign + body;
    }
}

// sign, integer digits, then `rest` (point and fraction, exponent, %).
std::string finishNumber(bool negative, std::string_view intpart, const std::string& rest,
                         const Spec& s) {
    std::string sign = signText(negative, s);
    int64_t minWidth = 0;
    // The rest and the sign use up width first: -1.5 under "08.2f" leaves 8 - 3 - 1 = 4 for the
    // integer part, giving -0001.50.
    if (s.zeropad && !s.align) minWidth = s.width - static_cast<int64_t>(rest.size() + sign.size());
    std::string body = groupDigits(intpart, s.thousands, minWidth) + rest;
    return align(sign, body, s);
}

bool allZeroDigits(std::string_view a, std::string_view b) {
    for (char c : a)
        if (c >= '1' && c <= '9') return false;
    for (char c : b)
        if (c >= '1' && c <= '9') return false;
    return true;
}

// Digits and decimal exponent of the first digit, from a to_chars
// scientific text "d[.ddd]e[+-]xx".
void splitScientific(std::string_view sci, std::string& digits, int64_t& exp10) {
    size_t e = sci.find('e');
    digits.clear();
    for (size_t k = 0; k < e; ++k)
        if (sci[k] != '.') digits.push_back(sci[k]);
    std::string_view ex = sci.substr(e + 1);
    // from_chars takes a minus sign but no plus. "1.5e-05" ends as digits 15 and exp10 -5.
    if (!ex.empty() && ex[0] == '+') ex.remove_prefix(1);
    std::from_chars(ex.data(), ex.data() + ex.size(), exp10);
}

// Doubles ask for at least two digits (e-05), Decimals for no padding (e+5).
std::string exponentSuffix(char echar, int64_t e, bool twoDigits) {
    std::string out(1, echar);
    out.push_back(e < 0 ? '-' : '+');
    std::string d = std::to_string(e < 0 ? -e : e);
    if (twoDigits && d.size() < 2) out.push_back('0');
    return out + d;
}

// Fixed-point placement of `digits` whose point sits after `dotplace` digits.
void placePoint(const std::string& digits, int64_t dotplace, std::string& intpart,
                std::string& frac) {
    const int64_t len = static_cast<int64_t>(digits.size());
    // With digits 123, a dotplace of -1 gives 0 and 0123, 1 gives 1 and 23, and 5 gives 12300 with
    // no fraction.
    if (dotplace <= 0) {
        intpart = "0";
        frac = std::string(static_cast<size_t>(-dotplace), '0') + digits;
    } else if (dotplace >= len) {
        intpart = digits + std::string(static_cast<size_t>(dotplace - len), '0');
        frac.clear();
    } else {
        intpart = digits.substr(0, static_cast<size_t>(dotplace));
        frac = digits.substr(static_cast<size_t>(dotplace));
    }
}

// Significant digits and exponent: shortest when precision < 0.
void doubleDigits(double a, int64_t precision, std::string& digits, int64_t& exp10) {
    char buf[64];
    // Scientific precision counts the digits after the first, so a caller wanting p significant
    // digits passes p - 1.
    auto res = precision < 0
                   ? std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific)
                   : std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific,
                                   static_cast<int>(precision));
    splitScientific(std::string_view(buf, static_cast<size_t>(res.ptr - buf)), digits, exp10);
}

void stripTrailingZeros(std::string& digits) {
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
}

// "g"-style text of a finite non-negative double: `p` significant digits,
// or the shortest digits when p < 0 (repr). `addDot0` keeps a ".0" on
// whole numbers and moves to exponent form one digit earlier.
void generalDouble(double a, int64_t p, bool alt, bool addDot0, char echar, std::string& intpart,
                   std::string& rest) {
    std::string digits;
    int64_t x = 0;
    int64_t limit;
    if (p < 0) {
        doubleDigits(a, -1, digits, x);
        limit = 16;
    } else {
        doubleDigits(a, p - 1, digits, x);
        limit = addDot0 ? p - 1 : p;
    }
    if (!alt) stripTrailingZeros(digits);
    // The digits are already rounded, so the exponent includes any carry: 999.9 at p 3 gives
    // digits 1 and x 3, so decpt 4 passes the limit of 3 and the text is 1e+03. At the low end
    // 0.0001 has decpt -3 and stays fixed, while 0.00001 has -4 and moves to an exponent.
    const int64_t decpt = x + 1;
    std::string frac;
    if (decpt <= -4 || decpt > limit) {
        intpart = digits.substr(0, 1);
        frac = digits.substr(1);
        rest = (frac.empty() && !alt) ? "" : "." + frac;
        rest += exponentSuffix(echar, x, true);
        return;
    }
    placePoint(digits, decpt, intpart, frac);
    if (!frac.empty() || alt)
        rest = "." + frac;
    else
        rest = addDot0 ? ".0" : "";
}

}  // namespace

std::string reprDouble(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    // A whole number below 1e16 (a size, mostly) is its digits and ".0".
    if (std::fabs(v) < 1e16 && v == std::trunc(v)) {
        char buf[24];
        char* at = buf;
        // The sign is written apart from the digits so that negative zero gives -0.0; the integer
        // cast would lose it.
        if (std::signbit(v)) *at++ = '-';
        at = std::to_chars(at, buf + sizeof buf, static_cast<int64_t>(std::fabs(v))).ptr;
        return std::string(buf, static_cast<size_t>(at - buf)) + ".0";
    }
    std::string intpart, rest;
    generalDouble(std::fabs(v), -1, false, true, 'e', intpart, rest);
    return (std::signbit(v) ? "-" : "") + intpart + rest;
}

std::string formatNumber(double v, std::string_view specText) {
    Spec s = parseSpec(specText);
    char type = s.type;
    if (type && std::string_view("eEfFgGn%").find(type) == std::string_view::npos)
        throw FormatError(std::string("Unknown format code '") + type + "' for a float");
    const bool upper = type == 'E' || type == 'F' || type == 'G';
    const bool percent = type == '%';
    // Scaled before the finite check, so a value that overflows here prints as inf%.
    if (percent) v *= 100;
    bool negative = std::signbit(v);
    if (!std::isfinite(v)) {
        std::string body = std::isnan(v) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
        if (std::isnan(v)) negative = false;
        if (percent) body += '%';
        Spec padded = s;
        // Zeros go between the sign and the text, so -inf under "08" is -0000inf. finishNumber
        // would take the letters for digits and could put separators among them.
        if (s.zeropad && !s.align) {
            padded.fill = "0";
            padded.align = '=';
        }
        return align(signText(negative, s), body, padded);
    }
    const double a = std::fabs(v);
    std::string intpart, rest;
    const char echar = upper ? 'E' : 'e';
    switch (type) {
        case 'f':
        case 'F':
        case '%':
        case 'e':
        case 'E': {
            const int64_t p = s.precision < 0 ? 6 : s.precision;
            const bool fixed = type != 'e' && type != 'E';
            // Holds the longest text: 309 integer digits, the point and 800 decimals make 1,110
            // characters.
            char buf[1200];
            auto res =
                std::to_chars(buf, buf + sizeof buf, a,
                              fixed ? std::chars_format::fixed : std::chars_format::scientific,
                              static_cast<int>(std::min<int64_t>(p, 800)));
            std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
            size_t end = fixed ? text.size() : text.find('e');
            // A missing point gives npos, which the comparisons with end treat as no fraction.
            size_t dot = text.substr(0, end).find('.');
            intpart = std::string(text.substr(0, std::min(dot, end)));
            rest = dot < end ? std::string(text.substr(dot, end - dot)) : "";
            if (s.alt && dot >= end) rest += '.';
            if (!fixed)
                rest += exponentSuffix(echar, std::stoll(std::string(text.substr(end + 1))), true);
            break;
        }
        case 'g':
        case 'G':
        case 'n':
            generalDouble(a, s.precision < 0 ? 6 : std::max<int64_t>(1, s.precision), s.alt, false,
                          echar, intpart, rest);
            break;
        default:  // no type: repr, or "g" keeping a digit after the point
            generalDouble(a, s.precision < 0 ? -1 : std::max<int64_t>(1, s.precision), s.alt, true,
                          echar, intpart, rest);
            break;
    }
    if (percent) rest += '%';
    // Looks at the rounded text, so -0.001 under "z.2f" becomes 0.00, while without z it is -0.00.
    // The exponent is cut off so that only the value's own digits are tested.
    if (negative && s.noNegZero && allZeroDigits(intpart, rest.substr(0, rest.find_first_of("eE"))))
        negative = false;
    return finishNumber(negative, intpart, rest, s);
}

namespace {

// Appends a fixed-point text ("1234567.50") with its whole digits grouped by commas.
void appendGrouped(fmt::memory_buffer& out, std::string_view text) {
    // The text must carry no sign: in "-123" the sign would count as a digit and the result would
    // be -,123. With 1234567.50, whole is 7 and commas go in before i 1 and 4.
    const size_t whole = std::min(text.find('.'), text.size());
    for (size_t i = 0; i < whole; ++i) {
        if (i > 0 && (whole - i) % 3 == 0) out.push_back(',');
        out.push_back(text[i]);
    }
    out.append(text.data() + whole, text.data() + text.size());
}

}  // namespace

void appendGroupedFixed(fmt::memory_buffer& out, double v, int digits) {
    // Precisions past what a line shows (or a negative one, which a format
    // string refuses) take the general writer.
    if (digits < 0 || digits > 40) {
        out.append(formatNumber(v, fmt::format(",.{}f", digits)));
        return;
    }
    // The sign goes out first because appendGrouped counts each character before the point. As in
    // formatNumber, negative zero keeps its sign and NaN does not.
    if (std::signbit(v) && !std::isnan(v)) out.push_back('-');
    if (!std::isfinite(v)) {
        out.append(std::string_view(std::isnan(v) ? "nan" : "inf"));
        return;
    }
    char buf[400];  // the largest double has 309 integer digits
    auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::fixed, digits);
    appendGrouped(out, std::string_view(buf, static_cast<size_t>(res.ptr - buf)));
}

std::string formatInteger(int64_t v, std::string_view specText) {
    Spec s = parseSpec(specText);
    // The conversion to double rounds values beyond 2^53 that it cannot hold exactly.
    if (s.type && std::string_view("eEfFgG%").find(s.type) != std::string_view::npos)
        return formatNumber(static_cast<double>(v), specText);
    if (s.type && s.type != 'd' && s.type != 'n')
        throw FormatError(std::string("Unknown format code '") + s.type + "' for an integer");
    if (s.precision >= 0) throw FormatError("Precision not allowed in integer format specifier");
    // Negated as unsigned, since the smallest int64_t has no positive counterpart.
    uint64_t mag =
        v < 0 ? static_cast<uint64_t>(0) - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    return finishNumber(v < 0, std::to_string(mag), "", s);
}

namespace {

std::string coefficientDigits(const Decimal& d) {
    const auto& c = d.coefficient();
    // A single limb fits in uint64_t, so the general big-integer conversion is skipped.
    if (c.backend().size() == 1) return std::to_string(static_cast<uint64_t>(c));
    return c.str();
}

// Rounded to exactly `places` significant digits (zeros are left alone).
Decimal roundSignificant(const Decimal& d, int64_t places, Rounding r) {
    if (d.isZero()) return d;
    Decimal ans = d.rescale(d.adjusted() + 1 - places, r);
    // A carry adds a digit: 9.996 to 3 places becomes 10.00, with 4 digits, and the second rescale
    // brings it to 10.0.
    if (ans.adjusted() != d.adjusted()) ans = ans.rescale(ans.adjusted() + 1 - places, r);
    return ans;
}

}  // namespace

std::string formatNumber(const Decimal& value, std::string_view specText) {
    Spec s = parseSpec(specText);
    char type = s.type;
    if (type && std::string_view("eEfFgGn%").find(type) == std::string_view::npos)
        throw FormatError(std::string("Unknown format code '") + type + "' for a Decimal");
    if (s.precision == 0 && (!type || type == 'g' || type == 'G' || type == 'n')) s.precision = 1;
    if (value.isNaN()) {
        std::string body = "NaN";
        if (type == '%') body += '%';
        return align(signText(false, s), body, s);
    }
    if (!type) type = 'G';
    if (type == 'n') type = 'g';
    const Rounding rounding = decimalContext().rounding;
    const int64_t precision = s.precision;
    Decimal d = value;
    // Moving the exponent by 2 multiplies by 100 without rounding: 0.1234 becomes 12.34.
    if (type == '%') d = Decimal(value.coefficient(), value.exponent() + 2, value.isNegative());
    if (precision >= 0) {
        if (type == 'e' || type == 'E') {
            d = roundSignificant(d, precision + 1, rounding);
        } else if (type == 'f' || type == 'F' || type == '%') {
            d = d.rescale(-precision, rounding);
        } else if (static_cast<int64_t>(coefficientDigits(d).size()) > precision) {
            // The general types are only ever shortened: 120.0000 under .20g keeps its 7 digits,
            // zeros included.
            d = roundSignificant(d, precision, rounding);
        }
    }
    // Without a precision, a zero such as 0E+3 would come out as 0000; at exponent 0 it is a
    // single 0.
    if (d.isZero() && d.exponent() > 0 && (type == 'f' || type == 'F' || type == '%'))
        d = d.rescale(0, rounding);
    const bool negative = d.isNegative() && !(d.isZero() && s.noNegZero);

    const std::string digits = coefficientDigits(d);
    // The point's place counted from the first digit: 12.34 has coefficient 1234 and exponent -2,
    // so 4 - 2 = 2; 0.05 has 1 - 2 = -1.
    const int64_t leftdigits = d.exponent() + static_cast<int64_t>(digits.size());
    // Exponent form puts one digit before the point. A zero has just one digit, so with .2e a
    // dotplace of -1 makes it 0.00. General types stay fixed for an exponent of at most 0 and
    // leftdigits above -6: 0.000001 has -5 and stays, 0.0000001 has -6 and becomes 1E-7.
    int64_t dotplace;
    if (type == 'e' || type == 'E')
        dotplace = (d.isZero() && precision >= 0) ? 1 - precision : 1;
    else if (type == 'f' || type == 'F' || type == '%')
        dotplace = leftdigits;
    else
        dotplace = (d.exponent() <= 0 && leftdigits > -6) ? leftdigits : 1;

    std::string intpart, frac;
    placePoint(digits, dotplace, intpart, frac);
    if (intpart.empty()) intpart = "0";
    // What the point's place does not cover goes to the exponent: 1234.56 under .2g is 12 with
    // exponent 2, so 4 - 1 = 3 and the text is 1.2e+3.
    const int64_t exp = leftdigits - dotplace;
    std::string rest;
    if (!frac.empty() || s.alt) rest = "." + frac;
    if (exp != 0 || type == 'e' || type == 'E') {
        char echar = (type == 'E' || type == 'G') ? 'E' : 'e';
        rest += exponentSuffix(echar, exp, false);
    }
    if (type == '%') rest += '%';
    return finishNumber(negative, intpart, rest, s);
}

void appendGroupedFixed(fmt::memory_buffer& out, const Decimal& v, int digits) {
    if (digits < 0 || digits > 40 || v.isNaN()) {
        out.append(formatNumber(v, fmt::format(",.{}f", digits)));
        return;
    }
    const Decimal d = v.rescale(-digits, decimalContext().rounding);
    if (d.isNegative()) out.push_back('-');
    char buf[24];
    // coef may view this string, so it lives outside the branch that fills it.
    std::string wide;
    std::string_view coef;
    if (d.coefficient().backend().size() == 1) {
        auto res = std::to_chars(buf, buf + sizeof buf, static_cast<uint64_t>(d.coefficient()));
        coef = std::string_view(buf, static_cast<size_t>(res.ptr - buf));
    } else {
        wide = d.coefficient().str();
        coef = wide;
    }
    // The point sits `dotplace` digits into the coefficient.
    const int64_t len = static_cast<int64_t>(coef.size());
    const int64_t dotplace = d.exponent() + len;
    // Clamped because a small value can have a negative dotplace: 0.05 at two digits is
    // coefficient 5 with dotplace -1, so whole is empty and the text gets 0, the point, one 0 and
    // then 5.
    const std::string_view whole =
        coef.substr(0, static_cast<size_t>(std::clamp<int64_t>(dotplace, 0, len)));
    const std::string_view frac = coef.substr(whole.size());
    fmt::memory_buffer plain;
    plain.append(whole.data(), whole.data() + whole.size());
    for (int64_t k = len; k < dotplace; ++k) plain.push_back('0');
    if (plain.size() == 0) plain.push_back('0');
    if (!frac.empty() || dotplace < 0) {
        plain.push_back('.');
        for (int64_t k = dotplace; k < 0; ++k) plain.push_back('0');
        plain.append(frac.data(), frac.data() + frac.size());
    }
    // Grouped last, since appendGrouped needs the complete integer part to count back from the
    // point.
    appendGrouped(out, std::string_view(plain.data(), plain.size()));
}

}  // namespace kx::util
