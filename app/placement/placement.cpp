/*
 * Turns order quantities into exact decimals and decimals into comma-grouped text for messages.
 */
#include "app/placement/placement.hpp"

#include "util/numfmt.hpp"

namespace kx::app::placement {

using util::Decimal;

Decimal decimalOf(const PriceOrQuantity::Qty& q) {
    struct Visitor {
        Decimal operator()(long long v) const { return Decimal(v); }
        Decimal operator()(double v) const { return Decimal::fromShortest(v); }
        Decimal operator()(const Decimal& v) const { return v; }
    };
    return std::visit(Visitor{}, q);
}

std::string groupedNumber(const Decimal& d) {
    if (d.isNaN()) return "nan";
    std::string text = d.toString();
    // Text with an exponent goes back ungrouped, as it isn't a plain run of digits.
    if (text.find_first_of("Ee") != std::string::npos) return text;
    bool negative = !text.empty() && text[0] == '-';
    if (negative) text.erase(0, 1);
    auto point = text.find('.');
    std::string whole = text.substr(0, point),
                fraction = point == std::string::npos ? "" : text.substr(point);
    std::string grouped;
    for (size_t i = 0; i < whole.size(); ++i) {
        // A comma goes in where a multiple of three digits is left: 1234567 gets one before index
        // 1 and index 4, giving 1,234,567.
        if (i > 0 && (whole.size() - i) % 3 == 0) grouped += ',';
        grouped += whole[i];
    }
    return (negative ? "-" : "") + grouped + fraction;
}

}  // namespace kx::app::placement
