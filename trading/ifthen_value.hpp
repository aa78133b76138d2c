#pragma once
// The dynamically typed values that predicates read, compute and compare:
// none, a boolean, an integer, a double, a decimal, a text, or the percent
// mapping of a percent literal.

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "util/decimal.hpp"

namespace kx::trading {

// The percent literal "5%" before the arithmetic turns it into a fraction.
struct PercentLiteral {
    double percent = 0.0;
    bool operator==(const PercentLiteral&) const = default;
};

// A decimal as a value holds it: out of line and shared by the copies, so that
// a value stays the size of a text. Never changes once made; a moved-from
// copy still reads it.
class SharedDecimal {
  public:
    SharedDecimal(util::Decimal d)  // implicit: a value is built from a decimal
        : d_(std::make_shared<const util::Decimal>(std::move(d))) {}
    SharedDecimal(const SharedDecimal&) = default;
    SharedDecimal& operator=(const SharedDecimal&) = default;

    const util::Decimal& operator*() const { return *d_; }
    const util::Decimal* operator->() const { return d_.get(); }
    bool operator==(const SharedDecimal& o) const { return *d_ == *o.d_; }

  private:
    std::shared_ptr<const util::Decimal> d_;
};

using Value =
    std::variant<std::monostate, bool, int64_t, double, SharedDecimal, std::string, PercentLiteral>;

inline bool isNone(const Value& v) {
    return std::holds_alternative<std::monostate>(v);
}
// `dst = src`, with plain stores where both hold the same scalar kind (the
// usual case of a node's current value on every check).
inline void assignValue(Value& dst, const Value& src) {
    if (dst.index() == src.index()) {
        if (auto* d = std::get_if<double>(&src)) {
            *std::get_if<double>(&dst) = *d;
            return;
        }
        if (auto* b = std::get_if<bool>(&src)) {
            *std::get_if<bool>(&dst) = *b;
            return;
        }
        if (auto* i = std::get_if<int64_t>(&src)) {
            *std::get_if<int64_t>(&dst) = *i;
            return;
        }
    }
    dst = src;
}
// A copy of `v`, built directly for the scalar kinds.
inline Value copyValue(const Value& v) {
    if (auto* d = std::get_if<double>(&v)) return Value(std::in_place_type<double>, *d);
    if (auto* b = std::get_if<bool>(&v)) return Value(std::in_place_type<bool>, *b);
    if (isNone(v)) return Value();
    return v;
}
// An integer, a double, a decimal or a boolean (as 1 or 0).
bool isNumber(const Value& v);
// Holds unless false, none, a numeric zero or an empty text (NaN holds).
bool holds(const Value& v);
// Text form: doubles in their shortest round-trip form ("200.0", "1e-05",
// "1e+16", "nan", "inf"), booleans "True"/"False", none "None".
std::string valueText(const Value& v);
std::string doubleText(double d);
// The value as a double; only for numbers.
double toDouble(const Value& v);
// Structural equality of two values (records compare fields with it).
bool sameValue(const Value& a, const Value& b);

// Arithmetic; throws IfThenTypeError for kinds that do not combine and
// IfThenDivisionError for a zero divisor. Integer results that overflow
// become doubles; division of integers is true division.
Value add(const Value& a, const Value& b);
Value subtract(const Value& a, const Value& b);
Value multiply(const Value& a, const Value& b);
Value divide(const Value& a, const Value& b);

// Ordering of two non-none values: numbers across kinds, texts by code
// point; unordered kinds throw IfThenTypeError. NaN answers unordered.
std::partial_ordering order(const Value& a, const Value& b);
// Within a relative tolerance of 1e-06 (no absolute tolerance).
bool close(double a, double b);
// The EQ test of a comparison.
bool equalForCondition(const Value& l, const Value& r);

}  // namespace kx::trading
