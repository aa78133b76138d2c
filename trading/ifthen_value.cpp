/*
 * Computes with and compares dynamically typed values, and turns them into text. The four
 * arithmetic functions share arith, where the order of the checks settles the kind of the result:
 * two doubles first, then two texts under plus, then decimals, then integers, with doubles for
 * what remains. Equality has two grades: sameValue wants the same kind, while equalForCondition
 * lets numbers of different kinds meet within a tolerance. The order function ranks numbers across
 * kinds with no tolerance. No state is kept between calls.
 */
#include "trading/ifthen_value.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "trading/ifthen_errors.hpp"

namespace kx::trading {

namespace {

// The names follow the order of the alternatives in Value, because index() picks one directly; a
// kind added to Value needs its name at the same place here.
const char* kindName(const Value& v) {
    static constexpr const char* names[] = {"NoneType", "bool", "int", "float",
                                            "Decimal",  "str",  "dict"};
    return names[v.index()];
}

[[noreturn]] void unsupported(const char* op, const Value& a, const Value& b) {
    throw IfThenTypeError(fmt::format("unsupported operand type(s) for {}: '{}' and '{}'", op,
                                      kindName(a), kindName(b)));
}

bool isIntLike(const Value& v) {
    return std::holds_alternative<int64_t>(v) || std::holds_alternative<bool>(v);
}

// Needs a value that passed isIntLike; for another kind std::get throws std::bad_variant_access.
// True counts as 1, so True + True gives the integer 2.
int64_t intOf(const Value& v) {
    if (auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
    return std::get<int64_t>(v);
}

// Callers rule out doubles first, since a double would reach intOf and throw there.
util::Decimal decimalOf(const Value& v) {
    if (auto* d = std::get_if<SharedDecimal>(&v)) return **d;
    return util::Decimal(static_cast<long long>(intOf(v)));
}

enum class Op { Add, Sub, Mul, Div };

Value arith(Op op, const Value& a, const Value& b) {
    // Two doubles, the usual case of live prices, skip the kind checks.
    if (auto* x = std::get_if<double>(&a)) {
        if (auto* y = std::get_if<double>(&b)) {
            switch (op) {
                case Op::Add:
                    return *x + *y;
                case Op::Sub:
                    return *x - *y;
                case Op::Mul:
                    return *x * *y;
                case Op::Div:
                    // IEEE division would give an infinity or NaN here. Negative zero also equals
                    // 0.0 and throws.
                    if (*y == 0.0) throw IfThenDivisionError("division by zero");
                    return *x / *y;
            }
        }
    }
    // Indexed by Op, so the signs must stay in the order of the enum.
    static constexpr const char* signs[] = {"+", "-", "*", "/"};
    const char* sign = signs[static_cast<int>(op)];
    if (op == Op::Add && std::holds_alternative<std::string>(a) &&
        std::holds_alternative<std::string>(b))
        return std::get<std::string>(a) + std::get<std::string>(b);
    // From here on both sides are numbers, which the conversions below rely on.
    if (!isNumber(a) || !isNumber(b)) unsupported(sign, a, b);
    bool decA = std::holds_alternative<SharedDecimal>(a);
    bool decB = std::holds_alternative<SharedDecimal>(b);
    bool dblA = std::holds_alternative<double>(a), dblB = std::holds_alternative<double>(b);
    // A decimal and a double do not mix in arithmetic, though order and equalForCondition do
    // compare them. An integer or a boolean joins either one.
    if ((decA && dblB) || (dblA && decB)) unsupported(sign, a, b);
    if (decA || decB) {
        util::Decimal x = decimalOf(a), y = decimalOf(b);
        switch (op) {
            case Op::Add:
                return x + y;
            case Op::Sub:
                return x - y;
            case Op::Mul:
                return x * y;
            case Op::Div:
                if (y.isZero()) throw IfThenDivisionError("decimal division by zero");
                return x / y;
        }
    }
    // Division is left out so that 7 / 2 gives 3.5 and not 3. On overflow the operation is redone
    // in doubles below: 9223372036854775807 + 1 becomes 9.223372036854776e+18.
    if (isIntLike(a) && isIntLike(b) && op != Op::Div) {
        int64_t x = intOf(a), y = intOf(b), r = 0;
        bool overflow = op == Op::Add   ? __builtin_add_overflow(x, y, &r)
                        : op == Op::Sub ? __builtin_sub_overflow(x, y, &r)
                                        : __builtin_mul_overflow(x, y, &r);
        if (!overflow) return r;
    }
    double x = toDouble(a), y = toDouble(b);
    switch (op) {
        case Op::Add:
            return x + y;
        case Op::Sub:
            return x - y;
        case Op::Mul:
            return x * y;
        case Op::Div:
            if (y == 0.0) throw IfThenDivisionError("division by zero");
            return x / y;
    }
    return {};
}

}  // namespace

bool isNumber(const Value& v) {
    return isIntLike(v) || std::holds_alternative<double>(v) ||
           std::holds_alternative<SharedDecimal>(v);
}

bool holds(const Value& v) {
    struct {
        bool operator()(std::monostate) const { return false; }
        bool operator()(bool b) const { return b; }
        bool operator()(int64_t i) const { return i != 0; }
        bool operator()(double d) const { return d != 0.0; }
        // NaN is asked for first, so its answer does not depend on what isZero says of it.
        bool operator()(const SharedDecimal& d) const { return d->isNaN() || !d->isZero(); }
        bool operator()(const std::string& s) const { return !s.empty(); }
        bool operator()(const PercentLiteral&) const { return true; }
    } visitor;
    // Each alternative of Value needs an overload in this visitor and in the one of valueText.
    return std::visit(visitor, v);
}

// Integers beyond 2^53 may be rounded here, which is why order takes another way for them.
double toDouble(const Value& v) {
    if (auto* d = std::get_if<double>(&v)) return *d;
    if (auto* d = std::get_if<SharedDecimal>(&v)) return (*d)->toDouble();
    if (isIntLike(v)) return static_cast<double>(intOf(v));
    throw IfThenTypeError(fmt::format("must be real number, not {}", kindName(v)));
}

// Takes the shortest digits and the exponent apart, then lays them out again: plain notation for
// exponents from -4 to 15, scientific for the others. 1234.5 gives the digits 12345 and the
// exponent 3, so the point goes after the fourth digit.
std::string doubleText(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    // Zero leaves here because the test d < 0 further down misses the sign of negative zero.
    if (d == 0.0) return std::signbit(d) ? "-0.0" : "0.0";
    // The shortest digits that read back as d, "d[.ddd]e[+-]xx".
    char sci[32];
    const char* end =
        std::to_chars(sci, sci + sizeof sci, std::fabs(d), std::chars_format::scientific).ptr;
    const char* e = std::find(static_cast<const char*>(sci), end, 'e');
    char digits[24];
    size_t n = 0;
    for (const char* at = sci; at < e; ++at)
        if (*at != '.') digits[n++] = *at;
    while (n > 1 && digits[n - 1] == '0') --n;
    int adj = 0;  // the exponent of the first digit
    // std::from_chars accepts a minus but no plus, so a plus is stepped over.
    std::from_chars(e + (e[1] == '+' ? 2 : 1), end, adj);
    const std::string_view ds(digits, n);

    std::string out;
    out.reserve(n + 24);
    if (d < 0) out += '-';
    if (adj >= -4 && adj < 16) {
        if (adj < 0) {
            // 0.00123 has the digits 123 and the exponent -3, so two zeros go between the point
            // and the digits.
            out.append("0.").append(static_cast<size_t>(-adj - 1), '0').append(ds);
        } else if (const auto whole = static_cast<size_t>(adj + 1); n <= whole) {
            // 200 has the digit 2 and the exponent 2, so whole is 3: two zeros fill it up, and
            // ".0" marks it as a double.
            out.append(ds).append(whole - n, '0').append(".0");
        } else {
            out.append(ds.substr(0, whole)).append(".").append(ds.substr(whole));
        }
        return out;
    }
    out += ds[0];
    if (n > 1) out.append(".").append(ds.substr(1));
    fmt::format_to(std::back_inserter(out), "e{}{:02d}", adj < 0 ? '-' : '+', adj < 0 ? -adj : adj);
    return out;
}

std::string valueText(const Value& v) {
    struct {
        std::string operator()(std::monostate) const { return "None"; }
        std::string operator()(bool b) const { return b ? "True" : "False"; }
        std::string operator()(int64_t i) const { return std::to_string(i); }
        std::string operator()(double d) const { return doubleText(d); }
        std::string operator()(const SharedDecimal& d) const { return d->toString(); }
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(const PercentLiteral& p) const {
            return "{'percent': " + doubleText(p.percent) + "}";
        }
    } visitor;
    return std::visit(visitor, v);
}

// Nothing is converted: the integer 1 and the double 1.0 differ. Two NaN doubles count as the
// same, unlike under ==.
bool sameValue(const Value& a, const Value& b) {
    if (a.index() != b.index()) return false;
    if (auto* d = std::get_if<double>(&a)) {
        double e = std::get<double>(b);
        return *d == e || (std::isnan(*d) && std::isnan(e));
    }
    if (auto* d = std::get_if<SharedDecimal>(&a))
        return (*d)->sameRepresentation(*std::get<SharedDecimal>(b));
    return a == b;
}

Value add(const Value& a, const Value& b) {
    return arith(Op::Add, a, b);
}
Value subtract(const Value& a, const Value& b) {
    return arith(Op::Sub, a, b);
}
Value multiply(const Value& a, const Value& b) {
    return arith(Op::Mul, a, b);
}
Value divide(const Value& a, const Value& b) {
    return arith(Op::Div, a, b);
}

std::partial_ordering order(const Value& a, const Value& b) {
    if (auto* x = std::get_if<double>(&a)) {
        if (auto* y = std::get_if<double>(&b)) return *x <=> *y;
    }
    if (auto* x = std::get_if<std::string>(&a)) {
        // std::string compares bytes as unsigned values, which for UTF-8 is the order of the code
        // points.
        if (auto* y = std::get_if<std::string>(&b)) return x->compare(*y) <=> 0;
    } else if (isNumber(a) && isNumber(b)) {
        if (isIntLike(a) && isIntLike(b)) return intOf(a) <=> intOf(b);
        bool dbl = std::holds_alternative<double>(a) || std::holds_alternative<double>(b);
        if (!dbl) return decimalOf(a) <=> decimalOf(b);
        double x = toDouble(a), y = toDouble(b);
        if (std::isnan(x) || std::isnan(y)) return std::partial_ordering::unordered;
        if (std::holds_alternative<double>(a) && std::holds_alternative<double>(b)) return x <=> y;
        // Exact against the other kind: the double's own binary value.
        auto exact = [](const Value& v) {
            // The double 0.1 is slightly more than one tenth in binary, so it ranks above the
            // decimal 0.1, while equalForCondition takes the two as equal.
            if (auto* d = std::get_if<double>(&v)) return util::Decimal::fromDouble(*d);
            return decimalOf(v);
        };
        // Infinities are settled as doubles, before one would have to become a decimal.
        if (std::isinf(x) || std::isinf(y)) return x <=> y;
        // A double against an integer within 2^53, which converts exactly.
        constexpr int64_t kExactInDouble = int64_t{1} << 53;
        if (isIntLike(a) || isIntLike(b)) {
            int64_t i = intOf(isIntLike(a) ? a : b);
            // Beyond 2^53 the integer could round: 9007199254740993 would turn into
            // 9007199254740992.0 and look equal to it, so such pairs go on to the exact
            // comparison.
            if (i >= -kExactInDouble && i <= kExactInDouble) return x <=> y;
        }
        return exact(a) <=> exact(b);
    }
    throw IfThenTypeError(fmt::format("'<' not supported between instances of '{}' and '{}'",
                                      kindName(a), kindName(b)));
}

bool close(double a, double b) {
    // Equal infinities must pass here, because the next line refuses pairs with an infinity.
    if (a == b) return true;
    if (std::isinf(a) || std::isinf(b) || std::isnan(a) || std::isnan(b)) return false;
    // The tolerance grows with the larger side: 1000000 and 1000001 are close, as 1 is within
    // 1.000001, but 0 and 1e-09 are not.
    return std::fabs(a - b) <= 1e-06 * std::max(std::fabs(a), std::fabs(b));
}

bool equalForCondition(const Value& l, const Value& r) {
    if (isNumber(l) && isNumber(r)) return close(toDouble(l), toDouble(r));
    // Pairs of numbers are settled above, so a boolean on the right now faces a non-number and
    // gives false. None equals only none.
    if (std::holds_alternative<bool>(r) || isNone(r)) return sameValue(l, r);
    if (auto* x = std::get_if<std::string>(&l)) {
        auto* y = std::get_if<std::string>(&r);
        return y && *x == *y;
    }
    return sameValue(l, r);
}

}  // namespace kx::trading
