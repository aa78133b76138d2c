/*
 * Implements a decimal number held as a non-negative coefficient, a power-of-ten exponent, a sign
 * flag and a NaN flag. Text, integers and doubles are turned into that form, and values are not
 * normalised, so 1.0 and 1.00 differ in form yet compare equal and hash alike. Coefficients that
 * fit in 64 bits take machine-word paths and wider ones use big integers; where both exist they
 * must agree. Queries, comparisons and conversions test the NaN flag before they rely on the other
 * fields.
 */
#include "util/decimal.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <vector>

#include "util/decimal_detail.hpp"

namespace kx::util {

using namespace detail;

// ---------------------------------------------------------------------------
// Context

DecimalContext& decimalContext() {
    // Each thread has its own context, so a change made on one thread is not seen on another.
    thread_local DecimalContext ctx;
    return ctx;
}

// The copy is taken in the initialiser, before the body overwrites the context. The guard must be
// destroyed on the thread that made it, or it would restore another thread's context.
DecimalContextGuard::DecimalContextGuard(DecimalContext ctx) : saved_(decimalContext()) {
    decimalContext() = ctx;
}

DecimalContextGuard::~DecimalContextGuard() {
    decimalContext() = saved_;
}

namespace {

bool isDigit(char ch) {
    return ch >= '0' && ch <= '9';
}

// The whitespace of the "C" character classes.
bool isBlank(char ch) {
    return ch == ' ' || (ch >= '\t' && ch <= '\r');
}

// TooLong is kept apart from Invalid so that the text constructor can name the digit limit in its
// error; tryParse treats both as failure.
enum class Parsed { Number, Invalid, TooLong };

// Reads an optional sign, digits with at most one point, and an optional exponent, or a NaN word.
// On failure exp and neg may already have been changed, so callers must discard the outputs unless
// the result is Number.
Parsed parseText(std::string_view s, Int& coef, int64_t& exp, bool& neg, bool& nan) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    neg = false;
    nan = false;
    exp = 0;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return Parsed::Invalid;
    if (!isDigit(s[0]) && s[0] != '.') {
        auto lower = [](std::string_view t) {
            std::string out(t);
            for (char& ch : out)
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            return out;
        };
        std::string w = lower(s);
        // Both NaN words may be followed by digits, which are checked and then dropped: "nan12" is
        // accepted, "nanx" is not. The sign is dropped too.
        size_t k = w.rfind("nan", 0) == 0 ? 3 : (w.rfind("snan", 0) == 0 ? 4 : 0);
        bool ok = false;
        if (k) {
            ok = true;
            for (size_t i = k; i < w.size(); ++i) ok = ok && isDigit(w[i]);
        }
        if (!ok) return Parsed::Invalid;  // infinities too: a Decimal has none
        nan = true;
        neg = false;
        coef = 0;
        return Parsed::Number;
    }
    // The significant digits (leading zeros dropped) build a machine word
    // while they fit; longer runs are read as text below.
    size_t i = 0, first = std::string_view::npos;
    size_t significant = 0;
    uint64_t small = 0;
    int64_t fracDigits = 0;
    bool seenPoint = false, any = false;
    for (; i < s.size(); ++i) {
        char ch = s[i];
        if (isDigit(ch)) {
            any = true;
            // Leading zeros do not count as significant, but those after the point still count as
            // fraction digits: "0.0012" gives the coefficient 12 with fracDigits 4, hence the
            // exponent -4.
            if (significant > 0 || ch != '0') {
                if (significant == 0) first = i;
                // Nineteen digits are the most that always fit, as 9999999999999999999 is below
                // 2^64 while some 20-digit numbers are not.
                if (++significant <= 19)
                    small = small * 10 + static_cast<uint64_t>(ch - '0');
                else if (significant > DECIMAL_MAX_DIGITS)
                    return Parsed::TooLong;  // read no further
            }
            if (seenPoint) ++fracDigits;
        } else if (ch == '.' && !seenPoint) {
            seenPoint = true;
        } else {
            break;
        }
    }
    if (!any) return Parsed::Invalid;
    const size_t digitsEnd = i;
    if (i < s.size()) {
        if (s[i] != 'e' && s[i] != 'E') return Parsed::Invalid;
        ++i;
        bool eneg = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) eneg = s[i++] == '-';
        if (i >= s.size()) return Parsed::Invalid;
        int64_t ev = 0;
        for (; i < s.size(); ++i) {
            if (!isDigit(s[i])) return Parsed::Invalid;
            // Tested before each multiplication, so ev never grows past about 10^16 and neither it
            // nor the later subtraction of fracDigits can overflow.
            if (ev > 1'000'000'000'000'000LL) return Parsed::Invalid;  // absurd exponent
            ev = ev * 10 + (s[i] - '0');
        }
        exp = eneg ? -ev : ev;
    }
    // The point is folded into the exponent: "12.5e3" has the digits 125 and one fraction digit,
    // so it becomes 125 with exponent 2.
    exp -= fracDigits;
    if (significant <= 19) {
        coef = small;
    } else {
        // The copy begins at the first nonzero digit. That matters because the big integer's text
        // constructor reads a leading 0 as the mark of an octal number.
        std::string digits;
        digits.reserve(digitsEnd - first);
        for (size_t k = first; k < digitsEnd; ++k)
            if (s[k] != '.') digits.push_back(s[k]);
        coef = Int(digits);
    }
    return Parsed::Number;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

Decimal::Decimal() = default;
Decimal::Decimal(int v) : Decimal(static_cast<long long>(v)) {}
Decimal::Decimal(long v) : Decimal(static_cast<long long>(v)) {}
Decimal::Decimal(long long v) : negative_(v < 0) {
    // Negating in unsigned arithmetic also works for the smallest long long, whose magnitude 2^63
    // has no positive signed counterpart.
    coefficient_ = v < 0 ? static_cast<unsigned long long>(0) - static_cast<unsigned long long>(v)
                         : static_cast<unsigned long long>(v);
}
Decimal::Decimal(unsigned long v) : coefficient_(static_cast<unsigned long long>(v)) {}
Decimal::Decimal(unsigned long long v) : coefficient_(v) {}

Decimal::Decimal(std::string_view text) {
    // The parser writes straight into the members. A failed parse ends in an exception, so a
    // half-filled object never reaches the caller.
    switch (parseText(text, coefficient_, exponent_, negative_, nan_)) {
        case Parsed::Number:
            return;
        case Parsed::TooLong:
            throw DecimalError(
                fmt::format("decimal number has more than {} digits", DECIMAL_MAX_DIGITS));
        case Parsed::Invalid:
            break;
    }
    throw DecimalError("invalid decimal number: '" + std::string(text) + "'");
}

Decimal::Decimal(Coefficient coefficient, int64_t exponent, bool negative)
    : coefficient_(std::move(coefficient)), exponent_(exponent), negative_(negative) {
    // Keeps the coefficient non-negative by moving its sign into the flag; a coefficient of -5
    // given with negative set therefore becomes +5.
    if (coefficient_ < 0) {
        coefficient_ = -coefficient_;
        negative_ = !negative_;
    }
}

bool Decimal::tryParse(std::string_view text, Decimal& out) {
    // Parsing into a temporary leaves out untouched when the text is rejected.
    Decimal d;
    if (parseText(text, d.coefficient_, d.exponent_, d.negative_, d.nan_) != Parsed::Number)
        return false;
    out = std::move(d);
    return true;
}

Decimal Decimal::nan() {
    Decimal d;
    d.nan_ = true;
    return d;
}

// Converts the binary value exactly, without rounding. For 0.75 the mantissa reduces to 3 with e2
// = -2, so the coefficient is 3 * 5^2 = 75 and the exponent -2. Infinities become NaN, and a
// negative zero keeps its sign.
Decimal Decimal::fromDouble(double v) {
    if (!std::isfinite(v)) return nan();
    Decimal d;
    d.negative_ = std::signbit(v);
    v = std::fabs(v);
    if (v == 0) return d;
    int e2 = 0;
    double m = std::frexp(v, &e2);  // v = m * 2^e2, m in [0.5, 1)
    // A double has at most 53 significant bits, so the scaled mantissa is a whole number and the
    // cast loses nothing.
    uint64_t mant = static_cast<uint64_t>(std::ldexp(m, 53));
    e2 -= 53;
    // Removing factors of two keeps the power of five, and so the coefficient, as small as
    // possible. The loop ends because zero has already returned.
    while ((mant & 1) == 0) {
        mant >>= 1;
        ++e2;
    }
    if (e2 >= 0) {
        d.coefficient_ = Int(mant) << e2;
    } else {
        // mant / 2^k == mant * 5^k / 10^k
        d.coefficient_ = Int(mant) * mp::pow(Int(5), static_cast<unsigned>(-e2));
        d.exponent_ = e2;
    }
    return d;
}

// Uses the shortest digits that read back as the same double, so 0.1 becomes 1 with exponent -1
// and not the long exact expansion fromDouble gives.
Decimal Decimal::fromShortest(double v) {
    if (!std::isfinite(v)) return nan();
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
    // sci is "[-]d[.ddd]e[+-]xx": digits and the exponent of the first digit.
    size_t epos = sci.find('e');
    bool neg = sci[0] == '-';
    std::string digits;
    for (size_t i = neg ? 1 : 0; i < epos; ++i)
        if (sci[i] != '.') digits.push_back(sci[i]);
    int64_t e10 = 0;
    // from_chars does not accept a plus sign, so it is stepped over; a minus sign is left for it
    // to read.
    std::from_chars(sci.data() + epos + (sci[epos + 1] == '+' ? 2 : 1), sci.data() + sci.size(),
                    e10);
    int64_t exp = e10 - static_cast<int64_t>(digits.size()) + 1;
    // A float's repr is fixed-point from 1e-4 up to 1e16, always with a digit
    // after the point: 2.0 keeps a zero digit.
    if (v != 0 && e10 >= -4 && e10 < 16 && exp >= 0) {
        // For 1500.0 the digits are "15" and exp is 2. Three zeros are appended, giving 15000 with
        // exponent -1, which prints as 1500.0.
        digits.append(static_cast<size_t>(exp) + 1, '0');
        exp = -1;
    } else if (v == 0) {
        exp = -1;  // "0.0"
    }
    uint64_t coef = 0;  // at most 17 significant digits, plus a few zeros
    if (digits.size() <= 19) {
        for (char ch : digits) coef = coef * 10 + static_cast<uint64_t>(ch - '0');
        return Decimal(Int(coef), exp, neg);
    }
    return Decimal(Int(digits), exp, neg);
}

// ---------------------------------------------------------------------------
// Queries

bool Decimal::isZero() const {
    return !nan_ && coefficient_.is_zero();
}

bool Decimal::isInteger() const {
    if (nan_) return false;
    if (exponent_ >= 0 || coefficient_.is_zero()) return true;
    // A nonzero coefficient of n digits is below 10^n and cannot be a multiple of it. Answering
    // here also avoids building a huge power for a very negative exponent.
    if (-exponent_ >= numDigits(coefficient_)) return false;
    return Int(coefficient_ % pow10(-exponent_)).is_zero();
}

int Decimal::sign() const {
    if (nan_ || coefficient_.is_zero()) return 0;
    return negative_ ? -1 : 1;
}

int64_t Decimal::adjusted() const {
    if (nan_) return 0;
    // This is the power of ten of the leading digit: 123 with exponent -1 is 12.3, and -1 + 3 - 1
    // = 1.
    return exponent_ + numDigits(coefficient_) - 1;
}

// ---------------------------------------------------------------------------
// Comparison

namespace {

// Compares absolute values; both must be nonzero, which compareFinite ensures, since a zero's
// exponent says nothing about its size. For 1.5 and 1.50 the leading positions match, 15 is scaled
// to 150, and the two are equal.
int compareMagnitude(const Decimal& a, const Decimal& b) {
    if (fitsU64(a.coefficient()) && fitsU64(b.coefficient())) {
        // Equal adjusted exponents put the exponents at most 19 apart, so
        // the aligned coefficients fit in 128 bits.
        const uint64_t ca = lowU64(a.coefficient()), cb = lowU64(b.coefficient());
        const int da = digitsU64(ca), db = digitsU64(cb);
        const int64_t aa = a.exponent() + da, ba = b.exponent() + db;
        if (aa != ba) return aa < ba ? -1 : 1;
        u128 ua = ca, ub = cb;
        if (a.exponent() > b.exponent())
            ua *= kPow10u64[a.exponent() - b.exponent()];
        else
            ub *= kPow10u64[b.exponent() - a.exponent()];
        return ua < ub ? -1 : (ua > ub ? 1 : 0);
    }
    int64_t aa = a.adjusted(), ba = b.adjusted();
    // Different leading positions settle the order without scaling, so comparing 1E+1000000 with 1
    // never expands the large number.
    if (aa != ba) return aa < ba ? -1 : 1;
    if (a.exponent() == b.exponent())
        return a.coefficient() < b.coefficient() ? -1 : (a.coefficient() > b.coefficient() ? 1 : 0);
    u128 ua, ub;
    if (alignU128(a.coefficient(), a.exponent(), b.coefficient(), b.exponent(), ua, ub))
        return ua < ub ? -1 : (ua > ub ? 1 : 0);
    Int ca, cb;
    alignCoefficients(a, b, ca, cb);
    return ca < cb ? -1 : (ca > cb ? 1 : 0);
}

int compareFinite(const Decimal& a, const Decimal& b) {
    bool az = a.coefficient().is_zero(), bz = b.coefficient().is_zero();
    // Zeros are equal whatever their signs and exponents, so they are settled before the sign
    // flags are looked at.
    if (az && bz) return 0;
    if (az) return b.isNegative() ? 1 : -1;
    if (bz) return a.isNegative() ? -1 : 1;
    if (a.isNegative() != b.isNegative()) return a.isNegative() ? -1 : 1;
    int m = compareMagnitude(a, b);
    // Among negatives the larger magnitude is the smaller number: -2 against -1 gives m = 1,
    // returned as -1.
    return a.isNegative() ? -m : m;
}

}  // namespace

bool Decimal::operator==(const Decimal& o) const {
    if (nan_ || o.nan_) return false;
    return compareFinite(*this, o) == 0;
}

std::partial_ordering Decimal::operator<=>(const Decimal& o) const {
    if (nan_ || o.nan_) return std::partial_ordering::unordered;
    int c = compareFinite(*this, o);
    return c < 0 ? std::partial_ordering::less
                 : (c > 0 ? std::partial_ordering::greater : std::partial_ordering::equivalent);
}

// Unlike ==, this tells 1.0 from 1.00 and 0 from -0, and it treats two NaNs as the same.
bool Decimal::sameRepresentation(const Decimal& o) const {
    if (nan_ || o.nan_) return nan_ == o.nan_;
    return negative_ == o.negative_ && exponent_ == o.exponent_ && coefficient_ == o.coefficient_;
}

size_t Decimal::hash() const {
    if (nan_) return 0x7ff8;
    // Zeros with different signs or exponents compare equal, so they must share one hash. This
    // return also keeps the stripping loops below from running forever.
    if (coefficient_.is_zero()) return 0;
    // Strip trailing zeros exactly so that 1.0 and 1.00 hash alike.
    int64_t e = exponent_;
    const size_t signBits = negative_ ? 0x9e3779b97f4a7c15ull : 0;
    if (fitsU64(coefficient_)) {
        uint64_t v = static_cast<uint64_t>(coefficient_);
        while (v % 10 == 0) {
            v /= 10;
            ++e;
        }
        return (std::hash<int64_t>()(e) ^ signBits) * 1099511628211ull ^ static_cast<size_t>(v);
    }
    Int c = coefficient_;
    Int q, rem;
    while (true) {
        mp::divide_qr(c, Int(10), q, rem);
        if (!rem.is_zero()) break;
        c = std::move(q);
        ++e;
    }
    // Mixes in the same way as the 64-bit branch. With 64-bit limbs, a wide coefficient that
    // strips down to one limb gets the same hash as its short form, such as 1E+30 and a 1 with
    // thirty zeros written out.
    size_t h = std::hash<int64_t>()(e) ^ signBits;
    for (auto limb = c.backend().limbs(), end = limb + c.backend().size(); limb != end; ++limb)
        h = h * 1099511628211ull ^ static_cast<size_t>(*limb);
    return h;
}

// ---------------------------------------------------------------------------
// Conversions

std::string Decimal::toString() const {
    if (nan_) return "NaN";
    // Digits of a 64-bit coefficient; the zeros behind them let the copies
    // below move a fixed 20 bytes (the compiler inlines those).
    char small[48] = {};
    std::string wide;
    std::string_view digits;
    if (fitsU64(coefficient_)) {
        auto res = std::to_chars(small, small + 20, lowU64(coefficient_));
        digits = std::string_view(small, static_cast<size_t>(res.ptr - small));
    } else {
        wide = coefficient_.str();
        digits = wide;
    }
    const int64_t n = static_cast<int64_t>(digits.size());
    const int64_t leftdigits = exponent_ + n;
    // dotplace is the number of digits before the point, zero or negative when zeros must follow
    // it. 123 with exponent -2 gives 1 and "1.23"; 1 with exponent -6 gives -5 and "0.000001". A
    // positive exponent or a smaller value uses one leading digit and an exponent: 15 with
    // exponent 3 prints "1.5E+4", and 1 with exponent -7 prints "1E-7".
    int64_t dotplace = (exponent_ <= 0 && leftdigits > -6) ? leftdigits : 1;
    char expText[24] = {};
    size_t expLen = 0;
    if (leftdigits != dotplace) {
        const int64_t e = leftdigits - dotplace;
        expText[0] = 'E';
        expText[1] = e < 0 ? '-' : '+';
        auto res = std::to_chars(expText + 2, expText + sizeof expText,
                                 static_cast<uint64_t>(e < 0 ? -e : e));
        expLen = static_cast<size_t>(res.ptr - expText);
    }
    if (wide.empty() && dotplace <= n) {
        // At most 1 + 7 + 21 + 23 characters: built on the stack, copied once.
        char buf[96];
        char* p = buf;
        if (negative_) *p++ = '-';
        if (dotplace <= 0) {
            std::memcpy(p, "0.00000", 8);  // "0." and up to five zeros
            // Keeps "0." and -dotplace zeros; the digits then overwrite the rest of the copied
            // pattern.
            p += 2 - dotplace;
            std::memcpy(p, small, 20);
            p += n;
        } else {
            std::memcpy(p, small, 20);
            // All digits are in place already; the point overwrites one, and the tail is copied
            // again from small, one position further right.
            if (dotplace < n) {
                p[dotplace] = '.';
                std::memcpy(p + dotplace + 1, small + dotplace, 20);
                ++p;
            }
            p += n;
        }
        // The whole array is copied, but p advances by expLen only, so an empty exponent adds
        // nothing to the result.
        std::memcpy(p, expText, sizeof expText);
        p += expLen;
        return std::string(buf, static_cast<size_t>(p - buf));
    }
    // The exact length first, then the characters written in place.
    size_t len = (negative_ ? 1 : 0) + expLen;
    if (dotplace <= 0)
        len += 2 + static_cast<size_t>(-dotplace + n);
    else if (dotplace >= n)
        len += static_cast<size_t>(dotplace);
    else
        len += static_cast<size_t>(n) + 1;
    // Filling with '0' supplies the zero before the point and the padding, so the branches below
    // write only the other characters.
    std::string out(len, '0');
    char* p = out.data();
    if (negative_) *p++ = '-';
    if (dotplace <= 0) {
        p[1] = '.';
        p += 2 - dotplace;  // the zeros after the point are in place
        p = std::copy(digits.begin(), digits.end(), p);
    } else if (dotplace >= n) {
        p = std::copy(digits.begin(), digits.end(), p) + (dotplace - n);
    } else {
        p = std::copy(digits.begin(), digits.begin() + dotplace, p);
        *p++ = '.';
        p = std::copy(digits.begin() + dotplace, digits.end(), p);
    }
    std::copy(expText, expText + expLen, p);
    return out;
}

double Decimal::toDouble() const {
    if (nan_) return std::numeric_limits<double>::quiet_NaN();
    if (fitsU64(coefficient_) && static_cast<uint64_t>(coefficient_) < (1ull << 53) &&
        exponent_ >= -22 && exponent_ <= 22) {
        // Both operands are exact doubles, so one operation rounds correctly.
        double c = static_cast<double>(static_cast<uint64_t>(coefficient_));
        double p = static_cast<double>(kPow10u64[exponent_ < 0 ? -exponent_ : exponent_]);
        double v = exponent_ < 0 ? c / p : c * p;
        return negative_ ? -v : v;
    }
    // from_chars: correctly rounded and independent of the C locale.
    const std::string s = toString();
    double v = 0;
    auto res = std::from_chars(s.data(), s.data() + s.size(), v);
    if (res.ec == std::errc::result_out_of_range) {
        // from_chars reports overflow and underflow with the same code, so the leading digit's
        // position tells them apart: 1E+400 becomes infinity, 1E-400 becomes zero, each with its
        // sign.
        v = adjusted() > 0 ? std::numeric_limits<double>::infinity() : 0.0;
        return negative_ ? -v : v;
    }
    return v;
}

// Drops the fraction, rounding toward zero: 1.9 gives 1 and -1.9 gives -1, because the division
// works on the magnitude and the sign is applied afterwards.
int64_t Decimal::toInt64() const {
    if (nan_) throw DecimalError("cannot convert NaN to an integer");
    // A zero's exponent can be anything the text gave: never raise 10 to it.
    if (coefficient_.is_zero()) return 0;
    Int v;
    if (exponent_ >= 0) {
        // Rejects values of 10^20 and more before a large power is built; what passes is still
        // checked against the exact limits below.
        if (!coefficient_.is_zero() && adjusted() > 19) throw DecimalError("decimal out of range");
        v = coefficient_ * pow10(exponent_);
    } else {
        // With at least as many fraction digits as digits, the magnitude is below one, so the
        // result is zero without computing the power.
        if (-exponent_ >= numDigits(coefficient_))
            v = 0;
        else
            v = coefficient_ / pow10(-exponent_);
    }
    if (negative_) v = -v;
    // The check follows the negation because the range is lopsided: -2^63 is accepted while +2^63
    // throws.
    if (v > std::numeric_limits<int64_t>::max() || v < std::numeric_limits<int64_t>::min())
        throw DecimalError("decimal out of range");
    return static_cast<int64_t>(v);
}

std::ostream& operator<<(std::ostream& os, const Decimal& d) {
    return os << d.toString();
}

}  // namespace kx::util
