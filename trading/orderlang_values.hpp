#pragma once
// Typed decimal values of the order language: a decimal number whose class
// says what it means (a price, a percentage, a share or cash quantity with its
// side), and Calculation, the unevaluated text of an in-line calculation.
//
// The family is a value type: TypedDecimal holds the number and its class,
// and the class names (DecimalPrice, DecimalLongShares, ...) build values of
// their class. Comparison and arithmetic are those of the number and ignore
// the class; arithmetic gives a plain decimal (no class), so code that keeps a
// meaning applies the class again: DecimalLongShares(q * pct).

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "util/decimal.hpp"

namespace kx::trading {

using util::Decimal;

enum class DecimalKind : uint8_t {
    Plain,  // a decimal number of no class of the family
    NamedDecimal,
    DecimalPrice,
    DecimalPercent,
    DecimalShares,
    DecimalCash,
    DecimalLong,
    DecimalShort,
    DecimalLongCash,
    DecimalLongShares,
    DecimalShortShares,
    DecimalShortCash,
};

const char* kindName(DecimalKind k);

class TypedDecimal {
  public:
    TypedDecimal() = default;  // plain 0
    TypedDecimal(const Decimal& v, DecimalKind kind = DecimalKind::Plain) : value_(v), kind_(kind) {}
    TypedDecimal(Decimal&& v, DecimalKind kind = DecimalKind::Plain) : value_(std::move(v)), kind_(kind) {}

    const Decimal& value() const { return value_; }
    DecimalKind kind() const { return kind_; }

    // Membership, with the bases of each class: a DecimalLongCash is a
    // DecimalLong, a DecimalCash and a NamedDecimal. A plain number is none.
    template <class T>
    bool is() const {
        return isA(kind_, T::kKind);
    }
    static bool isA(DecimalKind k, DecimalKind base);

    // The value as order-language text: "-250" for short shares, "$250",
    // "-$250"; the scientific text form otherwise.
    std::string nice() const;
    // "DecimalLongShares('100')" (engineering text); a plain number as "Decimal('100')".
    std::string repr() const;

    bool operator==(const TypedDecimal& o) const { return value_ == o.value_; }
    std::partial_ordering operator<=>(const TypedDecimal& o) const { return value_ <=> o.value_; }
    bool operator==(const Decimal& o) const { return value_ == o; }
    std::partial_ordering operator<=>(const Decimal& o) const { return value_ <=> o; }

  private:
    Decimal value_;
    DecimalKind kind_ = DecimalKind::Plain;
};

// Each class builds a value of its own kind from a decimal of any class or
// from text (exact; throws util::DecimalError on text that is no number).
#define KX_TYPED_DECIMAL(Name)                                                       \
    struct Name : TypedDecimal {                                                     \
        static constexpr DecimalKind kKind = DecimalKind::Name;                      \
        explicit Name(const Decimal& v) : TypedDecimal(v, kKind) {}                  \
        explicit Name(Decimal&& v) : TypedDecimal(std::move(v), kKind) {}            \
        explicit Name(const TypedDecimal& v) : TypedDecimal(v.value(), kKind) {}     \
        explicit Name(std::string_view text) : TypedDecimal(Decimal(text), kKind) {} \
    };
KX_TYPED_DECIMAL(NamedDecimal)
KX_TYPED_DECIMAL(DecimalPrice)
KX_TYPED_DECIMAL(DecimalPercent)
KX_TYPED_DECIMAL(DecimalShares)
KX_TYPED_DECIMAL(DecimalCash)
KX_TYPED_DECIMAL(DecimalLong)
KX_TYPED_DECIMAL(DecimalShort)
KX_TYPED_DECIMAL(DecimalLongCash)
KX_TYPED_DECIMAL(DecimalLongShares)
KX_TYPED_DECIMAL(DecimalShortShares)
KX_TYPED_DECIMAL(DecimalShortCash)
#undef KX_TYPED_DECIMAL

// A value of kind `kind` holding `v` (used to re-apply a value's class).
TypedDecimal withKind(const Decimal& v, DecimalKind kind);

// The text of a calculation the user wrote where a price belongs, e.g. "(+ live 1.25)".
struct Calculation {
    std::string text;
    bool operator==(const Calculation&) const = default;
};

// A quantity: one of DecimalLongShares, DecimalShortShares, DecimalLongCash, DecimalShortCash.
using OrderQty = TypedDecimal;

// What the price rule reads: a number (typed or plain) or a calculation.
using PriceValue = std::variant<TypedDecimal, Calculation>;

std::string repr(const PriceValue& v);

// The decimal 100 (coefficient 100, exponent 0).
const Decimal& D100();

// A decimal number from the text form of x: the shortest text of a double
// (0.1 is exactly one tenth), the digits of an integer, a text as written.
// Decimals of any class pass unchanged; an absent value stays absent.
TypedDecimal becomeDecimal(double x);
TypedDecimal becomeDecimal(long long x);
inline TypedDecimal becomeDecimal(int x) {
    return becomeDecimal(static_cast<long long>(x));
}
TypedDecimal becomeDecimal(std::string_view text);
inline TypedDecimal becomeDecimal(const TypedDecimal& x) {
    return x;
}
// A Calculation is read as its text, which fails with util::DecimalError.
TypedDecimal becomeDecimal(const PriceValue& x);
std::optional<TypedDecimal> becomeDecimal(const std::optional<PriceValue>& x);

// The shortest text that reads back as the same double.
std::string shortestText(double x);

// The to-engineering-string of the decimal arithmetic standard.
std::string engineeringString(const Decimal& d);

}  // namespace kx::trading
