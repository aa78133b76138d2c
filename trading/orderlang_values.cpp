/*
 * Gives the kinds of TypedDecimal their membership test and their text, and turns numbers and text
 * into plain decimals. Kinds are compared as sets of ancestor bits, so a new kind needs its case
 * in both traits and kindName. Doubles reach Decimal through their shortest text, and
 * TypedDecimal::repr goes through engineeringString, which decides where the point goes and
 * whether an exponent is written.
 */
#include "trading/orderlang_values.hpp"

#include <fmt/compile.h>
#include <fmt/format.h>

#include "util/numfmt.hpp"

namespace kx::trading {

namespace {

// Ancestor bits of each kind.
enum : unsigned {
    kNamed = 1,
    kPrice = 2,
    kPercent = 4,
    kShares = 8,
    kCash = 16,
    kLong = 32,
    kShort = 64,
};

unsigned traits(DecimalKind k) {
    switch (k) {
        case DecimalKind::Plain:
            return 0;
        case DecimalKind::NamedDecimal:
            return kNamed;
        case DecimalKind::DecimalPrice:
            return kNamed | kPrice;
        case DecimalKind::DecimalPercent:
            return kNamed | kPercent;
        case DecimalKind::DecimalShares:
            return kNamed | kShares;
        case DecimalKind::DecimalCash:
            return kNamed | kCash;
        case DecimalKind::DecimalLong:
            return kNamed | kLong;
        case DecimalKind::DecimalShort:
            return kNamed | kShort;
        case DecimalKind::DecimalLongCash:
            return kNamed | kLong | kCash;
        case DecimalKind::DecimalLongShares:
            return kNamed | kLong | kShares;
        case DecimalKind::DecimalShortShares:
            return kNamed | kShort | kShares;
        case DecimalKind::DecimalShortCash:
            return kNamed | kShort | kCash;
    }
    return 0;
}

}  // namespace

const char* kindName(DecimalKind k) {
    switch (k) {
        case DecimalKind::Plain:
            return "Decimal";
        case DecimalKind::NamedDecimal:
            return "NamedDecimal";
        case DecimalKind::DecimalPrice:
            return "DecimalPrice";
        case DecimalKind::DecimalPercent:
            return "DecimalPercent";
        case DecimalKind::DecimalShares:
            return "DecimalShares";
        case DecimalKind::DecimalCash:
            return "DecimalCash";
        case DecimalKind::DecimalLong:
            return "DecimalLong";
        case DecimalKind::DecimalShort:
            return "DecimalShort";
        case DecimalKind::DecimalLongCash:
            return "DecimalLongCash";
        case DecimalKind::DecimalLongShares:
            return "DecimalLongShares";
        case DecimalKind::DecimalShortShares:
            return "DecimalShortShares";
        case DecimalKind::DecimalShortCash:
            return "DecimalShortCash";
    }
    return "Decimal";
}

// The kind must carry every bit of the base. DecimalLongCash is 1+32+16 = 49 and DecimalCash is
// 1+16 = 17, and 49 & 17 = 17, so it is a member; DecimalLongShares is 41, and 41 & 17 = 1, so it
// is not. Plain has no bits and would match everything, hence the test for zero.
bool TypedDecimal::isA(DecimalKind k, DecimalKind base) {
    unsigned need = traits(base);
    return need != 0 && (traits(k) & need) == need;
}

// Only these three kinds get a prefix, taken from the kind and not from the number's sign; a bare
// DecimalCash prints without the dollar mark.
std::string TypedDecimal::nice() const {
    std::string text = value_.toString();
    switch (kind_) {
        case DecimalKind::DecimalShortShares:
            return "-" + text;
        case DecimalKind::DecimalLongCash:
            return "$" + text;
        case DecimalKind::DecimalShortCash:
            return "-$" + text;
        default:
            return text;
    }
}

std::string TypedDecimal::repr() const {
    return fmt::format(FMT_COMPILE("{}('{}')"), kindName(kind_), engineeringString(value_));
}

TypedDecimal withKind(const Decimal& v, DecimalKind kind) {
    return TypedDecimal(v, kind);
}

std::string repr(const PriceValue& v) {
    if (const auto* c = std::get_if<Calculation>(&v)) return "Calculation('" + c->text + "')";
    return std::get<TypedDecimal>(v).repr();
}

// Built on the first call, so other static initialisers can use it whatever order they run in.
const Decimal& D100() {
    static const Decimal d("100");
    return d;
}

std::string shortestText(double x) {
    return util::reprDouble(x);
}

TypedDecimal becomeDecimal(double x) {
    return TypedDecimal(Decimal(shortestText(x)));
}
TypedDecimal becomeDecimal(long long x) {
    return TypedDecimal(Decimal(std::to_string(x)));
}
TypedDecimal becomeDecimal(std::string_view text) {
    return TypedDecimal(Decimal(text));
}

TypedDecimal becomeDecimal(const PriceValue& x) {
    if (const auto* c = std::get_if<Calculation>(&x)) return becomeDecimal(c->text);
    return std::get<TypedDecimal>(x);
}

std::optional<TypedDecimal> becomeDecimal(const std::optional<PriceValue>& x) {
    if (!x) return std::nullopt;
    return becomeDecimal(*x);
}

std::string engineeringString(const Decimal& d) {
    if (d.isNaN()) return "NaN";
    // A point within the digits or up to five zeros before them: the engineering
    // text is the scientific one.
    if (d.exponent() <= 0 && d.exponent() > -6) return d.toString();
    std::string digits = d.coefficient().str();
    int64_t exp = d.exponent();
    int64_t leftdigits = exp + static_cast<int64_t>(digits.size());
    // C++ gives a negative remainder for a negative v; this brings it into 0 to 2, so -7 gives 2
    // and not -1.
    auto mod3 = [](int64_t v) { return ((v % 3) + 3) % 3; };
    int64_t dotplace;
    // dotplace counts the digits before the point, and leftdigits - dotplace is the exponent, kept
    // a multiple of three. For 1E+4 leftdigits is 5 and dotplace 2, giving 10E+3; for 1E-7 they
    // are -6 and 3, giving 100E-9. A zero gains fraction zeros instead: 0E+1 has 2 and -1, giving
    // 0.00E+3.
    if (exp <= 0 && leftdigits > -6)
        dotplace = leftdigits;
    else if (digits == "0")
        dotplace = mod3(leftdigits + 1) - 1;
    else
        dotplace = mod3(leftdigits - 1) + 1;
    std::string intpart, fracpart;
    auto n = static_cast<int64_t>(digits.size());
    if (dotplace <= 0) {
        intpart = "0";
        fracpart = "." + std::string(static_cast<size_t>(-dotplace), '0') + digits;
    } else if (dotplace >= n) {
        intpart = digits + std::string(static_cast<size_t>(dotplace - n), '0');
    } else {
        intpart = digits.substr(0, static_cast<size_t>(dotplace));
        fracpart = "." + digits.substr(static_cast<size_t>(dotplace));
    }
    std::string expText;
    // Equal counts mean no exponent is due, and the text stays plain; otherwise the sign is
    // written even when positive.
    if (leftdigits != dotplace) expText = fmt::format("E{:+d}", leftdigits - dotplace);
    return (d.isNegative() ? "-" : "") + intpart + fracpart + expText;
}

}  // namespace kx::trading
