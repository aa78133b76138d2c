#include "util/usernumber.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "util/error.hpp"
#include "util/numfmt.hpp"

namespace kx::util {

std::optional<double> finiteNumber(std::string_view text) {
    const char* first = text.data();
    const char* last = first + text.size();
    // from_chars takes a minus sign, not a plus.
    if (first != last && *first == '+' && last - first > 1 && first[1] != '-') ++first;
    double value = 0;
    auto [stop, ec] = std::from_chars(first, last, value);
    if (stop != last) return std::nullopt;
    // Out of range is an error code here: "1e-400" is as good as 0, "1e400" is none.
    if (ec == std::errc::result_out_of_range)
        value = std::strtod(std::string(text).c_str(), nullptr);
    else if (ec != std::errc())
        return std::nullopt;
    // "inf" and "nan" read as numbers.
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

void refuseOrderValue(std::string_view what, std::string_view text, double limit) {
    throw InputError(fmt::format("The {} {} is too large: an order takes at most {}", what, text,
                                 formatNumber(limit, ",.0f")));
}

}  // namespace kx::util
