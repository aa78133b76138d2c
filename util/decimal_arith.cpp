// Decimal rounding, exponent operations and the four operations with
// their remainders.

#include <algorithm>
#include <array>

#include "util/decimal.hpp"
#include "util/decimal_detail.hpp"

namespace kx::util {

using namespace detail;

namespace {

// Inverses of 5^t modulo 2^64 and the largest multiples' quotients: v is a
// multiple of 5^t exactly when v * inverse (mod 2^64) <= (2^64 - 1) / 5^t.
struct Pow5Test {
    uint64_t inverse, limit;
};
// Entry t serves 5^t. Twenty entries reach t = 19, since 10^19 is the largest power of ten a
// uint64_t holds. Entry 0 has inverse 1 and the largest limit, so every value passes it.
constexpr std::array<Pow5Test, 20> kPow5Tests = [] {
    std::array<Pow5Test, 20> t{};
    uint64_t p = 1;
    for (size_t i = 0; i < t.size(); ++i) {
        uint64_t inv = p;  // Newton's iteration doubles the good bits each step
        // This relies on p being odd and on unsigned wraparound. An odd p is its own inverse
        // modulo 8, so the start has 3 good bits and the steps give 6, 12, 24, 48 and then more
        // than 64.
        for (int k = 0; k < 6; ++k) inv *= 2 - p * inv;
        t[i] = {inv, ~0ull / p};
        p *= 5;
    }
    return t;
}();

// v without trailing zeros while exp stays at most `limit`. The count of
// zeros is found with multiplications only (no division instruction): it is
// at most the count of trailing zero bits, and 10^t divides v when 2^t and
// 5^t do.
uint64_t stripZeros(uint64_t v, int64_t& exp, int64_t limit) {
    // Zero must leave here because __builtin_ctzll(0) is undefined. The second test keeps the
    // count below from going negative.
    if (v == 0 || limit <= exp) return v;
    // With v = 1200, exp = -4 and limit = -1, the start is t = min(4, 3, 19) = 3. 125 does not
    // divide 1200 but 25 does, so t drops to 2 and the result is 12 with exp = -2. The cap of 19
    // is the last index of the table.
    int t = std::min<int64_t>({__builtin_ctzll(v), limit - exp, 19});
    while (t > 0 && v * kPow5Tests[t].inverse > kPow5Tests[t].limit) --t;
    exp += t;
    return divPow10(v, t);
}

}  // namespace

// ---------------------------------------------------------------------------
// Rounding and exponents

Decimal Decimal::plus() const {
    if (nan_) return *this;
    Decimal r = *this;
    // A zero loses its minus sign in every mode but Floor; under Floor -0 stays -0.
    if (r.isZero() && decimalContext().rounding != Rounding::Floor) r.negative_ = false;
    roundTo(r.coefficient_, r.exponent_, r.negative_, contextPrecision(),
            decimalContext().rounding);
    return r;
}

namespace {

// The coefficient of (c, e) at exponent `exp`: exact when the exponent goes
// down, rounded when it goes up. `out` is zero on entry.
void rescaleCoefficient(const Int& c, int64_t e, bool negative, int64_t exp, Rounding rounding,
                        Int& out) {
    // A zero coefficient fits any exponent. Leaving early also avoids building a huge power of ten
    // for a distant exponent.
    if (c.is_zero()) return;
    // Lowering the exponent appends zeros: 12 at exponent 1 becomes 1200 at exponent -1. The
    // result grows with the distance, and nothing here bounds it; quantize checks the digit count
    // before it calls.
    if (e >= exp) {
        out = c * pow10(e - exp);
        return;
    }
    // The number of digits left of the cut. 12345 at exponent -3 going to -1 keeps 5 - 3 + 1 = 3
    // digits. A keep of 0 must still take the full path, since 0.7 can round to 1; below 0 the
    // value is under a tenth of a unit, so the result can only be 0 or 1.
    int64_t keep = numDigits(c) + e - exp;
    if (keep < 0) {
        // Far below the last kept digit: only its sign and nonzero-ness matter.
        out = roundsAway(Int(0), Int(1), 2, negative, rounding) ? 1 : 0;
        return;
    }
    const int64_t drop = exp - e;
    // 10^38 is the largest power of ten that fits in 128 bits, hence the bound on drop.
    if (u128 v; drop <= 38 && asU128(c, v)) {
        setU128(out, dropDigitsU128(v, drop, negative, rounding));
        return;
    }
    out = dropDigits(c, drop, negative, rounding);
}

}  // namespace

Decimal Decimal::rescale(int64_t exp, Rounding rounding) const {
    Decimal r;  // the one object returned: built in place
    if (nan_) {
        r = *this;
        return r;
    }
    // The sign survives even when all digits are rounded off, so -0.4 rescaled to exponent 0 is
    // -0.
    r.negative_ = negative_;
    r.exponent_ = exp;
    rescaleCoefficient(coefficient_, exponent_, negative_, exp, rounding, r.coefficient_);
    return r;
}

Decimal Decimal::roundDigits(int digits, Rounding rounding) const {
    if (nan_) return *this;
    Decimal r = *this;
    roundTo(r.coefficient_, r.exponent_, r.negative_, std::max(1, digits), rounding);
    return r;
}

Decimal Decimal::quantize(const Decimal& exp) const {
    return quantize(exp, decimalContext().rounding);
}

Decimal Decimal::quantize(const Decimal& exp, Rounding rounding) const {
    Decimal r;  // the one object returned: built in place
    if (nan_ || exp.nan_) {
        r.nan_ = true;
        return r;
    }
    const int prec = contextPrecision();
    // At precision 10 the lowest target exponent accepted is -999999 - 10 + 1 = -1000008.
    if (exp.exponent_ < DECIMAL_EMIN - prec + 1 || exp.exponent_ > DECIMAL_EMAX)
        throw DecimalError("invalid operation: target exponent out of bounds in quantize");
    // A zero takes the exponent with its sign.
    if (!coefficient_.is_zero()) {
        if (adjusted() > DECIMAL_EMAX)
            throw DecimalError("exponent of quantize result too large for current context");
        // Testing the size before rescaling keeps the power of ten small. At precision 10, 123.45
        // (adjusted 2) quantized to exponent -8 would need 2 + 8 + 1 = 11 digits and throws.
        if (adjusted() - exp.exponent_ + 1 > prec)
            throw DecimalError("quantize result has too many digits for current context");
    }
    r.negative_ = negative_;
    r.exponent_ = exp.exponent_;
    rescaleCoefficient(coefficient_, exponent_, negative_, exp.exponent_, rounding, r.coefficient_);
    const int64_t digits = numDigits(r.coefficient_);
    // The digits are counted again because rounding can carry into a new one: at precision 10,
    // 9999999999.5 to exponent 0 passes the earlier test but rounds half-even to 10000000000,
    // which has 11 digits.
    if (digits > prec)
        throw DecimalError("quantize result has too many digits for current context");
    if (!r.coefficient_.is_zero() && r.exponent_ + digits - 1 > DECIMAL_EMAX)
        throw DecimalError("exponent of quantize result too large for current context");
    return r;
}

Decimal Decimal::normalize() const {
    if (nan_) return *this;
    Decimal r = *this;
    roundTo(r.coefficient_, r.exponent_, r.negative_, contextPrecision(),
            decimalContext().rounding);
    // A zero must leave before the loop: v % 10 == 0 would hold forever for it. It gets exponent 0
    // and keeps its sign.
    if (r.coefficient_.is_zero()) {
        r.exponent_ = 0;
        return r;
    }
    // A wide coefficient loses one zero per pass by big-integer division until a nonzero last
    // digit ends the loop or the value fits 64 bits, where the cheap inner loop finishes. Each
    // removed zero raises the exponent, so 1200 becomes 12 with exponent 2 and the value is
    // unchanged.
    while (true) {
        if (fitsU64(r.coefficient_)) {
            uint64_t v = static_cast<uint64_t>(r.coefficient_);
            while (v % 10 == 0) {
                v /= 10;
                ++r.exponent_;
            }
            r.coefficient_ = v;
            break;
        }
        Int q, rem;
        mp::divide_qr(r.coefficient_, Int(10), q, rem);
        if (!rem.is_zero()) break;
        r.coefficient_ = std::move(q);
        ++r.exponent_;
    }
    return r;
}

Decimal Decimal::toIntegralValue(Rounding rounding) const {
    // A value that is already integral returns as it is: 1E+5 keeps its exponent, and no context
    // rounding takes place.
    if (nan_ || exponent_ >= 0) return *this;
    return rescale(0, rounding);
}

// ---------------------------------------------------------------------------
// Arithmetic

Decimal Decimal::operator-() const {
    if (nan_) return *this;
    Decimal r = *this;
    // The sign is settled before rounding because Floor and Ceiling depend on it. Negating a zero
    // gives +0, except under Floor, where the sign is really flipped.
    if (r.isZero() && decimalContext().rounding != Rounding::Floor)
        r.negative_ = false;
    else
        r.negative_ = !negative_;
    roundTo(r.coefficient_, r.exponent_, r.negative_, contextPrecision(),
            decimalContext().rounding);
    return r;
}

Decimal Decimal::abs() const {
    if (nan_) return *this;
    Decimal r = *this;
    r.negative_ = false;
    return r.plus();
}

Decimal Decimal::operator+(const Decimal& o) const {
    Decimal r;  // the one object returned: built in place
    if (nan_ || o.nan_) {
        r.nan_ = true;
        return r;
    }
    const DecimalContext& ctx = decimalContext();
    const int prec = std::max(1, ctx.precision);
    int64_t exp = std::min(exponent_, o.exponent_);
    // The sign of a zero that comes from operands of opposite sign: negative under Floor, positive
    // in the other modes.
    bool negZero = ctx.rounding == Rounding::Floor && negative_ != o.negative_;
    if (coefficient_.is_zero() && o.coefficient_.is_zero()) {
        r.exponent_ = exp;
        r.negative_ = negZero || (negative_ && o.negative_);
        roundTo(r.coefficient_, r.exponent_, r.negative_, prec, ctx.rounding);
        return r;
    }
    if (coefficient_.is_zero() || o.coefficient_.is_zero()) {
        const Decimal& nz = coefficient_.is_zero() ? o : *this;
        // The sum should take the lower exponent, but a zero with a very low one would pad the
        // other operand without end. At precision 10, 5 + 0E-30 stops at exponent -11, and roundTo
        // then cuts the padding to 10 digits. The exponent never goes above nz's own, so this
        // rescale is exact.
        exp = std::max(exp, nz.exponent_ - prec - 1);
        r = nz.rescale(exp, ctx.rounding);
        roundTo(r.coefficient_, r.exponent_, r.negative_, prec, ctx.rounding);
        return r;
    }
    // Fast path: both coefficients fit in 64 bits, so the aligned sum fits in
    // 128.
    const Decimal* hi = this;  // larger exponent
    const Decimal* lo = &o;
    if (hi->exponent_ < lo->exponent_) std::swap(hi, lo);
    int64_t shift = hi->exponent_ - lo->exponent_;
    // With shift at most 18 the scaled operand stays below 2^64 * 10^18, about 1.9e37, so adding
    // another 64-bit value cannot overflow 128 bits. For 2.5 + 1.25 the shift is 1, and 250 + 125
    // = 375 at exponent -2.
    if (fitsU64(hi->coefficient_) && fitsU64(lo->coefficient_) && shift < 19) {
        const u128 a = static_cast<u128>(lowU64(hi->coefficient_)) * kPow10u64[shift];
        const u128 b = lowU64(lo->coefficient_);
        u128 s;
        if (hi->negative_ == lo->negative_) {
            s = a + b;
            r.negative_ = hi->negative_;
        } else {
            // The type is unsigned, so the smaller magnitude is taken from the larger, and the
            // larger one gives the sign.
            s = a >= b ? a - b : b - a;
            r.negative_ = a >= b ? hi->negative_ : lo->negative_;
        }
        if (s == 0) r.negative_ = negZero;
        r.exponent_ = lo->exponent_;
        roundU128(s, r.coefficient_, r.exponent_, r.negative_, prec, ctx.rounding);
        return r;
    }
    // A far smaller operand only matters as a sticky digit below the
    // rounding point; this keeps the shift bounded.
    Int loCoef = lo->coefficient_;
    int64_t loExp = lo->exponent_;
    int64_t hiLen = numDigits(hi->coefficient_);
    // For 1E+30 + 5 at precision 10, stickyExp is 30 + min(-1, 1 - 10 - 2) = 19. The 5 lies wholly
    // below that, so it is replaced by 1E+19 with its own sign, and a becomes 10^11 instead of
    // 10^30. The replacement sits beyond the kept digits, yet still tells rounding that the sum is
    // not exact.
    int64_t stickyExp = hi->exponent_ + std::min<int64_t>(-1, hiLen - prec - 2);
    if (numDigits(loCoef) + loExp - 1 < stickyExp) {
        loCoef = 1;
        loExp = stickyExp;
    }
    Int a = hi->coefficient_ * pow10(hi->exponent_ - loExp);
    if (hi->negative_ == lo->negative_) {
        r.coefficient_ = a + loCoef;
        r.negative_ = hi->negative_;
    } else if (a >= loCoef) {
        r.coefficient_ = a - loCoef;
        r.negative_ = hi->negative_;
    } else {
        r.coefficient_ = loCoef - a;
        r.negative_ = lo->negative_;
    }
    r.exponent_ = loExp;
    if (r.coefficient_.is_zero()) r.negative_ = negZero;
    roundTo(r.coefficient_, r.exponent_, r.negative_, prec, ctx.rounding);
    return r;
}

Decimal Decimal::operator-(const Decimal& o) const {
    if (nan_ || o.nan_) return nan();
    Decimal neg = o;
    // The sign is flipped directly because unary minus would round o to the context first, and the
    // difference would then be rounded twice.
    neg.negative_ = !o.negative_;
    return *this + neg;
}

Decimal Decimal::operator*(const Decimal& o) const {
    Decimal r;  // the one object returned: built in place
    if (nan_ || o.nan_) {
        r.nan_ = true;
        return r;
    }
    r.negative_ = negative_ != o.negative_;
    r.exponent_ = exponent_ + o.exponent_;
    if (fitsU64(coefficient_) && fitsU64(o.coefficient_)) {
        // Two 64-bit factors cannot overflow 128 bits, so the product is exact before its single
        // rounding.
        const u128 p = static_cast<u128>(lowU64(coefficient_)) * lowU64(o.coefficient_);
        roundU128(p, r.coefficient_, r.exponent_, r.negative_, contextPrecision(),
                  decimalContext().rounding);
        return r;
    }
    r.coefficient_ = coefficient_ * o.coefficient_;
    roundTo(r.coefficient_, r.exponent_, r.negative_, contextPrecision(),
            decimalContext().rounding);
    return r;
}

Decimal Decimal::operator/(const Decimal& o) const {
    Decimal r;  // the one object returned: built in place
    if (nan_ || o.nan_) {
        r.nan_ = true;
        return r;
    }
    if (o.coefficient_.is_zero())
        throw DecimalError(coefficient_.is_zero() ? "division undefined (0 / 0)"
                                                  : "division by zero");
    const int prec = contextPrecision();
    r.negative_ = negative_ != o.negative_;
    if (coefficient_.is_zero()) {
        r.exponent_ = exponent_ - o.exponent_;
        roundTo(r.coefficient_, r.exponent_, r.negative_, prec, decimalContext().rounding);
        return r;
    }
    // The shift gives the integer quotient prec + 1 or prec + 2 digits, at least one more than is
    // kept. For 1 / 3 at precision 10 it is 11: 10^11 / 3 = 33333333333 at exponent -11, which
    // rounds to 0.3333333333.
    int64_t shift = numDigits(o.coefficient_) - numDigits(coefficient_) + prec + 1;
    int64_t exp = exponent_ - o.exponent_ - shift;
    const int64_t ideal = exponent_ - o.exponent_;
    u128 a;
    if (shift >= 0 && shift <= 38 && fitsU64(o.coefficient_) && asU128(coefficient_, a) &&
        scaleFitsU128(a, shift)) {
        const u128 num = a * kPow10u128[shift];
        const uint64_t den = lowU64(o.coefficient_);
        u128 q;
        bool exact;
        if ((num >> 64) == 0) {
            const uint64_t n64 = static_cast<uint64_t>(num);
            q = n64 / den;
            exact = n64 % den == 0;
        } else {
            q = num / den;
            exact = q * den == num;
        }
        if (!exact) {
            // A last digit of 0 or 5 could pass for an exact result or a tie although a remainder
            // was left. Raising it to 1 or 6 rules that out, and other digits need no change.
            if ((q >> 64) == 0 ? static_cast<uint64_t>(q) % 5 == 0 : q % 5 == 0) ++q;
        } else {
            // An exact quotient gives up its padding zeros, but not past the ideal exponent. 1 / 4
            // at precision 10 yields 25000000000 at exponent -11 and ends as 25 at -2. This loop
            // only brings q down to 64 bits, where stripZeros takes over.
            while (exp < ideal && (q >> 64) != 0 && q % 10 == 0) {
                q /= 10;
                ++exp;
            }
            if ((q >> 64) == 0) q = stripZeros(static_cast<uint64_t>(q), exp, ideal);
        }
        r.exponent_ = exp;
        roundU128(q, r.coefficient_, r.exponent_, r.negative_, prec, decimalContext().rounding);
        return r;
    }
    Int q, rem;
    if (shift >= 0)
        mp::divide_qr(Int(coefficient_ * pow10(shift)), o.coefficient_, q, rem);
    else
        mp::divide_qr(coefficient_, Int(o.coefficient_ * pow10(-shift)), q, rem);
    if (!rem.is_zero()) {
        // Inexact: a sticky last digit keeps the rounding correct.
        if (Int(q % 5).is_zero()) ++q;
    } else {
        while (exp < ideal) {
            Int q10, r10;
            mp::divide_qr(q, Int(10), q10, r10);
            if (!r10.is_zero()) break;
            q = std::move(q10);
            ++exp;
        }
    }
    r.coefficient_ = std::move(q);
    r.exponent_ = exp;
    roundTo(r.coefficient_, r.exponent_, r.negative_, prec, decimalContext().rounding);
    return r;
}

Decimal Decimal::divideInteger(const Decimal& o) const {
    if (nan_ || o.nan_) return nan();
    if (o.coefficient_.is_zero())
        throw DecimalError(coefficient_.is_zero() ? "division undefined (0 // 0)"
                                                  : "division by zero");
    bool neg = negative_ != o.negative_;
    // The dividend is smaller than the divisor here, so the quotient is a zero that keeps its
    // sign: -1 by 200 gives -0.
    if (coefficient_.is_zero() || adjusted() - o.adjusted() <= -2) return Decimal(Int(0), 0, neg);
    // The quotient has as many digits as this difference, or one more, so a larger difference is
    // certain to fail. Testing it first avoids aligning numbers that are far apart; a difference
    // equal to the precision is decided by the exact test below.
    if (adjusted() - o.adjusted() > contextPrecision())
        throw DecimalError("quotient too large in integer division");
    Int a, b;
    alignCoefficients(*this, o, a, b);
    Int q = a / b;
    if (q >= pow10(contextPrecision()))
        throw DecimalError("quotient too large in integer division");
    return Decimal(std::move(q), 0, neg);
}

Decimal Decimal::remainder(const Decimal& o) const {
    if (nan_ || o.nan_) return nan();
    if (o.coefficient_.is_zero()) throw DecimalError("invalid operation: remainder by zero");
    const int prec = contextPrecision();
    const int64_t ideal = std::min(exponent_, o.exponent_);
    Decimal r;
    if (coefficient_.is_zero() || adjusted() - o.adjusted() <= -2) {
        // The dividend is its own remainder. The ideal exponent is never above its exponent, so
        // this rescale only appends zeros.
        r = rescale(ideal, decimalContext().rounding);
    } else {
        if (adjusted() - o.adjusted() > prec) throw DecimalError("quotient too large in remainder");
        Int a, b, q, rem;
        alignCoefficients(*this, o, a, b);
        mp::divide_qr(a, b, q, rem);
        if (q >= pow10(prec)) throw DecimalError("quotient too large in remainder");
        // The remainder counts units of the common exponent and takes the dividend's sign: -7 by 3
        // gives -1, and 7.5 by 2 gives 1.5.
        r = Decimal(std::move(rem), ideal, negative_);
    }
    roundTo(r.coefficient_, r.exponent_, r.negative_, prec, decimalContext().rounding);
    return r;
}

Decimal Decimal::remainderNear(const Decimal& o) const {
    Decimal r;  // the one object returned: built in place
    if (nan_ || o.nan_) {
        r.nan_ = true;
        return r;
    }
    if (o.coefficient_.is_zero()) throw DecimalError("invalid operation: remainder-near by zero");
    const int prec = contextPrecision();
    const int64_t ideal = std::min(exponent_, o.exponent_);
    if (coefficient_.is_zero()) {
        r = Decimal(Int(0), ideal, negative_);
        roundTo(r.coefficient_, r.exponent_, r.negative_, prec, decimalContext().rounding);
        return r;
    }
    int64_t expdiff = adjusted() - o.adjusted();
    if (expdiff >= prec + 1) throw DecimalError("quotient too large in remainder-near");
    // At -2 or less the dividend is under a tenth of the divisor, so the nearest quotient is 0. A
    // difference of -1 must go through the division: 9 by 10 rounds to 1 and leaves -1.
    if (expdiff <= -2) {
        r = rescale(ideal, decimalContext().rounding);
    } else if (u128 ua, ub;
               alignU128(coefficient_, exponent_, o.coefficient_, o.exponent_, ua, ub) &&
               (ub >> 126) == 0) {
        u128 q, rem;
        if (((ua | ub) >> 64) == 0) {
            const uint64_t a64 = static_cast<uint64_t>(ua), b64 = static_cast<uint64_t>(ub);
            q = a64 / b64;
            rem = a64 % b64;
        } else {
            q = ua / ub;
            rem = ua - q * ub;
        }
        bool neg = negative_;
        // Adding the quotient's low bit makes a tie round up only when q is odd. For 6 by 4, q = 1
        // and rem = 2, and 5 > 4 gives q = 2 and remainder -2; for 10 by 4, q = 2 and 4 > 4 fails,
        // so the remainder stays 2. The limit of 2^126 on ub keeps this sum from overflowing.
        if (rem * 2 + (q & 1) > ub) {
            rem = ub - rem;
            neg = !neg;
            ++q;
        }
        // Tested after the increment, which may itself reach the limit. Above precision 38 no test
        // is needed, since a 128-bit q is below 10^39.
        if (prec <= 38 && q >= kPow10u128[prec])
            throw DecimalError("quotient too large in remainder-near");
        r.negative_ = neg;
        r.exponent_ = ideal;
        roundU128(rem, r.coefficient_, r.exponent_, r.negative_, prec, decimalContext().rounding);
        return r;
    } else {
        Int a, b, q, rem;
        alignCoefficients(*this, o, a, b);
        mp::divide_qr(a, b, q, rem);
        // Keep |remainder| <= |divisor| / 2, the quotient even on a tie.
        Int twice = rem * 2;
        // The same tie rule as in the 128-bit branch, for operands too wide for it.
        if (mp::bit_test(q, 0)) ++twice;
        bool neg = negative_;
        if (twice > b) {
            rem = b - rem;  // r - b, negated
            neg = !neg;
            ++q;
        }
        if (q >= pow10(prec)) throw DecimalError("quotient too large in remainder-near");
        r = Decimal(std::move(rem), ideal, neg);
    }
    roundTo(r.coefficient_, r.exponent_, r.negative_, prec, decimalContext().rounding);
    return r;
}

}  // namespace kx::util
