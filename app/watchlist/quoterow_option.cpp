// The toolbar row of a single option or futures option.

#include <chrono>
#include <cmath>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "app/helpers/money.hpp"
#include "app/watchlist/formatters.hpp"
#include "app/watchlist/quoterow_parts.hpp"
#include "util/error.hpp"
#include "util/numfmt.hpp"

namespace kx::app::watchlist::detail {

namespace {

// Builds a readable name from the first two words of the local symbol plus the right, the expiry
// and the strike of the contract.
std::string futuresOptionName(const broker::Contract& c) {
    std::vector<std::string> fparts;
    std::istringstream words(c.localSymbol);
    for (std::string w; words >> w;) fparts.push_back(w);
    // These lengths keep the substr calls below in range: size() - 2 would wrap around on a
    // shorter word, and substr(3) throws past the end.
    if (fparts.size() < 2 || fparts[0].size() < 3 || fparts[1].empty() ||
        c.lastTradeDateOrContractMonth.size() < 2)
        throw util::Error("Futures option local symbol without class and expiry: " + c.localSymbol);
    const std::string tradingClass = fparts[0].substr(0, fparts[0].size() - 2);
    const std::string month = fparts[0].substr(3);
    const std::string expiration = fparts[1].substr(1);
    // A whole strike loses its decimal point, so 5000.0 reads "5000" while 72.5 stays "72.5".
    const std::string strike = c.strike == std::trunc(c.strike)
                                   ? fmt::format("{}", static_cast<int64_t>(c.strike))
                                   : util::reprDouble(c.strike);
    return fmt::format("{} {} {} {} {} {}", tradingClass, month, expiration, c.right,
                       c.lastTradeDateOrContractMonth.substr(2), strike);
}

// Two digits of the expiry at `pos`.
int expiryPart(const std::string& ltd, size_t pos) {
    // A date with only year and month, such as "202409", fails here for the day at position 6.
    // Text that does not begin with a number makes stoi throw instead.
    if (ltd.size() < pos + 2) throw util::Error("Option without an expiration date: " + ltd);
    return std::stoi(ltd.substr(pos, 2));
}

}  // namespace

// Returns nothing when single legs are hidden, before any parsing, so a malformed contract cannot
// throw in that case. Otherwise a missing expiry or right throws to the caller.
std::optional<std::string> optionRow(const RowValues& v) {
    const RowContext& ctx = v.ctx;
    if (ctx.hideSingleLegs) return std::nullopt;
    const broker::Contract& contract = v.c.contract();
    const bool fop = broker::kindOf(contract) == broker::ContractKind::FuturesOption;
    const std::string rowName =
        fmt::format("{:<21}", fop ? futuresOptionName(contract) : contract.localSymbol) + ":";

    // The percentages were computed from the mark in formatTicker, while the amounts come from the
    // ticker's own percentAmtFrom calls.
    auto [pctBigHigh, amtBigHigh] = rangeColumn(v.bighigh, v.amtHigh, 10000, 1000);
    auto [pctBigLow, amtBigLow] = rangeColumn(v.biglow, v.amtLow, 10000, 1000);
    auto [pctBigClose, amtBigClose] = rangeColumn(v.bigclose, v.amtClose, 1000, 10000);

    const std::string& ltdocm = contract.lastTradeDateOrContractMonth;
    // "20240920" gives 24, 9 and 20; the century is added back in the calendar call.
    const int y = expiryPart(ltdocm, 2), m = expiryPart(ltdocm, 4), d = expiryPart(ltdocm, 6);
    const std::string& pc = contract.right;
    const double price = contract.strike;

    const auto close = ctx.cal.fetchEndOfMarketDayAtDate(2000 + y, m, d);
    // Days to the close as a fraction, so 36 hours give 1.5. The last fields of the row switch
    // from days to a duration text below 1.
    const double when =
        std::chrono::duration<double>(close.get_sys_time() - ctx.now.get_sys_time()).count() /
        86400.0;

    std::string itm;
    // The sign of delta, not the right, tells calls from puts. With strike 100, underlying 103 and
    // delta 0.6 the row gets an "I"; a zero or absent delta, underlying or mark leaves it blank.
    if (present(nz(v.delta)) && present(v.und) && present(v.mark)) {
        const double delta = *v.delta;
        if ((delta > 0 && v.und >= price) || (delta < 0 && v.und <= price)) itm = "I";
    }

    // The break-even price and the move the underlying still needs to reach it. A put at strike
    // 100 with mark 3 and underlying 105 gives 97 and 8; a call at the same strike and mark with
    // underlying 98 gives 103 and 5. A negative difference means the break-even is already passed.
    double compensated = 0, compdiff = 0.0;
    if (pc == "P") {
        compensated = price - v.mark;
        compdiff = v.und - compensated;
    } else if (pc == "C") {
        compensated = price + v.mark;
        compdiff = compensated - v.und;
    } else {
        // Only the exact letters "P" and "C" are accepted, because the formulas above have no
        // meaning for another right.
        throw util::Error("Option without a right of P or C: " + toString(contract));
    }

    std::string amtVWAPColor = spaces(6);
    if (v.amtVWAP)
        amtVWAPColor =
            mkPctColor(v.percentVWAP.value_or(std::nan("")),
                       std::vector<std::string>{
                           "", formatNum(*v.amtVWAP, fmt::format(">6.{}f", v.decimals))})[1];

    const auto& g = v.c.ticker().modelGreeks;
    double shown = v.mark;
    // Without a two-sided quote the model's price stands in: NaN if the greeks carry none, 0 if
    // there are no greeks.
    if (shown == 0) shown = g ? g->optPrice.value_or(std::nan("")) : 0;
    auto opt6 = [](double x) { return fmt::format("{:>6}", fmtPriceOpt(x)); };
    // The 23 blanks match 8 + 1 + 7 + 1 + 6 characters of percent, amount and price, which keeps
    // the columns aligned.
    auto range = [&](double ref, const std::string& p, const std::string& a) {
        return present(ref) ? "(" + p + " " + a + " " + opt6(ref) + ")" : "(" + spaces(23) + ")";
    };

    // The figure after ± is ask minus mark, half the bid-ask spread: 0.05 for 1.20 x 1.30. An
    // empty field still adds its separating blank when joined.
    std::vector<std::string> fields = {
        rowName,
        "[u " + formatNum(nz(v.und), ">8,.2f") + " (" + fmt::format("{:<1}", itm) + " " +
            formatNum(nz(v.underlyingStrikeDifference), ">7,.2f") + "%)]",
        "[iv " + formatNum(nz(v.iv), ".2f") + "]",
        "[d " + formatNum(nz(v.delta), ">5.2f") + "]",
        opt6(v.e100),
        v.trend,
        opt6(v.e300),
        opt6(shown) + " ±" + fmt::format("{:<4}", fmtPriceOpt(nz(v.ask) - v.mark, v.decimals)),
        range(v.high, pctBigHigh, amtBigHigh),
        range(v.low, pctBigLow, amtBigLow),
        range(v.close, pctBigClose, amtBigClose),
        " " + opt6(nz(v.bid)) + " x " + v.b_s + "   " + opt6(nz(v.ask)) + " x " + v.a_s,
        amtVWAPColor,
        " (" + fmt::format("{:>7}", v.ago) + ")",
        " (s " + formatNum(compensated, ">8,.2f") + " @ " + formatNum(compdiff, ">6,.2f") + ")",
        when >= 1 ? " (" + formatNum(when, ">3.2f") + " d)"
                  : " (" + as_duration(when * 86400) + ")",
        present(v.c.ticker().halted) ? "HALTED!" : "",
    };
    return fmt::format("{}", fmt::join(fields, " "));
}

}  // namespace kx::app::watchlist::detail
