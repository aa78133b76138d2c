/*
 * Turns text or a number into a normalized PriceOrQuantity and prints the amount back. Text and
 * numbers take separate paths through the constructor: text carries its own unit and side, while a
 * number relies on the flags passed with it. Both paths end in wholeToInteger, which rejects NaN
 * and infinite doubles and stores whole amounts as integers. parseFloatText does the number
 * reading, and text() and qtyAsDouble() work from the finished qty.
 */
#include "app/helpers/poq.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "app/helpers/money.hpp"
#include "trading/ascii_case.hpp"
#include "util/numfmt.hpp"

namespace kx::app {
namespace {

// The range from tab to carriage return takes in line feed, vertical tab and form feed too.
bool isBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string describe(const PriceOrQuantity::Value& v) {
    return std::visit(
        [](const auto& x) -> std::string {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::string>)
                return x;
            else if constexpr (std::is_same_v<T, util::Decimal>)
                return x.toString();
            else
                return fmt::format("{}", x);
        },
        v);
}

// An integer when the amount is whole; throws for infinities and NaN.
PriceOrQuantity::Qty wholeToInteger(const PriceOrQuantity::Qty& q) {
    if (auto* d = std::get_if<double>(&q)) {
        if (!std::isfinite(*d)) {
            throw PriceOrQuantityError(PriceOrQuantityError::Kind::NotFinite,
                                       fmt::format("amount is not a finite number: {}", *d));
        }
        // 9.2e18 lies just under the long long limit of about 9.223e18, so the cast cannot
        // overflow. 300.0 becomes 300, while 2.5 and whole values from 9.2e18 up stay doubles.
        if (std::trunc(*d) == *d && std::fabs(*d) < 9.2e18) return static_cast<long long>(*d);
        return q;
    }
    if (auto* dec = std::get_if<util::Decimal>(&q)) {
        if (dec->isNaN()) {
            throw PriceOrQuantityError(PriceOrQuantityError::Kind::NotFinite,
                                       "amount is not a finite number: NaN");
        }
        if (*dec == dec->toIntegralValue(util::Rounding::Down)) {
            return static_cast<long long>(dec->toInt64());
        }
        return q;
    }
    return q;
}

}  // namespace

std::optional<double> parseFloatText(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    // The sign is taken off here because std::from_chars accepts no leading plus; a minus is put
    // back on return. Only one sign is taken, so "+-5" fails at the digit check.
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    std::string lower(text);
    trading::lowerInPlace(lower);
    double v;
    if (lower == "inf" || lower == "infinity") {
        v = std::numeric_limits<double>::infinity();
    } else if (lower == "nan") {
        v = std::numeric_limits<double>::quiet_NaN();
    } else {
        // digits [. digits] [e [sign] digits], with a digit before or after the point
        size_t i = 0, n = lower.size();
        size_t intDigits = 0, fracDigits = 0;
        while (i < n && std::isdigit(static_cast<unsigned char>(lower[i]))) ++i, ++intDigits;
        if (i < n && lower[i] == '.') {
            ++i;
            while (i < n && std::isdigit(static_cast<unsigned char>(lower[i]))) ++i, ++fracDigits;
        }
        // Accepts "5." and ".5" but turns down "." and "e5".
        if (intDigits + fracDigits == 0) return std::nullopt;
        if (i < n && lower[i] == 'e') {
            ++i;
            if (i < n && (lower[i] == '+' || lower[i] == '-')) ++i;
            size_t expDigits = 0;
            while (i < n && std::isdigit(static_cast<unsigned char>(lower[i]))) ++i, ++expDigits;
            if (expDigits == 0) return std::nullopt;
        }
        if (i != n) return std::nullopt;
        // On an out-of-range result from_chars leaves v unset, so the branch below has to assign
        // it: 1e999 gives infinity, 1e-999 gives zero.
        auto [ptr, ec] = std::from_chars(lower.data(), lower.data() + n, v);
        if (ec == std::errc::result_out_of_range) {
            // Overflow reads as infinity, underflow as zero.
            bool big = lower.find('e') == std::string::npos || lower[lower.find('e') + 1] != '-';
            v = big ? std::numeric_limits<double>::infinity() : 0.0;
        } else if (ec != std::errc() || ptr != lower.data() + n) {
            return std::nullopt;
        }
    }
    return negative ? -v : v;
}

// Traced for "-$1,000": cleaning gives "-$1000", the minus makes it short and leaves "$1000", the
// dollar sign marks money, and "1000" is parsed to 1000.0 and stored as the integer 1000.
PriceOrQuantity::PriceOrQuantity(Value value_, bool is_quantity_, bool is_money_, bool is_long_,
                                 std::optional<std::string> exchange_)
    : value(std::move(value_)),
      is_quantity(is_quantity_),
      is_money(is_money_),
      is_long(is_long_),
      exchange(std::move(exchange_)) {
    if (auto* text = std::get_if<std::string>(&value)) {
        std::string cleaned;
        for (char c : *text) {
            if (c != '_' && c != ',') cleaned.push_back(c);
        }
        if (cleaned.rfind("-", 0) == 0 || cleaned.rfind("$-", 0) == 0) {
            is_long = false;
            std::erase(cleaned, '-');
        }
        // The cleaned form is what the defaulted operator== compares, so "1,000" and "1000" with
        // the same other arguments are equal.
        value = cleaned;
        if (cleaned.empty()) {
            throw PriceOrQuantityError(PriceOrQuantityError::Kind::Empty,
                                       "amount text is empty: " + *text);
        }
        std::string_view number = cleaned;
        if (cleaned[0] == '$') {
            is_money = true;
            number.remove_prefix(1);
        } else {
            is_quantity = true;
        }
        auto parsed = parseFloatText(number);
        if (!parsed) {
            throw PriceOrQuantityError(
                PriceOrQuantityError::Kind::NotANumber,
                "could not convert amount to a number: '" + std::string(number) + "'");
        }
        qty = *parsed;
    } else {
        // A number has no "$" to tell its unit, so both flags set and neither set are equally
        // unusable.
        if (is_quantity == is_money) {
            throw PriceOrQuantityError(
                PriceOrQuantityError::Kind::Flags,
                fmt::format("If you provided a direct quantity, you must enable only one of "
                            "quantity or money, but got: {} (is_quantity={}, is_money={})",
                            describe(value), is_quantity, is_money));
        }
        std::visit(
            [&](const auto& x) {
                using T = std::decay_t<decltype(x)>;
                if constexpr (!std::is_same_v<T, std::string>) {
                    // A negative number forces the short side and qty keeps its magnitude: -5
                    // gives 5 with is_long false, while value stays -5. Zero and positive numbers
                    // keep the side passed in.
                    if (x < T(0)) {
                        is_long = false;
                        qty = -x;
                    } else {
                        qty = x;
                    }
                }
            },
            value);
    }
    qty = wholeToInteger(qty);
}

double PriceOrQuantity::qtyAsDouble() const {
    return std::visit(
        [](const auto& x) -> double {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, util::Decimal>)
                return x.toDouble();
            else
                return static_cast<double>(x);
        },
        qty);
}

// The side is not shown: a quantity of -5 prints as "5.00".
std::string PriceOrQuantity::text() const {
    if (is_quantity) return util::formatNumber(qtyAsDouble(), ",.2f");
    // A message text: "$1,234.50" when the locale has no money form.
    if (auto* dec = std::get_if<util::Decimal>(&qty)) return fmtmoney(*dec);
    return fmtmoney(qtyAsDouble());
}

}  // namespace kx::app
