// Decimal power and square root. Fractional powers go through fixed-point
// ln and exp with guard digits, widened until the rounding is certain.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>

#include "util/decimal.hpp"
#include "util/decimal_detail.hpp"

namespace kx::util {

using namespace detail;

namespace {

Int absInt(const Int& v) {
    return v < 0 ? Int(-v) : v;
}

// Fixed-point numbers below hold value * 2^B: products come back to scale by
// a shift instead of a division by a power of ten.

// Fraction bits that resolve W decimal places.
uint64_t bitsFor(int64_t W) {
    return static_cast<uint64_t>(W) * 3322 / 1000 + 2;
}

// ln(m) for m > 0: square roots bring m near 1, then the atanh series.
Int fixedLn(Int m, uint64_t B) {
    const Int one = Int(1) << B;
    const Int near = one >> 10;  // about 1e-3
    unsigned halvings = 0;
    while (absInt(m - one) > near) {
        m = mp::sqrt(Int(m << B));
        ++halvings;
    }
    // The series is odd in t: sum it for |t| (shifts round toward zero only
    // for non-negative numbers) and give the sign back.
    const bool below = m < one;
    Int t = (absInt(m - one) << B) / (m + one);
    const Int t2 = (t * t) >> B;
    Int term = t, sum = 0;
    for (unsigned k = 1; !term.is_zero(); k += 2) {
        sum += term / k;
        term = (term * t2) >> B;
    }
    sum <<= halvings + 1;
    return below ? Int(-sum) : sum;
}

// ln 10 with B fraction bits. The most precise value computed on this thread
// is kept and cut down to what a call asks for.
Int ln10(uint64_t B) {
    thread_local uint64_t bits = 0;
    thread_local Int value;
    if (B > bits) {
        bits = std::max<uint64_t>(B + 32, 256);
        value = fixedLn(Int(10) << bits, bits);
    }
    return value >> (bits - B);
}

// exp(z) for 0 <= z of a few units: halve, Taylor series, square back.
Int fixedExp(const Int& z, uint64_t B) {
    const Int one = Int(1) << B;
    // Halve until z < 2^-10 (about 1e-3).
    const uint64_t nearBits = B - 10;
    uint64_t halvings = 0;
    if (!z.is_zero() && mp::msb(z) >= nearBits) halvings = mp::msb(z) - nearBits + 1;
    const Int y = z >> halvings;
    Int sum = one, term = one;
    for (unsigned n = 1; !term.is_zero(); ++n) {
        term = ((term * y) >> B) / n;
        sum += term;
    }
    for (uint64_t i = 0; i < halvings; ++i) sum = (sum * sum) >> B;
    return sum;
}

bool halfRounding(Rounding r) {
    return r == Rounding::HalfEven || r == Rounding::HalfUp || r == Rounding::HalfDown;
}

// Rounds an approximation `approx` (error well below 10^(drop - guard + 5)
// units) to `prec` digits. Returns false when it is too close to a rounding
// boundary to decide, unless `force`, which takes the nearest boundary as exact.
bool roundApprox(const Int& approx, int64_t exp, bool neg, int prec, Rounding r, int64_t guard,
                 bool force, Decimal& out) {
    int64_t drop = numDigits(approx) - prec;
    if (drop <= 0) {
        out = Decimal(approx, exp, neg).roundDigits(prec, r);
        return true;
    }
    Int q, rem;
    const Int unit = pow10(drop);
    mp::divide_qr(approx, unit, q, rem);
    const Int tol = drop - guard + 5 > 0 ? pow10(drop - guard + 5) : Int(1);
    const Int half = unit / 2;
    if (halfRounding(r)) {
        if (absInt(rem - half) <= tol) {
            if (!force) return false;
            rem = half;  // an exact tie
        }
    } else if (rem <= tol || unit - rem <= tol) {
        if (!force) return false;
        if (rem <= tol) {
            rem = 0;
        } else {
            ++q;
            rem = 0;
        }
    }
    // Re-round the decided digits exactly: q, then rem as the fraction.
    Decimal kept(q * 10 + (rem.is_zero() ? 0 : (rem == half ? 5 : (rem < half ? 1 : 9))),
                 exp + drop - 1, neg);
    out = kept.roundDigits(prec, r);
    return true;
}

// x ** y = exp(y ln x) for x > 0, correctly rounded to the context.
Decimal powApprox(const Decimal& x, const Decimal& y, bool negResult) {
    const DecimalContext ctx = decimalContext();
    const int prec = std::max(1, ctx.precision);
    const int64_t adjX = x.adjusted();
    const int64_t adjY = y.adjusted();
    const int64_t guards[] = {12, 30, 70};
    for (size_t attempt = 0; attempt < std::size(guards); ++attempt) {
        const int64_t g = guards[attempt];
        const int64_t W =
            prec + g + std::max<int64_t>(0, adjY + 1) + numDigits(Int(std::llabs(adjX) + 1)) + 2;
        const uint64_t B = bitsFor(W);
        const Int lnTen = ln10(B);
        // x = m * 10^adjX with m in [1, 10)
        const int64_t nd = numDigits(x.coefficient());
        Int m = (x.coefficient() << B) / pow10(nd - 1);
        Int lnx = fixedLn(std::move(m), B) + lnTen * adjX;
        Int z = lnx * y.coefficient();
        if (y.exponent() >= 0) {
            z *= pow10(y.exponent());
        } else {
            // A y far below one leaves less than a unit: no power of ten is needed.
            const int64_t down = -y.exponent();
            z = down > numDigits(absInt(z)) ? Int(0) : Int(z / pow10(down));
        }
        if (z.is_zero() && x != Decimal(1)) {
            // |y ln x| is below the resolution, which lies digits beyond the
            // precision: x ** y is within a hair of one, on the side of y ln x.
            const bool above = (x > Decimal(1)) != y.isNegative();
            const Int near = above ? Int(pow10(W) + 1) : Int(pow10(W) - 1);
            return Decimal(near, -W, negResult).roundDigits(prec, ctx.rounding);
        }
        if (y.isNegative()) z = -z;
        // z = k ln10 + rest, rest in [0, ln10)
        Int k = z / lnTen;
        Int rest = z - k * lnTen;
        if (rest < 0) {
            rest += lnTen;
            --k;
        }
        if (absInt(k) > Int(1'000'000'000'000LL)) throw DecimalError("power result overflows");
        // exp(rest) in [1, 10), brought to W decimal places.
        const Int e = (fixedExp(rest, B) * pow10(W)) >> B;
        const int64_t exp = static_cast<int64_t>(k) - W;
        Decimal out;
        if (roundApprox(e, exp, negResult, prec, ctx.rounding, g, attempt + 1 == std::size(guards),
                        out))
            return out;
    }
    return Decimal::nan();  // not reached
}

// log10 of |v| (v not zero) from the leading 64 bits of its coefficient and its exponent.
double log10Abs(const Decimal& v) {
    const Int& c = v.coefficient();
    const auto top = mp::msb(c);
    const unsigned shift = top > 63 ? static_cast<unsigned>(top - 63) : 0u;
    const auto lead = static_cast<double>(static_cast<uint64_t>(c >> shift));
    return std::log10(lead) + static_cast<double>(shift) * std::log10(2.0) +
           static_cast<double>(v.exponent());
}

// log10 of |log10 |x||, for |x| not one. Near one the leading digits of x say
// nothing about its logarithm: it is taken from |x| - 1, which is exact.
double log10AbsLog10(const Decimal& x) {
    const Int& c = x.coefficient();
    if (x.exponent() < 0 && (x.adjusted() == 0 || x.adjusted() == -1)) {
        const Int one = pow10(-x.exponent());
        const Decimal d(c >= one ? Int(c - one) : Int(one - c), x.exponent(), c < one);
        const double ld = log10Abs(d);
        if (ld < -8) return ld - std::log10(std::log(10.0));  // log10(1 + d) = d / ln 10 here
        if (ld < -0.5) return std::log10(std::fabs(std::log1p(d.toDouble()) / std::log(10.0)));
    }
    return std::log10(std::fabs(log10Abs(x)));
}

// Integer powers are computed exactly up to this many digits.
constexpr int64_t kExactDigitLimit = 5000;

// Whether the integer `y` is odd, at any size: a positive exponent makes it a
// multiple of ten.
bool isOddInteger(const Decimal& y) {
    if (y.exponent() > 0) return false;
    const Int whole =
        y.exponent() == 0 ? y.coefficient() : Int(y.coefficient() / pow10(-y.exponent()));
    return (whole & 1) != 0;
}

}  // namespace

Decimal Decimal::pow(const Decimal& y) const {
    if (isNaN() || y.isNaN()) return nan();
    if (y.isZero()) {
        if (isZero()) throw DecimalError("invalid operation: 0 ** 0");
        return Decimal(1);
    }
    const bool yInt = y.isInteger();
    if (isZero()) {
        if (y.isNegative()) throw DecimalError("division by zero: 0 ** negative");
        return Decimal(Int(0), 0, isNegative() && yInt && isOddInteger(y));
    }
    if (isNegative() && !yInt) throw DecimalError("invalid operation: negative ** fractional");
    const bool unit = Decimal(coefficient(), exponent(), false) == Decimal(1);
    if (unit && yInt) {
        // 1 or -1 to any integer is exact: 1, or for a positive y the ideal
        // exponent of x's trailing zeros times y, as far as the precision allows.
        const bool neg = isNegative() && isOddInteger(y);
        if (exponent() == 0 || y.isNegative()) return Decimal(Int(1), 0, neg);
        const int64_t prec = std::max(1, decimalContext().precision);
        const int64_t zeros =
            y > Decimal(prec) ? prec - 1 : std::min(-exponent() * y.toInt64(), prec - 1);
        return Decimal(pow10(zeros), -zeros, neg);
    }
    // The size of the result from the logarithms decides first: far past the
    // exponent limits it overflows or underflows at once, however large y is.
    if (y.adjusted() >= 18 && unit) {
        const int prec = std::max(1, decimalContext().precision);
        return Decimal(pow10(prec - 1), -(prec - 1), false);
    }
    if (const Decimal ax(coefficient(), exponent(), false); ax != Decimal(1)) {
        // y log10 |x|, from the logarithms of both factors: their size decides.
        const double logSize = log10Abs(y) + log10AbsLog10(*this);
        const double magnitude = logSize > 300 ? HUGE_VAL : std::pow(10.0, logSize);
        const bool up = (ax > Decimal(1)) != y.isNegative();
        const double estimate = up ? magnitude : -magnitude;
        const bool negativeResult = isNegative() && yInt && isOddInteger(y);
        const int prec = std::max(1, decimalContext().precision);
        if (estimate > static_cast<double>(DECIMAL_EMAX) + 2)
            throw DecimalError(fmt::format("overflow: the result exceeds 1E+{}", DECIMAL_EMAX));
        if (estimate < static_cast<double>(DECIMAL_EMIN - prec) - 2)
            return Decimal(Int(0), DECIMAL_EMIN - prec + 1, negativeResult);
    }
    if (yInt) {
        // y as a machine integer when it is one; huge powers overflow anyway.
        const bool small = y.adjusted() < 18;
        const int64_t n = small ? y.toInt64() : 0;
        const bool neg = isNegative() && isOddInteger(y);
        Decimal ax(coefficient(), exponent(), false);
        uint64_t un = small ? static_cast<uint64_t>(n < 0 ? -n : n) : 0;
        // Exact, then rounded once. When x ** |y| is too long to compute,
        // x's trailing zeros are set aside (1000 ** 5000 stays exact).
        Int c = coefficient();
        int64_t e = exponent();
        auto exactFits = [&] {
            return c == 1 ? un < (1ull << 31)
                          : un <= static_cast<uint64_t>(kExactDigitLimit / numDigits(c));
        };
        bool fits = small && exactFits();
        if (small && !fits) {
            Int q, rem;
            while (true) {
                mp::divide_qr(c, Int(10), q, rem);
                if (!rem.is_zero()) break;
                c = std::move(q);
                ++e;
            }
            fits = exactFits();
        }
        if (fits) {
            const int64_t maxExp = std::max(std::llabs(e), std::llabs(exponent()));
            if (maxExp != 0 && un > static_cast<uint64_t>(INT64_MAX / 4 / maxExp))
                throw DecimalError("power result overflows");
            Int p = mp::pow(c, static_cast<unsigned>(un));
            int64_t pe = e * static_cast<int64_t>(un);
            if (n < 0) return Decimal(1) / Decimal(std::move(p), pe, neg);
            // Zeros toward the ideal exponent exp * y, as far as the precision allows.
            const int64_t ideal = exponent() * static_cast<int64_t>(un);
            const int64_t zeros = std::min<int64_t>(
                pe - ideal, std::max(1, decimalContext().precision) - numDigits(p));
            if (zeros > 0) {
                p *= pow10(zeros);
                pe -= zeros;
            }
            return Decimal(std::move(p), pe, neg).plus();
        }
        return powApprox(ax, y, neg);
    }
    return powApprox(*this, y, false);
}

Decimal Decimal::sqrt() const {
    if (isNaN()) return *this;
    const int64_t idealExp = exponent() >= 0 ? exponent() / 2 : -((-exponent() + 1) / 2);
    if (isZero()) return Decimal(Int(0), idealExp, isNegative());
    if (isNegative()) throw DecimalError("invalid operation: square root of a negative number");
    const int64_t prec = std::max(1, decimalContext().precision) + 1;
    int64_t e = idealExp;
    Int c;
    int64_t l;
    const int64_t len = numDigits(coefficient());
    if (exponent() & 1) {
        c = coefficient() * 10;
        l = (len >> 1) + 1;
    } else {
        c = coefficient();
        l = (len + 1) >> 1;
    }
    // c gets exactly `prec` base-100 digits.
    int64_t shift = prec - l;
    bool exact = true;
    if (shift >= 0) {
        c *= pow10(2 * shift);
    } else {
        Int q, rem;
        mp::divide_qr(c, pow10(-2 * shift), q, rem);
        exact = rem.is_zero();
        c = std::move(q);
    }
    e -= shift;
    Int n = mp::sqrt(c);
    exact = exact && n * n == c;
    if (exact) {
        if (shift >= 0)
            n /= pow10(shift);
        else
            n *= pow10(-shift);
        e += shift;
    } else if (Int(n % 5).is_zero()) {
        ++n;  // sticky digit
    }
    return Decimal(std::move(n), e, false)
        .roundDigits(static_cast<int>(prec - 1), Rounding::HalfEven);
}

}  // namespace kx::util
