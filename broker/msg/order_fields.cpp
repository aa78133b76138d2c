/*
 * Turns Decimal values into plain wire text and back, mapping NaN to empty text and several unset
 * spellings to NaN.
 */
#include "broker/msg/order_fields.hpp"

#include "util/numfmt.hpp"

namespace kx::broker::msg {

std::string decimalText(const util::Decimal& d) {
    if (d.isNaN()) return "";
    return util::formatNumber(d, "f");
}

util::Decimal parseDecimalField(std::string_view t) {
    // The double is matched by its prefix, so "1.7976931348623157E308" and
    // "1.7976931348623157e+308" both give NaN.
    if (t.empty() || t == "2147483647" || t == "9223372036854775807" ||
        t.starts_with("1.7976931348623157")) {
        return util::Decimal::nan();
    }
    util::Decimal d;
    if (!util::Decimal::tryParse(t, d) || d.isNaN()) {
        throw DecodeError("bad decimal '" + std::string(t) + "'");
    }
    return d;
}

}  // namespace kx::broker::msg
