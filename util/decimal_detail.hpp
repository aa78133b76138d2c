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

// c = v, without a temporary.
inline void setU128(Int& c, u128 v) {
    const uint64_t hi = static_cast<uint64_t>(v >> 64);
    if (hi == 0) {
        c = static_cast<uint64_t>(v);
        return;
    }
    auto& b = c.backend();
    b.resize(2, 2);
    b.limbs()[0] = static_cast<uint64_t>(v);
    b.limbs()[1] = hi;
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
void roundU128(u128 v, Int& c, int64_t& e, bool negative, int prec, Rounding r);

// Both coefficients at the smaller exponent, when that fits in 128 bits.
bool alignU128(const Int& ca, int64_t ea, const Int& cb, int64_t eb, u128& a, u128& b);
// Both coefficients brought to the smaller exponent.
void alignCoefficients(const Decimal& a, const Decimal& b, Int& ca, Int& cb);

}  // namespace kx::util::detail
