#pragma once
// Coefficient helpers shared by the Decimal sources; not an interface for
// other code. Coefficients are non-negative; 64- and 128-bit fast paths
// avoid big-integer work for everyday prices and quantities.

#include <array>
#include <cstdint>

#include "util/decimal.hpp"

namespace kx::util::detail {

namespace mp = boost::multiprecision;
using Int = Decimal::Coefficient;
using u128 = unsigned __int128;

inline constexpr std::array<uint64_t, 20> kPow10u64 = {1ull,
                                                       10ull,
                                                       100ull,
                                                       1000ull,
                                                       10000ull,
                                                       100000ull,
                                                       1000000ull,
                                                       10000000ull,
                                                       100000000ull,
                                                       1000000000ull,
                                                       10000000000ull,
                                                       100000000000ull,
                                                       1000000000000ull,
                                                       10000000000000ull,
                                                       100000000000000ull,
                                                       1000000000000000ull,
                                                       10000000000000000ull,
                                                       100000000000000000ull,
                                                       1000000000000000000ull,
                                                       10000000000000000000ull};

inline constexpr std::array<u128, 39> kPow10u128 = [] {
    std::array<u128, 39> t{};
    t[0] = 1;
    for (size_t i = 1; i < t.size(); ++i) t[i] = t[i - 1] * 10;
    return t;
}();

inline constexpr u128 kU128Max = ~static_cast<u128>(0);

// The context's precision, at least 1.
int contextPrecision();

// 10^n for 0 <= n <= 10^8; throws DecimalError beyond.
Int pow10(int64_t n);

inline bool fitsU64(const Int& c) {
    return c.backend().size() == 1;
}

// The value of a coefficient that fits 64 bits.
inline uint64_t lowU64(const Int& c) {
    return c.backend().limbs()[0];
}

inline bool asU128(const Int& c, u128& out) {
    const auto n = c.backend().size();
    const auto* limbs = c.backend().limbs();
    if (n == 1) {
        out = limbs[0];
        return true;
    }
    if (n == 2) {
        out = (static_cast<u128>(limbs[1]) << 64) | limbs[0];
        return true;
    }
    return false;
}

// Number of decimal digits (1 for zero).
inline int digitsU64(uint64_t v) {
    const int bits = 64 - __builtin_clzll(v | 1);
    int d = ((bits - 1) * 1233 >> 12) + 1;  // floor(log10(2^(bits-1))) + 1
    if (d < 20 && v >= kPow10u64[d]) ++d;
    return d;
}

// v / 10^n for 0 <= n <= 19. A constant divisor per case compiles to a
// multiplication, much faster than a division by a value read at run time.
inline uint64_t divPow10(uint64_t v, int64_t n) {
    switch (n) {
        case 0:
            return v / kPow10u64[0];
        case 1:
            return v / kPow10u64[1];
        case 2:
            return v / kPow10u64[2];
        case 3:
            return v / kPow10u64[3];
        case 4:
            return v / kPow10u64[4];
        case 5:
            return v / kPow10u64[5];
        case 6:
            return v / kPow10u64[6];
        case 7:
            return v / kPow10u64[7];
        case 8:
            return v / kPow10u64[8];
        case 9:
            return v / kPow10u64[9];
        case 10:
            return v / kPow10u64[10];
        case 11:
            return v / kPow10u64[11];
        case 12:
            return v / kPow10u64[12];
        case 13:
            return v / kPow10u64[13];
        case 14:
            return v / kPow10u64[14];
        case 15:
            return v / kPow10u64[15];
        case 16:
            return v / kPow10u64[16];
        case 17:
            return v / kPow10u64[17];
        case 18:
            return v / kPow10u64[18];
        case 19:
            return v / kPow10u64[19];
    }
    return 0;
}

// Whether v * 10^n (0 <= n <= 38) fits in 128 bits.
inline bool scaleFitsU128(u128 v, int64_t n) {
    if ((v >> 64) == 0 && n <= 19) return true;  // below 2^64 * 10^19
    return v <= kU128Max / kPow10u128[n];
}

// c = v, without a temporary.
inline void setU128(Int& c, u128 v) {
    const uint64_t hi = static_cast<uint64_t>(v >> 64);
    auto& b = c.backend();
    b.resize(hi ? 2 : 1, hi ? 2 : 1);
    b.limbs()[0] = static_cast<uint64_t>(v);
    if (hi) b.limbs()[1] = hi;
    b.sign(false);
}

Int fromU128(u128 v);
int digitsU128(u128 v);
int64_t numDigitsWide(const Int& c);
// Number of decimal digits (1 for zero).
inline int64_t numDigits(const Int& c) {
    return fitsU64(c) ? digitsU64(lowU64(c)) : numDigitsWide(c);
}

// Whether discarded digits round the kept digits away from zero, given
// whether they are zero, how they compare with one half, and the parity of
// the kept digits.
bool decideAway(bool remZero, int halfCmp, bool keptOdd, bool negative, Rounding r);
// The same from the kept digits `q` and the `drop` discarded digits `rem`.
bool roundsAway(const Int& q, const Int& rem, int64_t drop, bool negative, Rounding r);
// c without its last `drop` digits (drop >= 1), rounded; may gain a digit (999 -> 1000).
u128 dropDigitsU128(u128 v, int64_t drop, bool negative, Rounding r);
Int dropDigits(const Int& c, int64_t drop, bool negative, Rounding r);
// Rounds (c, e) to at most `prec` digits.
void roundTo(Int& c, int64_t& e, bool negative, int prec, Rounding r);
// The same for the coefficient v, stored into c.
void roundU128Slow(u128 v, Int& c, int64_t& e, bool negative, int prec, Rounding r);
inline void roundU128(u128 v, Int& c, int64_t& e, bool negative, int prec, Rounding r) {
    // Everyday results: 64 bits, within the precision, far inside the exponent limits.
    if ((v >> 64) == 0 && digitsU64(static_cast<uint64_t>(v)) <= prec && e <= DECIMAL_EMAX - 40 &&
        e >= DECIMAL_EMIN - prec + 1) {
        setU128(c, v);
        return;
    }
    roundU128Slow(v, c, e, negative, prec, r);
}

// Both coefficients at the smaller exponent, when that fits in 128 bits.
bool alignU128(const Int& ca, int64_t ea, const Int& cb, int64_t eb, u128& a, u128& b);
// Both coefficients brought to the smaller exponent.
void alignCoefficients(const Decimal& a, const Decimal& b, Int& ca, Int& cb);

}  // namespace kx::util::detail
