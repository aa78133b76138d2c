#include "util/decimal.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <vector>

namespace kx::util {

namespace mp = boost::multiprecision;
using Int = Decimal::Coefficient;

// ---------------------------------------------------------------------------
// Context

DecimalContext& decimalContext() {
    thread_local DecimalContext ctx;
    return ctx;
}

DecimalContextGuard::DecimalContextGuard(DecimalContext ctx) : saved_(decimalContext()) {
    decimalContext() = ctx;
}

DecimalContextGuard::~DecimalContextGuard() {
    decimalContext() = saved_;
}

namespace {

int contextPrecision() {
    return std::max(1, decimalContext().precision);
}

// ---------------------------------------------------------------------------
// Coefficient helpers

constexpr std::array<uint64_t, 20> kPow10u64 = {1ull,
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
    if (n < kTableSize) return pow10Table()[n];
    if (n > 100'000'000) throw DecimalError("decimal exponent too large");
    return mp::pow(Int(10), static_cast<unsigned>(n));
}

bool fitsU64(const Int& c) {
    return c.backend().size() == 1;
}

using u128 = unsigned __int128;

constexpr std::array<u128, 39> kPow10u128 = [] {
    std::array<u128, 39> t{};
    t[0] = 1;
    for (size_t i = 1; i < t.size(); ++i) t[i] = t[i - 1] * 10;
    return t;
}();

constexpr u128 kU128Max = ~static_cast<u128>(0);

bool asU128(const Int& c, u128& out) {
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

Int fromU128(u128 v) {
    if ((v >> 64) == 0) return Int(static_cast<uint64_t>(v));
    Int r(static_cast<uint64_t>(v >> 64));
    r <<= 64;
    r += static_cast<uint64_t>(v);
    return r;
}

int digitsU128(u128 v) {
    if (v == 0) return 1;
    const int hi = static_cast<uint64_t>(v >> 64)
                       ? 64 - __builtin_clzll(static_cast<uint64_t>(v >> 64)) + 64
                       : 64 - __builtin_clzll(static_cast<uint64_t>(v));
    int d = ((hi - 1) * 1233 >> 12) + 1;  // floor(log10(2^(hi-1))) + 1
    if (d < 39 && v >= kPow10u128[d]) ++d;
    return d;
}

// Number of decimal digits of a non-negative integer (1 for zero).
int64_t numDigits(const Int& c) {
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
        uint64_t v64 = static_cast<uint64_t>(v), u64 = static_cast<uint64_t>(unit);
        q = v64 / u64;
        rem = v64 % u64;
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

// Rounds (c, e) to at most `prec` digits.
void roundTo(Int& c, int64_t& e, bool negative, int prec, Rounding r) {
    u128 v;
    if (asU128(c, v)) {
        const int nd = digitsU128(v);
        if (nd <= prec) return;
        const int64_t drop = nd - prec;
        u128 q = dropDigitsU128(v, drop, negative, r);
        e += drop;
        if (q == kPow10u128[prec]) {
            q = kPow10u128[prec - 1];
            e += 1;
        }
        c = fromU128(q);
        return;
    }
    int64_t nd = numDigits(c);
    if (nd <= prec) return;
    int64_t drop = nd - prec;
    c = dropDigits(c, drop, negative, r);
    e += drop;
    if (c == pow10(prec)) {
        c = pow10(prec - 1);
        e += 1;
    }
}

// Both coefficients at the smaller exponent, when that fits in 128 bits.
bool alignU128(const Int& ca, int64_t ea, const Int& cb, int64_t eb, u128& a, u128& b) {
    if (!asU128(ca, a) || !asU128(cb, b)) return false;
    u128& hi = ea >= eb ? a : b;
    const int64_t shift = ea >= eb ? ea - eb : eb - ea;
    if (shift > 38 || hi > kU128Max / kPow10u128[shift]) return false;
    hi *= kPow10u128[shift];
    return true;
}

bool isDigit(char ch) {
    return ch >= '0' && ch <= '9';
}

bool parseText(std::string_view s, Int& coef, int64_t& exp, bool& neg, bool& nan) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    neg = false;
    nan = false;
    exp = 0;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return false;
    if (!isDigit(s[0]) && s[0] != '.') {
        auto lower = [](std::string_view t) {
            std::string out(t);
            for (char& ch : out)
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            return out;
        };
        std::string w = lower(s);
        size_t k = w.rfind("nan", 0) == 0 ? 3 : (w.rfind("snan", 0) == 0 ? 4 : 0);
        bool ok = false;
        if (k) {
            ok = true;
            for (size_t i = k; i < w.size(); ++i) ok = ok && isDigit(w[i]);
        } else {
            ok = w == "inf" || w == "infinity";  // no infinity here: kept as NaN
        }
        if (!ok) return false;
        nan = true;
        neg = false;
        coef = 0;
        return true;
    }
    std::string digits;
    digits.reserve(s.size());
    size_t i = 0;
    int64_t fracDigits = 0;
    bool seenPoint = false, any = false;
    for (; i < s.size(); ++i) {
        char ch = s[i];
        if (isDigit(ch)) {
            any = true;
            if (!(digits.empty() && ch == '0')) digits.push_back(ch);
            if (seenPoint) ++fracDigits;
        } else if (ch == '.' && !seenPoint) {
            seenPoint = true;
        } else {
            break;
        }
    }
    if (!any) return false;
    if (i < s.size()) {
        if (s[i] != 'e' && s[i] != 'E') return false;
        ++i;
        bool eneg = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) eneg = s[i++] == '-';
        if (i >= s.size()) return false;
        int64_t ev = 0;
        for (; i < s.size(); ++i) {
            if (!isDigit(s[i])) return false;
            if (ev > 1'000'000'000'000'000LL) return false;  // absurd exponent
            ev = ev * 10 + (s[i] - '0');
        }
        exp = eneg ? -ev : ev;
    }
    exp -= fracDigits;
    if (digits.empty()) {
        coef = 0;
    } else if (digits.size() <= 19) {
        uint64_t v = 0;
        for (char ch : digits) v = v * 10 + static_cast<uint64_t>(ch - '0');
        coef = v;
    } else {
        coef = Int(digits);
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

Decimal::Decimal() = default;
Decimal::Decimal(int v) : Decimal(static_cast<long long>(v)) {}
Decimal::Decimal(long v) : Decimal(static_cast<long long>(v)) {}
Decimal::Decimal(long long v) : negative_(v < 0) {
    coefficient_ = v < 0 ? static_cast<unsigned long long>(0) - static_cast<unsigned long long>(v)
                         : static_cast<unsigned long long>(v);
}
Decimal::Decimal(unsigned long v) : coefficient_(static_cast<unsigned long long>(v)) {}
Decimal::Decimal(unsigned long long v) : coefficient_(v) {}

Decimal::Decimal(std::string_view text) {
    if (!parseText(text, coefficient_, exponent_, negative_, nan_))
        throw DecimalError("invalid decimal number: '" + std::string(text) + "'");
}

Decimal::Decimal(Coefficient coefficient, int64_t exponent, bool negative)
    : coefficient_(std::move(coefficient)), exponent_(exponent), negative_(negative) {
    if (coefficient_ < 0) {
        coefficient_ = -coefficient_;
        negative_ = !negative_;
    }
}

bool Decimal::tryParse(std::string_view text, Decimal& out) {
    Decimal d;
    if (!parseText(text, d.coefficient_, d.exponent_, d.negative_, d.nan_)) return false;
    out = std::move(d);
    return true;
}

Decimal Decimal::nan() {
    Decimal d;
    d.nan_ = true;
    return d;
}

Decimal Decimal::fromDouble(double v) {
    if (!std::isfinite(v)) return nan();
    Decimal d;
    d.negative_ = std::signbit(v);
    v = std::fabs(v);
    if (v == 0) return d;
    int e2 = 0;
    double m = std::frexp(v, &e2);  // v = m * 2^e2, m in [0.5, 1)
    uint64_t mant = static_cast<uint64_t>(std::ldexp(m, 53));
    e2 -= 53;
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
    std::from_chars(sci.data() + epos + (sci[epos + 1] == '+' ? 2 : 1), sci.data() + sci.size(),
                    e10);
    int64_t exp = e10 - static_cast<int64_t>(digits.size()) + 1;
    // A float's repr is fixed-point from 1e-4 up to 1e16, always with a digit
    // after the point: 2.0 keeps a zero digit.
    if (v != 0 && e10 >= -4 && e10 < 16 && exp >= 0) {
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
    if (-exponent_ >= numDigits(coefficient_)) return false;
    return Int(coefficient_ % pow10(-exponent_)).is_zero();
}

int Decimal::sign() const {
    if (nan_ || coefficient_.is_zero()) return 0;
    return negative_ ? -1 : 1;
}

int64_t Decimal::adjusted() const {
    if (nan_) return 0;
    return exponent_ + numDigits(coefficient_) - 1;
}

// ---------------------------------------------------------------------------
// Rounding and exponents

Decimal Decimal::plus() const {
    if (nan_) return *this;
    Decimal r = *this;
    if (r.isZero() && decimalContext().rounding != Rounding::Floor) r.negative_ = false;
    roundTo(r.coefficient_, r.exponent_, r.negative_, contextPrecision(),
            decimalContext().rounding);
    return r;
}

Decimal Decimal::rescale(int64_t exp, Rounding rounding) const {
    if (nan_) return *this;
    Decimal r;
    r.negative_ = negative_;
    r.exponent_ = exp;
    if (coefficient_.is_zero()) return r;
    if (exponent_ >= exp) {
        r.coefficient_ = coefficient_ * pow10(exponent_ - exp);
        return r;
    }
    int64_t keep = numDigits(coefficient_) + exponent_ - exp;
    if (keep < 0) {
        // Far below the last kept digit: only its sign and nonzero-ness matter.
        r.coefficient_ = roundsAway(Int(0), Int(1), 2, negative_, rounding) ? 1 : 0;
        return r;
    }
    r.coefficient_ = dropDigits(coefficient_, exp - exponent_, negative_, rounding);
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
    if (nan_ || exp.nan_) return nan();
    const int prec = contextPrecision();
    if (coefficient_.is_zero()) {
        Decimal r;
        r.negative_ = negative_;
        r.exponent_ = exp.exponent_;
        return r;
    }
    if (adjusted() - exp.exponent_ + 1 > prec)
        throw DecimalError("quantize result has too many digits for current context");
    Decimal r = rescale(exp.exponent_, rounding);
    if (numDigits(r.coefficient_) > prec)
        throw DecimalError("quantize result has too many digits for current context");
    return r;
}

Decimal Decimal::normalize() const {
    if (nan_) return *this;
    Decimal r = *this;
    roundTo(r.coefficient_, r.exponent_, r.negative_, contextPrecision(),
            decimalContext().rounding);
    if (r.coefficient_.is_zero()) {
        r.exponent_ = 0;
        return r;
    }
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
    if (nan_ || exponent_ >= 0) return *this;
    return rescale(0, rounding);
}

// ---------------------------------------------------------------------------
// Arithmetic

Decimal Decimal::operator-() const {
    if (nan_) return *this;
    Decimal r = *this;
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
    if (nan_ || o.nan_) return nan();
    const DecimalContext& ctx = decimalContext();
    const int prec = std::max(1, ctx.precision);
    int64_t exp = std::min(exponent_, o.exponent_);
    bool negZero = ctx.rounding == Rounding::Floor && negative_ != o.negative_;
    if (coefficient_.is_zero() && o.coefficient_.is_zero()) {
        Decimal r;
        r.exponent_ = exp;
        r.negative_ = negZero || (negative_ && o.negative_);
        return r;
    }
    if (coefficient_.is_zero() || o.coefficient_.is_zero()) {
        const Decimal& nz = coefficient_.is_zero() ? o : *this;
        exp = std::max(exp, nz.exponent_ - prec - 1);
        Decimal r = nz.rescale(exp, ctx.rounding);
        roundTo(r.coefficient_, r.exponent_, r.negative_, prec, ctx.rounding);
        return r;
    }
    // Fast path: both coefficients and the aligned sum fit in 64 bits.
    const Decimal* hi = this;  // larger exponent
    const Decimal* lo = &o;
    if (hi->exponent_ < lo->exponent_) std::swap(hi, lo);
    int64_t shift = hi->exponent_ - lo->exponent_;
    Decimal r;
    if (fitsU64(hi->coefficient_) && fitsU64(lo->coefficient_) && shift < 19) {
        unsigned __int128 a =
            static_cast<unsigned __int128>(static_cast<uint64_t>(hi->coefficient_)) *
            kPow10u64[shift];
        unsigned __int128 b = static_cast<uint64_t>(lo->coefficient_);
        if (hi->negative_ == lo->negative_) {
            unsigned __int128 s = a + b;
            r.negative_ = hi->negative_;
            if (s >> 64) {
                r.coefficient_ = Int(static_cast<uint64_t>(s >> 64));
                r.coefficient_ <<= 64;
                r.coefficient_ += static_cast<uint64_t>(s);
            } else {
                r.coefficient_ = static_cast<uint64_t>(s);
            }
        } else {
            bool hiBigger = a >= b;
            unsigned __int128 s = hiBigger ? a - b : b - a;
            r.negative_ = hiBigger ? hi->negative_ : lo->negative_;
            if (s >> 64) {
                r.coefficient_ = Int(static_cast<uint64_t>(s >> 64));
                r.coefficient_ <<= 64;
                r.coefficient_ += static_cast<uint64_t>(s);
            } else {
                r.coefficient_ = static_cast<uint64_t>(s);
            }
        }
        r.exponent_ = lo->exponent_;
    } else {
        // A far smaller operand only matters as a sticky digit below the
        // rounding point; this keeps the shift bounded.
        Int loCoef = lo->coefficient_;
        int64_t loExp = lo->exponent_;
        int64_t hiLen = numDigits(hi->coefficient_);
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
    }
    if (r.coefficient_.is_zero()) r.negative_ = negZero;
    roundTo(r.coefficient_, r.exponent_, r.negative_, prec, ctx.rounding);
    return r;
}

Decimal Decimal::operator-(const Decimal& o) const {
    if (nan_ || o.nan_) return nan();
    Decimal neg = o;
    neg.negative_ = !o.negative_;
    return *this + neg;
}

Decimal Decimal::operator*(const Decimal& o) const {
    if (nan_ || o.nan_) return nan();
    Decimal r;
    r.negative_ = negative_ != o.negative_;
    r.exponent_ = exponent_ + o.exponent_;
    if (fitsU64(coefficient_) && fitsU64(o.coefficient_)) {
        unsigned __int128 p = static_cast<unsigned __int128>(static_cast<uint64_t>(coefficient_)) *
                              static_cast<uint64_t>(o.coefficient_);
        if (p >> 64) {
            r.coefficient_ = Int(static_cast<uint64_t>(p >> 64));
            r.coefficient_ <<= 64;
            r.coefficient_ += static_cast<uint64_t>(p);
        } else {
            r.coefficient_ = static_cast<uint64_t>(p);
        }
    } else {
        r.coefficient_ = coefficient_ * o.coefficient_;
    }
    roundTo(r.coefficient_, r.exponent_, r.negative_, contextPrecision(),
            decimalContext().rounding);
    return r;
}

Decimal Decimal::operator/(const Decimal& o) const {
    if (nan_ || o.nan_) return nan();
    if (o.coefficient_.is_zero())
        throw DecimalError(coefficient_.is_zero() ? "division undefined (0 / 0)"
                                                  : "division by zero");
    const int prec = contextPrecision();
    Decimal r;
    r.negative_ = negative_ != o.negative_;
    if (coefficient_.is_zero()) {
        r.exponent_ = exponent_ - o.exponent_;
        return r;
    }
    int64_t shift = numDigits(o.coefficient_) - numDigits(coefficient_) + prec + 1;
    int64_t exp = exponent_ - o.exponent_ - shift;
    const int64_t ideal = exponent_ - o.exponent_;
    u128 a;
    if (shift >= 0 && shift <= 38 && fitsU64(o.coefficient_) && asU128(coefficient_, a) &&
        a <= kU128Max / kPow10u128[shift]) {
        const u128 num = a * kPow10u128[shift];
        const uint64_t den = static_cast<uint64_t>(o.coefficient_);
        u128 q = num / den;
        if (num % den != 0) {
            if (q % 5 == 0) ++q;
        } else {
            while (exp < ideal && (q >> 64) != 0 && q % 10 == 0) {
                q /= 10;
                ++exp;
            }
            uint64_t q64 = static_cast<uint64_t>(q);
            if ((q >> 64) == 0) {
                while (exp < ideal && q64 % 10 == 0) {
                    q64 /= 10;
                    ++exp;
                }
                q = q64;
            }
        }
        r.coefficient_ = fromU128(q);
        r.exponent_ = exp;
        roundTo(r.coefficient_, r.exponent_, r.negative_, prec, decimalContext().rounding);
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

namespace {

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

}  // namespace

Decimal Decimal::divideInteger(const Decimal& o) const {
    if (nan_ || o.nan_) return nan();
    if (o.coefficient_.is_zero())
        throw DecimalError(coefficient_.is_zero() ? "division undefined (0 // 0)"
                                                  : "division by zero");
    bool neg = negative_ != o.negative_;
    if (coefficient_.is_zero() || adjusted() - o.adjusted() <= -2) return Decimal(Int(0), 0, neg);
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
        r = rescale(ideal, decimalContext().rounding);
    } else {
        if (adjusted() - o.adjusted() > prec) throw DecimalError("quotient too large in remainder");
        Int a, b, q, rem;
        alignCoefficients(*this, o, a, b);
        mp::divide_qr(a, b, q, rem);
        if (q >= pow10(prec)) throw DecimalError("quotient too large in remainder");
        r = Decimal(std::move(rem), ideal, negative_);
    }
    roundTo(r.coefficient_, r.exponent_, r.negative_, prec, decimalContext().rounding);
    return r;
}

Decimal Decimal::remainderNear(const Decimal& o) const {
    if (nan_ || o.nan_) return nan();
    if (o.coefficient_.is_zero()) throw DecimalError("invalid operation: remainder-near by zero");
    const int prec = contextPrecision();
    const int64_t ideal = std::min(exponent_, o.exponent_);
    Decimal r;
    if (coefficient_.is_zero()) {
        r = Decimal(Int(0), ideal, negative_);
        return r;
    }
    int64_t expdiff = adjusted() - o.adjusted();
    if (expdiff >= prec + 1) throw DecimalError("quotient too large in remainder-near");
    if (expdiff <= -2) {
        r = rescale(ideal, decimalContext().rounding);
    } else if (u128 ua, ub;
               alignU128(coefficient_, exponent_, o.coefficient_, o.exponent_, ua, ub) &&
               (ub >> 126) == 0) {
        u128 q = ua / ub, rem = ua % ub;
        bool neg = negative_;
        if (rem * 2 + (q & 1) > ub) {
            rem = ub - rem;
            neg = !neg;
            ++q;
        }
        if (prec <= 38 && q >= kPow10u128[prec])
            throw DecimalError("quotient too large in remainder-near");
        r = Decimal(fromU128(rem), ideal, neg);
    } else {
        Int a, b, q, rem;
        alignCoefficients(*this, o, a, b);
        mp::divide_qr(a, b, q, rem);
        // Keep |remainder| <= |divisor| / 2, the quotient even on a tie.
        Int twice = rem * 2;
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

// ---------------------------------------------------------------------------
// Comparison

namespace {

int compareMagnitude(const Decimal& a, const Decimal& b) {
    int64_t aa = a.adjusted(), ba = b.adjusted();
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
    if (az && bz) return 0;
    if (az) return b.isNegative() ? 1 : -1;
    if (bz) return a.isNegative() ? -1 : 1;
    if (a.isNegative() != b.isNegative()) return a.isNegative() ? -1 : 1;
    int m = compareMagnitude(a, b);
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

bool Decimal::sameRepresentation(const Decimal& o) const {
    if (nan_ || o.nan_) return nan_ == o.nan_;
    return negative_ == o.negative_ && exponent_ == o.exponent_ && coefficient_ == o.coefficient_;
}

size_t Decimal::hash() const {
    if (nan_) return 0x7ff8;
    if (coefficient_.is_zero()) return 0;
    // Strip trailing zeros exactly so that 1.0 and 1.00 hash alike.
    Int c = coefficient_;
    int64_t e = exponent_;
    Int q, rem;
    while (true) {
        mp::divide_qr(c, Int(10), q, rem);
        if (!rem.is_zero()) break;
        c = std::move(q);
        ++e;
    }
    size_t h = std::hash<int64_t>()(e) ^ (negative_ ? 0x9e3779b97f4a7c15ull : 0);
    for (auto limb = c.backend().limbs(), end = limb + c.backend().size(); limb != end; ++limb)
        h = h * 1099511628211ull ^ static_cast<size_t>(*limb);
    return h;
}

// ---------------------------------------------------------------------------
// Conversions

std::string Decimal::toString() const {
    if (nan_) return "NaN";
    std::string digits = fitsU64(coefficient_) ? std::to_string(static_cast<uint64_t>(coefficient_))
                                               : coefficient_.str();
    const int64_t n = static_cast<int64_t>(digits.size());
    const int64_t leftdigits = exponent_ + n;
    int64_t dotplace = (exponent_ <= 0 && leftdigits > -6) ? leftdigits : 1;
    std::string out;
    out.reserve(static_cast<size_t>(n) + 16);
    if (negative_) out.push_back('-');
    if (dotplace <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-dotplace), '0');
        out += digits;
    } else if (dotplace >= n) {
        out += digits;
        out.append(static_cast<size_t>(dotplace - n), '0');
    } else {
        out.append(digits, 0, static_cast<size_t>(dotplace));
        out.push_back('.');
        out.append(digits, static_cast<size_t>(dotplace));
    }
    if (leftdigits != dotplace) {
        int64_t e = leftdigits - dotplace;
        out.push_back('E');
        out.push_back(e < 0 ? '-' : '+');
        out += std::to_string(e < 0 ? -e : e);
    }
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
    std::string s = toString();
    return std::strtod(s.c_str(), nullptr);
}

int64_t Decimal::toInt64() const {
    if (nan_) throw DecimalError("cannot convert NaN to an integer");
    Int v;
    if (exponent_ >= 0) {
        if (!coefficient_.is_zero() && adjusted() > 19) throw DecimalError("decimal out of range");
        v = coefficient_ * pow10(exponent_);
    } else {
        if (-exponent_ >= numDigits(coefficient_))
            v = 0;
        else
            v = coefficient_ / pow10(-exponent_);
    }
    if (negative_) v = -v;
    if (v > std::numeric_limits<int64_t>::max() || v < std::numeric_limits<int64_t>::min())
        throw DecimalError("decimal out of range");
    return static_cast<int64_t>(v);
}

std::ostream& operator<<(std::ostream& os, const Decimal& d) {
    return os << d.toString();
}

}  // namespace kx::util
