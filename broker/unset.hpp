#pragma once
// The wire's markers for numbers that carry no value, and tests for them.

#include <cmath>
#include <cstdint>
#include <limits>

namespace kx::broker {

// The largest double: the broker's "no value" for prices, margins and PnL.
inline constexpr double UNSET_DOUBLE =
    std::numeric_limits<double>::max();  // 1.7976931348623157e308
inline constexpr int32_t UNSET_INTEGER = std::numeric_limits<int32_t>::max();  // 2147483647
inline constexpr int64_t UNSET_LONG = std::numeric_limits<int64_t>::max();

// What a Ticker or an option computation holds for a value the broker has not sent.
inline constexpr double ABSENT = std::numeric_limits<double>::quiet_NaN();

inline bool isUnset(double v) {
    return v == UNSET_DOUBLE;
}
inline bool isUnset(int32_t v) {
    return v == UNSET_INTEGER;
}
inline bool isUnset(int64_t v) {
    return v == UNSET_LONG;
}
inline bool isAbsent(double v) {
    return std::isnan(v);
}
inline bool isPresent(double v) {
    return !std::isnan(v);
}

}  // namespace kx::broker
