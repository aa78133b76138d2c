#pragma once
// Exact decimal numbers with General Decimal Arithmetic semantics.
//
// A Decimal is sign, coefficient (unbounded integer) and exponent, or a quiet
// NaN. Construction is exact: from text, from an integer and from a double
// (Decimal::fromDouble(1.1) is 1.100000000000000088817841970012523233890533447265625).
// Arithmetic rounds its result to the current context (10 significant digits,
// half-even, unless a DecimalContextGuard says otherwise) and keeps the ideal
// exponent of the standard, so 2 * 100 * 1.25 is "250.00".
// Operations on a NaN give NaN; comparisons with a NaN are false (== too).

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/multiprecision/cpp_int.hpp>
#include <fmt/format.h>

#include "util/error.hpp"

namespace kx::util {

enum class Rounding { HalfEven, HalfUp, HalfDown, Down, Up, Floor, Ceiling };

struct DecimalContext {
    int precision = 10;
    Rounding rounding = Rounding::HalfEven;
};

// The exponent limits of the standard context: a result whose adjusted exponent
// passes DECIMAL_EMAX raises DecimalError ("overflow"); one below DECIMAL_EMIN
// is rounded once to the exponent DECIMAL_EMIN - precision + 1, and becomes zero
// when no digit is left (underflow); a zero result's exponent is kept between
// those two. Construction from text or numbers is exact and not limited, but for
// the length of a text (DECIMAL_MAX_DIGITS).
inline constexpr int64_t DECIMAL_EMAX = 999999;
inline constexpr int64_t DECIMAL_EMIN = -999999;
// The most significant digits a number text may have (leading zeros aside): far
// more than any amount needs, and few enough that every operation stays fast.
inline constexpr size_t DECIMAL_MAX_DIGITS = 1000;

// The context of this thread (the event loop's thread in the service).
DecimalContext& decimalContext();

// Sets the thread's context for the life of the guard.
class DecimalContextGuard {
public:
    explicit DecimalContextGuard(DecimalContext ctx);
    ~DecimalContextGuard();
    DecimalContextGuard(const DecimalContextGuard&) = delete;
    DecimalContextGuard& operator=(const DecimalContextGuard&) = delete;

private:
    DecimalContext saved_;
};

// Text that is not a number, division by zero and other invalid operations.
class DecimalError : public Error {
public:
    using Error::Error;
};

class Decimal {
public:
    using Coefficient = boost::multiprecision::cpp_int;

    Decimal();  // 0
    Decimal(int v);
    Decimal(long v);
    Decimal(long long v);
    Decimal(unsigned long v);
    Decimal(unsigned long long v);
    // Exact; accepts the standard's numeric strings ("1.5", "-2E+3", ".5",
    // "NaN", surrounding blanks) of at most DECIMAL_MAX_DIGITS significant
    // digits; throws DecimalError otherwise.
    explicit Decimal(std::string_view text);
    Decimal(Coefficient coefficient, int64_t exponent, bool negative = false);

    static Decimal fromDouble(double v);  // exact binary value; NaN and infinities give NaN
    // The decimal of the shortest text that reads back as `v`, written as a
    // float's repr writes it: 2.0 is "2.0", 0.1 is "0.1", 1e16 is "1E+16".
    // NaN and infinities give NaN.
    static Decimal fromShortest(double v);
    static Decimal nan();
    // Like the text constructor, but answers false instead of throwing.
    static bool tryParse(std::string_view text, Decimal& out);

    bool isNaN() const { return nan_; }
    bool isZero() const;
    bool isNegative() const { return negative_; }  // true for -0 too
    bool isInteger() const;                        // finite with no fractional digits
    int sign() const;                              // -1, 0, 1 (0 for NaN)
    const Coefficient& coefficient() const { return coefficient_; }
    int64_t exponent() const { return exponent_; }
    // Position of the most significant digit: adjusted exponent of the standard.
    int64_t adjusted() const;

    // Arithmetic rounded to the current context.
    Decimal operator+(const Decimal& o) const;
    Decimal operator-(const Decimal& o) const;
    Decimal operator*(const Decimal& o) const;
    Decimal operator/(const Decimal& o) const;  // x / 0 throws DecimalError
    Decimal operator-() const;
    Decimal& operator+=(const Decimal& o) { return *this = *this + o; }
    Decimal& operator-=(const Decimal& o) { return *this = *this - o; }
    Decimal& operator*=(const Decimal& o) { return *this = *this * o; }
    Decimal& operator/=(const Decimal& o) { return *this = *this / o; }

    Decimal abs() const;
    // Integer part of the quotient, truncated; and the matching remainder (x % y).
    Decimal divideInteger(const Decimal& o) const;
    Decimal remainder(const Decimal& o) const;
    // Remainder with the quotient rounded to nearest (ties to even).
    Decimal remainderNear(const Decimal& o) const;
    // This value with the exponent of `exp`, rounded by `rounding`
    // (the context's when not given); throws DecimalError when the result
    // would need more digits than the context's precision.
    Decimal quantize(const Decimal& exp) const;
    Decimal quantize(const Decimal& exp, Rounding rounding) const;
    // Rounded to the context, trailing zeros removed ("1.200" -> "1.2", "100" -> "1E+2").
    Decimal normalize() const;
    // Rounded to an integer value (exponent 0 when it was below 0).
    Decimal toIntegralValue(Rounding rounding = Rounding::HalfEven) const;
    // x ** y; a fractional y is computed with extra digits, then rounded.
    Decimal pow(const Decimal& y) const;
    Decimal sqrt() const;
    // Rounded to the context (the unary plus of the standard).
    Decimal plus() const;
    // This value with exponent `exp`: exact when the exponent goes down,
    // rounded by `rounding` when it goes up. No precision check.
    Decimal rescale(int64_t exp, Rounding rounding) const;
    // Rounded to at most `digits` significant digits (digits >= 1).
    Decimal roundDigits(int digits, Rounding rounding) const;

    // Numeric comparison (1.0 == 1.00); NaN compares unordered.
    bool operator==(const Decimal& o) const;
    std::partial_ordering operator<=>(const Decimal& o) const;
    // Total order of the standard when exponents matter (1.0 vs 1.00).
    bool sameRepresentation(const Decimal& o) const;

    // Scientific text form of the standard: "1E+3", "1.2E+3", "123.4560000", "NaN", "-0".
    std::string toString() const;
    double toDouble() const;
    // Truncates toward zero; throws DecimalError for NaN or a value out of range.
    int64_t toInt64() const;

    size_t hash() const;  // equal values (1.0, 1.00) hash alike

private:
    Coefficient coefficient_;
    int64_t exponent_ = 0;
    bool negative_ = false;
    bool nan_ = false;
};

std::ostream& operator<<(std::ostream& os, const Decimal& d);

}  // namespace kx::util

template <>
struct std::hash<kx::util::Decimal> {
    size_t operator()(const kx::util::Decimal& d) const { return d.hash(); }
};

template <>
struct fmt::formatter<kx::util::Decimal> : fmt::formatter<std::string> {
    auto format(const kx::util::Decimal& d, format_context& ctx) const {
        return fmt::formatter<std::string>::format(d.toString(), ctx);
    }
};
