/*
 * Turns trades, news ticks and fills into text for people to read. Nothing here keeps state, so
 * each result depends on the arguments alone. The trade and news texts are plain field dumps. A
 * fill's announcement cuts quantities to whole numbers and passes a nonzero profit through cent
 * rounding and then digit grouping.
 */
#include "app/record/events_text.hpp"

#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "app/helpers/money.hpp"
#include "broker/contract.hpp"

namespace kx::app {

namespace {

std::string decimalText(const util::Decimal& d) {
    return d.isNaN() ? "None" : d.toString();
}

// A quantity as a whole number, its fraction dropped toward zero.
int64_t whole(const util::Decimal& d) {
    double v = d.toDouble();
    // Casting NaN or infinity to an integer is undefined, so those become 0; 2.9 gives 2.
    return std::isfinite(v) ? static_cast<int64_t>(std::trunc(v)) : 0;
}

// Expects bare digits: a sign would be counted as one, turning "-123" into "-,123".
std::string groupInteger(std::string digits) {
    std::string out;
    int n = 0;
    for (size_t i = digits.size(); i-- > 0;) {
        out.insert(out.begin(), digits[i]);
        // The i > 0 test prevents a leading comma: "123456" gives "123,456".
        if (++n % 3 == 0 && i > 0) out.insert(out.begin(), ',');
    }
    return out;
}

}  // namespace

std::string tradeText(const broker::Trade& t) {
    const auto& o = t.order;
    const auto& s = t.orderStatus;
    return fmt::format(
        "Trade(contract={}, order=Order(orderId={}, clientId={}, permId={}, action={}, "
        "totalQuantity={}, orderType={}, lmtPrice={}, auxPrice={}, tif={}), "
        "orderStatus=OrderStatus(orderId={}, status={}, filled={}, remaining={}, "
        "avgFillPrice={}), fills={})",
        broker::toString(t.contract), o.orderId, o.clientId, o.permId, o.action,
        decimalText(o.totalQuantity), o.orderType, decimalText(o.lmtPrice), decimalText(o.auxPrice),
        o.tif, s.orderId, s.status, decimalText(s.filled), decimalText(s.remaining), s.avgFillPrice,
        t.fills.size());
}

std::string newsTickText(const broker::NewsTick& n) {
    return fmt::format(
        "NewsTick(timeStamp={}, providerCode='{}', articleId='{}', headline='{}', extraData='{}')",
        n.timeStamp, n.providerCode, n.articleId, n.headline, n.extraData);
}

std::string groupedShortest(double value) {
    // Rounded to cents as written in decimal, then the shortest text of that value.
    const double rounded = std::stod(fmt::format("{:.2f}", value));
    std::string text = fmt::format("{}", rounded);
    // Very large values print with an exponent, which grouping would garble, so they return as
    // they are.
    if (text.find_first_of("eE") != std::string::npos) return text;
    // Guarantees the point that the split below relies on: 1200 becomes "1,200.0", and 1234.5
    // becomes "1,234.5".
    if (text.find('.') == std::string::npos) text += ".0";
    const bool negative = text.front() == '-';
    std::string body = negative ? text.substr(1) : text;
    const size_t dot = body.find('.');
    return (negative ? "-" : "") + groupInteger(body.substr(0, dot)) + body.substr(dot);
}

std::string fillAnnouncement(const broker::Trade& trade, const broker::Fill& fill) {
    const auto& e = fill.execution;
    const double pnl = fill.commissionReport.realizedPNL;
    std::string description = fmt::format("{} ({} {} (for {} of {}))", fill.contract.localSymbol,
                                          e.side == "BOT" ? "bought" : "sold", whole(e.shares),
                                          whole(e.cumQty), whole(trade.order.totalQuantity));
    // A nonzero realized profit marks a closing fill, so one closed exactly at break-even is
    // announced as OPENED.
    if (pnl != 0)
        return fmt::format("CLOSED: {} FOR {} ({} ${})", trade.orderStatus.status, description,
                           pnl >= 0 ? "profit" : "loss", groupedShortest(pnl));
    return fmt::format("OPENED: {} FOR {} (commission {})", trade.orderStatus.status, description,
                       fmtmoney(fill.commissionReport.commission));
}

}  // namespace kx::app
