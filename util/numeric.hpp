#pragma once
// Price helpers: rounding onto a multiple of a price increment in decimal
// arithmetic, and price texts with two decimals for round figures and up to
// four for finer ones.
//
// Binary floating-point and integer arguments are first read as the Decimal
// of their shortest text (0.1 is exactly 0.1; the double 2.0 is "2.0").
// Arithmetic runs in the thread's decimal context (10 digits, half-even), so
// roundnear throws DecimalError for a zero increment or a result needing more
// digits than that.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>

#include "util/decimal.hpp"
#include "util/error.hpp"

namespace kx::util {

enum class ROUND { UP = 1, DOWN = 2, NEAR = 3 };

// An infinite value given to a formatting function.
class NumericError : public Error {
  public:
    using Error::Error;
};

// The decimal view of a number: a Decimal as it is, a double or an integer
// through its shortest text.
struct DecimalView {
    DecimalView(const Decimal& d) : value(d) {}
    DecimalView(double v);
    template <std::integral T>
    requires(!std::same_as<T, bool>) DecimalView(T v) : value(static_cast<long long>(v)) {}
    Decimal value;
};

// `price` moved onto a multiple of `increment`: the nearest (ties to the even
// multiple), the next one up, or the next one down, with exactly `decimals`
// places; a price already on the grid comes back unchanged. Other directions
// act as NEAR.
Decimal roundnear(DecimalView increment, DecimalView price, ROUND direction = ROUND::NEAR,
                  int decimals = 2);
Decimal roundnear5(DecimalView price, ROUND direction);
Decimal roundnear10(DecimalView price, ROUND direction);

// "120.00", "1,234.5679", "0.0123", "1e-05": two decimals when the value has
// at most two, else up to `decimals` without trailing zeros. A NaN comes back
// as its plain text ("nan" for a double, "NaN" for a Decimal).
std::string fmtPrice(double x, int decimals = 4);
std::string fmtPrice(const Decimal& x, int decimals = 4);
template <std::integral T>
requires(!std::same_as<T, bool>) std::string fmtPrice(T x, int decimals = 4) {
    return fmtPrice(Decimal(static_cast<long long>(x)), decimals);
}

// fmtPrice rounded to `decimals`, right-aligned in at least `padding`
// characters; blanks for zero or an empty value, "0.00"/"-0.00" for values
// below 0.005 in size.
std::string fmtPricePad(std::optional<double> n, int padding = 10, int decimals = 4);
inline std::string fmtPricePad(double n, int padding = 10, int decimals = 4) {
    return fmtPricePad(std::optional<double>(n), padding, decimals);
}
std::string fmtPricePad(const Decimal& n, int padding = 10, int decimals = 4);
// An integer is already rounded to any number of decimals: 120 gives "120.00".
std::string fmtPricePadInteger(long long n, int padding = 10, int decimals = 4);
template <std::integral T>
requires(!std::same_as<T, bool>) std::string fmtPricePad(T n, int padding = 10, int decimals = 4) {
    return fmtPricePadInteger(static_cast<long long>(n), padding, decimals);
}

}  // namespace kx::util
