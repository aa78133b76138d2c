/*
 * Rounds prices onto a grid of increments and turns them into text. A double enters as the Decimal
 * of its shortest text, and the exponent of that Decimal picks the layout: two fixed places when
 * it is within two of zero, otherwise a general format with a chosen digit count. The padded
 * functions round first and then share one last step that picks the layout and aligns the text.
 */
#include "util/numeric.hpp"

#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "util/numfmt.hpp"

namespace kx::util {
namespace {

Decimal shortestDecimal(double v) {
    if (std::isinf(v)) throw NumericError("Cannot format an infinite value");
    return Decimal(reprDouble(v));
}

Decimal places(int decimals) {
    return Decimal(Decimal::Coefficient(1), -decimals);
}

size_t digitCount(const Decimal& d) {
    return d.coefficient().str().size();
}

std::string rightAligned(const std::string& text, int width) {
    return fmt::format("{:>{}}", text, width);
}

// The shared steps: `view` gives the digits and exponent, `general` formats
// the value itself with a ",.Ng" spec.
template <class X>
std::string formatPrice(const X& x, const Decimal& view, int decimals) {
    const int64_t el = std::llabs(view.exponent());
    const int64_t capLen = std::max<int64_t>(2, std::min<int64_t>(decimals, el));
    // For 1234.56789 and decimals 4 the view has 9 digits and exponent -5, so el is 5, capLen 4
    // and finalLen 4 + 9 - 5 = 8, which prints 1,234.5679.
    const int64_t finalLen =
        std::max<int64_t>(1, capLen + (static_cast<int64_t>(digitCount(view)) - el));
    if (el < 3) return formatNumber(x, ",.2f");
    return formatNumber(x, fmt::format(",.{}g", finalLen));
}

// Steps after rounding: `dn` is the rounded value.
std::string padRounded(const Decimal& dn, int padding) {
    if (dn.isNaN()) return rightAligned("NaN", padding);
    if (std::llabs(dn.exponent()) < 3) return rightAligned(formatNumber(dn, ",.2f"), padding);
    // A Decimal keeps its trailing zeros under g, so a Decimal 120 rounded to four places prints
    // 120.0000, while the double 120 arrives as 120.0 and takes the branch above.
    return rightAligned(formatNumber(dn, ",.20g"), padding);
}

}  // namespace

DecimalView::DecimalView(double v) : value(shortestDecimal(v)) {}

Decimal roundnear(DecimalView increment, DecimalView price, ROUND direction, int decimals) {
    Decimal p = price.value;
    const Decimal& inc = increment.value;
    const Decimal rem = p.remainderNear(inc);
    if (rem.isZero()) return p;
    const Decimal half = inc / Decimal(2);
    // Half an increment is added or taken so that the nearest multiple becomes the wanted one:
    // with 0.05, a price of 1.02 going UP becomes 1.045, whose remainder is -0.005, giving 1.05.
    // An unlisted direction leaves p alone, and the last remainder rounds it to the nearest.
    switch (direction) {
        case ROUND::NEAR:
            p = rem.isNegative() ? p + half : p - half;
            break;
        case ROUND::UP:
            p = p + half;
            break;
        case ROUND::DOWN:
            p = p - half;
            break;
    }
    const Decimal finalRemainder = p.remainderNear(inc);
    return (p - finalRemainder).quantize(places(decimals), Rounding::HalfEven);
}

Decimal roundnear5(DecimalView price, ROUND direction) {
    return roundnear(Decimal("0.05"), price, direction, 2);
}

Decimal roundnear10(DecimalView price, ROUND direction) {
    return roundnear(Decimal("0.1"), price, direction, 2);
}

std::string fmtPrice(double x, int decimals) {
    if (std::isnan(x)) return reprDouble(x);
    return formatPrice(x, shortestDecimal(x), decimals);
}

std::string fmtPrice(const Decimal& x, int decimals) {
    if (x.isNaN()) return x.toString();
    return formatPrice(x, x, decimals);
}

std::string fmtPricePad(std::optional<double> n, int padding, int decimals) {
    padding = std::max(padding, 1);
    if (!n || *n == 0) return std::string(padding, ' ');
    if (std::isinf(*n)) throw NumericError("Cannot format an infinite value");
    if (std::fabs(*n) < 0.005) return rightAligned(formatNumber(*n, ",.2f"), padding);
    if (std::isnan(*n)) return rightAligned("NaN", padding);
    // Rounded from the exact binary value (ties to even), then read back as a
    // double's shortest text, as round(n, decimals) would give.
    Decimal exact = Decimal::fromDouble(*n);
    Decimal rounded;
    {
        // At four places 12345678.9 needs 12 digits, more than the thread's usual 10, so this
        // rounding gets a wider context.
        DecimalContextGuard wide({.precision = 1000, .rounding = Rounding::HalfEven});
        rounded = exact.quantize(places(decimals), Rounding::HalfEven);
    }
    return padRounded(shortestDecimal(rounded.toDouble()), padding);
}

std::string fmtPricePad(const Decimal& n, int padding, int decimals) {
    padding = std::max(padding, 1);
    if (n.isZero()) return std::string(padding, ' ');
    if (n.isNaN()) return rightAligned("NaN", padding);
    if (n.abs() < Decimal("0.005")) return rightAligned(formatNumber(n, ",.2f"), padding);
    return padRounded(n.quantize(places(decimals), Rounding::HalfEven), padding);
}

std::string fmtPricePadInteger(long long n, int padding, int decimals) {
    // Negative decimals can change whole digits (125 at -1 becomes 120), so they take the full
    // path; otherwise an integer needs no rounding.
    if (n == 0 || decimals < 0) return fmtPricePad(Decimal(n), padding, decimals);
    return padRounded(Decimal(n), std::max(padding, 1));
}

}  // namespace kx::util
