#pragma once
// Numbers typed by the user: the one reading of a number, which must be finite,
// and the bound on a price, quantity or money amount that reaches an order.

#include <cmath>
#include <optional>
#include <string_view>

namespace kx::util {

// The whole text as a decimal number (an optional sign, digits with an optional
// point, an optional exponent), finite as a double; nullopt for anything else:
// "10abc", "inf", "nan", "1e400".
std::optional<double> finiteNumber(std::string_view text);

// The largest sizes an order takes from the user, beyond any real one: a price
// (small enough that a price on a cent grid stays within the ten digits of the
// decimal context), and a quantity or money amount.
inline constexpr double ORDER_PRICE_LIMIT = 1e8;
inline constexpr double ORDER_SIZE_LIMIT = 1e10;

// checkOrderValue's refusal.
[[noreturn]] void refuseOrderValue(std::string_view what, std::string_view text, double limit);

// Throws InputError "The <what> <text()> is too large: an order takes at most
// <limit>" when |value| passes `limit` (NaN passes); `text()` names the value as
// the user gave it, and is made only for the refusal.
template <class Text>
void checkOrderValue(std::string_view what, const Text& text, double value, double limit) {
    if (std::fabs(value) > limit) [[unlikely]]
        refuseOrderValue(what, text(), limit);
}

}  // namespace kx::util
