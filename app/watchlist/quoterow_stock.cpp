// The toolbar row of a stock, future, index or any other single instrument.

#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "app/quote/ticker.hpp"
#include "app/watchlist/formatters.hpp"
#include "app/watchlist/quoterow_parts.hpp"

namespace kx::app::watchlist::detail {

namespace {

// A percent column: blanks when the amount is absent.
std::pair<std::string, std::string> percentColumn(const Maybe& pct, const Maybe& amt,
                                                  const char* pctSpec, int amtWidth, size_t blank1,
                                                  size_t blank2, int decimals) {
    // The callers pass blank widths that add up to the width of the two texts: 7 + 8 for the usual
    // columns, 6 + 6 for the low, and 6 + 9 for the close, whose texts take 7 + 8.
    if (!amt) return {spaces(blank1), spaces(blank2)};
    // An amount without a percent is still shown, with NaN as its percent.
    double p = pct.value_or(std::nan(""));
    std::string pt = formatNum(p, pctSpec) + "%";
    // With two decimals and width 8, 12.5 gives "   12.50" and 1500 gives "    1500".
    std::string at = *amt < 1000 ? formatNum(*amt, fmt::format(">{}.{}f", amtWidth, decimals))
                                 : formatNum(*amt, fmt::format(">{}.0f", amtWidth));
    // Both texts are already padded, so the colour markup does not disturb the columns.
    auto coloured = mkPctColor(p, std::vector<std::string>{pt, at});
    return {coloured[0], coloured[1]};
}

}  // namespace

// Works only from the common values of formatTicker. The option-only fields of RowValues still
// hold their defaults here, so the averages and the trend are worked out again from the ticker.
std::string stockRow(const RowValues& v) {
    const quote::ITicker& c = v.c;
    const int dec = v.decimals;
    auto [pctVWAP, amtVWAPColor] = percentColumn(v.percentVWAP, v.amtVWAP, ">6.2f", 8, 7, 8, dec);
    auto [pctUndHigh, amtUndHigh] =
        percentColumn(v.percentUnderHigh, v.amtHigh, ">6.2f", 8, 7, 8, dec);
    auto [pctUpLow, amtUpLow] = percentColumn(v.percentUpFromLow, v.amtLow, ">5.2f", 6, 6, 6, dec);
    auto [pctUpClose, amtUpClose] =
        percentColumn(v.percentUpFromClose, v.amtClose, ">6.2f", 8, 6, 9, dec);

    const auto* atrLive = quote::findWindow(c.atrs, 180);
    // Without a 180 window the value is 0 and the row shows "0.00" in this place.
    const double atrval = atrLive ? atrLive->current() : 0;
    const std::string atr = formatNum(atrval, atrval > 100 ? ">5.0f" : ">5.2f");

    // Rounding comes before the comparison, so the trend agrees with the printed figures: 10.001
    // and 10.004 both become 10.00 at two decimals and give "=".
    const double e100 = roundTo(c.ema[60], dec);
    const double e300 = roundTo(c.ema[300], dec);
    const std::string* lsText = std::get_if<std::string>(&v.ls);
    // This one symbol gets empty brackets in place of its differences from the averages.
    const bool tick = lsText && *lsText == "TICK-NYSE";
    // An average of 0 counts as not available; without this test the difference would be the whole
    // price.
    const double e100diff = !tick && e100 != 0 ? v.usePrice - e100 : 0;
    const double e300diff = !tick && e300 != 0 ? v.usePrice - e300 : 0;
    const double ediff = e100 - e300;
    const std::string trend = ediff > 0 ? "&gt;" : ediff < 0 ? "&lt;" : "=";

    const std::string priceSpec = fmt::format(">10,.{}f", dec);
    auto price = [&](double x) { return formatNum(x, priceSpec); };
    // A zero difference prints six blanks, the width of the number it replaces.
    auto diff = [](double d) {
        return d != 0 ? "(" + formatNum(d, ">6,.2f") + ")" : std::string("(      )");
    };
    std::string spread;
    // This is ask minus reference price, not ask minus bid: a price of 10.00 and an ask of 10.02
    // pass 0.02. An ask below the price leaves the field blank.
    if (present(v.ask) && v.ask >= v.usePrice) spread = fmtEquitySpread(v.ask - v.usePrice, dec);

    // The key's text serves as the row name when the key holds a string; another kind of key goes
    // through toString. The last-trade age is added only when there is one.
    std::vector<std::string> fields = {
        fmt::format("{:<9}", lsText ? *lsText : toString(v.ls)),
        price(e100),
        diff(e100diff),
        trend,
        price(e300),
        diff(e300diff),
        price(v.usePrice) + " ±" + fmt::format("{:<6}", spread),
        "(" + pctUndHigh + " " + amtUndHigh + ")",
        "(" + pctUpLow + " " + amtUpLow + ")",
        "(" + pctUpClose + " " + amtUpClose + ")",
        price(nz(v.high)),
        price(nz(v.low)),
        "<aaa bg='purple'>" + price(nz(c.ticker().bid)) + " x " + v.b_s + " " + price(nz(v.ask)) +
            " x " + v.a_s + "</aaa>",
        "(" + atr + ")",
        "(" + pctVWAP + " " + amtVWAPColor + ")",
        price(nz(v.close)),
        "(" + fmt::format("{:>7}", v.ago) + ")",
        v.agoLastTrade && !v.agoLastTrade->empty() ? "@ (" + *v.agoLastTrade + ")" : "",
        present(c.ticker().halted) ? "     HALTED!" : "",
    };
    return fmt::format("{}", fmt::join(fields, " "));
}

}  // namespace kx::app::watchlist::detail
