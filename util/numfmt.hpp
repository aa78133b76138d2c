#pragma once
// Number formatting with the format-spec mini-language of Python's format():
//   [[fill]align][sign][z][#][0][width][,|_][.precision][type]
// Types: f F e E g G n % for doubles and Decimals, plus d for integers
// (an integer with a float type is formatted as a double). Locale-free.
//
// Doubles follow float.__format__ (correctly rounded from the exact binary
// value; no type and no precision gives the repr text). Decimals follow
// Decimal.__format__: rounding uses the thread's decimal context rounding,
// "g" keeps the number's trailing zeros and writes exponents without
// leading zeros ("1e+5"); no type gives the scientific text ("1E+5").
//
//   formatNumber(1234.5, ",.2f") == "1,234.50"
//   formatNumber(0.1234, ".2%") == "12.34%"
//   formatNumber(Decimal("120.0000"), ",.20g") == "120.0000"
//
// A malformed spec, or a type the value does not take, throws FormatError.

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "util/decimal.hpp"
#include "util/error.hpp"

namespace kx::util {

class FormatError : public Error {
public:
    using Error::Error;
};

std::string formatNumber(double v, std::string_view spec);
std::string formatNumber(const Decimal& v, std::string_view spec);
std::string formatInteger(int64_t v, std::string_view spec);

template <std::integral T>
requires(!std::same_as<T, bool>) std::string formatNumber(T v, std::string_view spec) {
    return formatInteger(static_cast<int64_t>(v), spec);
}

// Appends formatNumber(v, ",.<digits>f") to `out` without a spec to read or a
// string to return.
void appendGroupedFixed(fmt::memory_buffer& out, double v, int digits);
void appendGroupedFixed(fmt::memory_buffer& out, const Decimal& v, int digits);

// The shortest text that reads back as `v`, as a float's repr writes it:
// "190.0", "0.0001", "1e+16", "1.5e-05", "nan", "inf", "-inf".
std::string reprDouble(double v);

}  // namespace kx::util
