#include "util/decimal_detail.hpp"

#include <algorithm>
#include <vector>

namespace kx::util::detail {

int contextPrecision() {
    return std::max(1, decimalContext().precision);
}

constexpr int kTableSize = 160;

const std::vector<Int>& pow10Table() {
    static const std::vector<Int> table = [] {
        std::vector<Int> t(kTableSize);
        t[0] = 1;
        for (int i = 1; i < kTableSize; ++i) t[i] = t[i - 1] * 10;
        return t;
    }();
    return table;
}

Int pow10(int64_t n) {
    if (n < 0) throw DecimalError("negative power of ten");
    if (n < kTableSize) return pow10Table()[n];
    if (n > 100'000'000) throw DecimalError("decimal exponent too large");
    return mp::pow(Int(10), static_cast<unsigned>(n));
}

Int fromU128(u128 v) {
    Int r;
    setU128(r, v);
    return r;
}

int digitsU128(u128 v) {
    const uint64_t top = static_cast<uint64_t>(v >> 64);
    if (top == 0) return digitsU64(static_cast<uint64_t>(v));
    const int hi = 64 - __builtin_clzll(top) + 64;
    int d = ((hi - 1) * 1233 >> 12) + 1;  // floor(log10(2^(hi-1))) + 1
    if (d < 39 && v >= kPow10u128[d]) ++d;
    return d;
}

// Number of decimal digits of a non-negative integer wider than 64 bits.
int64_t numDigitsWide(const Int& c) {
    u128 v;
    if (asU128(c, v)) return digitsU128(v);
    uint64_t bits = mp::msb(c) + 1;
    int64_t d = static_cast<int64_t>(static_cast<double>(bits - 1) * 0.30102999566398119521) + 1;
    // d is exact or one too small.
    if (c >= pow10(d)) ++d;
    return d;
}

// Whether discarded digits round the kept digits away from zero, given
// whether they are zero, how they compare with one half, and the parity of
// the kept digits.
bool decideAway(bool remZero, int halfCmp, bool keptOdd, bool negative, Rounding r) {
    if (remZero) return false;
    switch (r) {
        case Rounding::Down:
            return false;
        case Rounding::Up:
            return true;
        case Rounding::Ceiling:
            return !negative;
        case Rounding::Floor:
            return negative;
        case Rounding::HalfUp:
            return halfCmp >= 0;
        case Rounding::HalfDown:
            return halfCmp > 0;
        case Rounding::HalfEven:
            return halfCmp > 0 || (halfCmp == 0 && keptOdd);
    }
    return false;
}

bool roundsAway(const Int& q, const Int& rem, int64_t drop, bool negative, Rounding r) {
    if (rem.is_zero()) return false;
    Int twice = rem * 2;
    const Int p = pow10(drop);
    int cmp = twice < p ? -1 : (twice > p ? 1 : 0);
    return decideAway(false, cmp, mp::bit_test(q, 0), negative, r);
}

// v without its last `drop` digits (1 <= drop <= 38), rounded.
u128 dropDigitsU128(u128 v, int64_t drop, bool negative, Rounding r) {
    const u128 unit = kPow10u128[drop];
    u128 q, rem;
    if ((v >> 64) == 0 && drop < 20) {
        const uint64_t v64 = static_cast<uint64_t>(v);
        const uint64_t q64 = divPow10(v64, drop);
        q = q64;
        rem = v64 - q64 * kPow10u64[drop];
    } else {
        q = v / unit;
        rem = v % unit;
    }
    const u128 twice = rem * 2;  // rem < 10^38, no overflow
    int cmp = twice < unit ? -1 : (twice > unit ? 1 : 0);
    if (decideAway(rem == 0, cmp, (q & 1) != 0, negative, r)) ++q;
    return q;
}

// Drops the last `drop` digits of c (drop >= 1), rounding; the result may
// gain a digit (999 -> 1000).
Int dropDigits(const Int& c, int64_t drop, bool negative, Rounding r) {
    u128 v;
    if (drop <= 38 && asU128(c, v)) return fromU128(dropDigitsU128(v, drop, negative, r));
    Int q, rem;
    mp::divide_qr(c, pow10(drop), q, rem);
    if (roundsAway(q, rem, drop, negative, r)) ++q;
    return q;
}

namespace {

[[noreturn]] void overflow() {
    throw DecimalError(fmt::format("overflow: the result exceeds 1E+{}", DECIMAL_EMAX));
}

// The smallest exponent of a result rounded to `prec` digits.
int64_t etinyFor(int prec) {
    return DECIMAL_EMIN - prec + 1;
}

}  // namespace

// One rounding to the context's limits: to `prec` digits, or, below the smallest
// normal exponent, to the digits at or above Etiny (so a subnormal result is not
// rounded twice). A zero keeps its exponent within [Etiny, Emax]; overflow raises.
void roundU128Slow(u128 v, Int& c, int64_t& e, bool negative, int prec, Rounding r) {
    const int64_t etiny = etinyFor(prec);
    if (v == 0) {
        setU128(c, 0);
        e = std::clamp(e, etiny, DECIMAL_EMAX);
        return;
    }
    const int nd = digitsU128(v);
    if (e + nd - 1 > DECIMAL_EMAX) overflow();
    const int64_t target = std::max(e + nd - prec, etiny);
    if (e >= target) {
        setU128(c, v);
        return;
    }
    const int64_t drop = target - e;
    u128 q;
    if (drop > 38)  // v < 10^39 / 2: less than half a unit of the kept digit
        q = decideAway(false, -1, false, negative, r) ? 1 : 0;
    else
        q = dropDigitsU128(v, drop, negative, r);
    e = target;
    if (digitsU128(q) > prec) {  // 99..9 carried to 10^prec
        q /= 10;
        e += 1;
    }
    setU128(c, q);
    if (q != 0 && e + digitsU128(q) - 1 > DECIMAL_EMAX) overflow();
}

void roundTo(Int& c, int64_t& e, bool negative, int prec, Rounding r) {
    u128 v;
    if (asU128(c, v)) {
        roundU128(v, c, e, negative, prec, r);
        return;
    }
    const int64_t nd = numDigits(c);
    if (e + nd - 1 > DECIMAL_EMAX) overflow();
    const int64_t target = std::max(e + nd - prec, etinyFor(prec));
    if (e >= target) return;
    const int64_t drop = target - e;
    if (drop > nd)
        c = decideAway(false, -1, false, negative, r) ? 1 : 0;
    else
        c = dropDigits(c, drop, negative, r);
    e = target;
    if (numDigits(c) > prec) {  // 99..9 carried to 10^prec
        c /= 10;
        e += 1;
    }
    if (!c.is_zero() && e + numDigits(c) - 1 > DECIMAL_EMAX) overflow();
}

// Both coefficients at the smaller exponent, when that fits in 128 bits.
bool alignU128(const Int& ca, int64_t ea, const Int& cb, int64_t eb, u128& a, u128& b) {
    if (!asU128(ca, a) || !asU128(cb, b)) return false;
    u128& hi = ea >= eb ? a : b;
    const int64_t shift = ea >= eb ? ea - eb : eb - ea;
    if (shift > 38 || !scaleFitsU128(hi, shift)) return false;
    hi *= kPow10u128[shift];
    return true;
}

// Both coefficients brought to the smaller exponent.
void alignCoefficients(const Decimal& a, const Decimal& b, Int& ca, Int& cb) {
    u128 ua, ub;
    if (alignU128(a.coefficient(), a.exponent(), b.coefficient(), b.exponent(), ua, ub)) {
        ca = fromU128(ua);
        cb = fromU128(ub);
        return;
    }
    ca = a.coefficient();
    cb = b.coefficient();
    if (a.exponent() >= b.exponent())
        ca *= pow10(a.exponent() - b.exponent());
    else
        cb *= pow10(b.exponent() - a.exponent());
}

}  // namespace kx::util::detail
