// The toolbar row of a spread: one line per leg, then the combined values and
// statistics of the spread's recent prices.

#include <algorithm>
#include <cmath>
#include <numeric>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "app/watchlist/formatters.hpp"
#include "app/watchlist/quoterow_parts.hpp"
#include "app/watchlist/sortorder.hpp"
#include "util/log.hpp"

namespace kx::app::watchlist::detail {

namespace {

using broker::ContractKind;

// Tells the legs shown with expiry, right and strike from those shown by their local symbol alone.
bool dated(const broker::Contract& c) {
    auto k = broker::kindOf(c);
    return k == ContractKind::Option || k == ContractKind::Future ||
           k == ContractKind::FuturesOption;
}

std::string legText(const broker::ComboLeg& leg) {
    return fmt::format("ComboLeg(conId={}, ratio={}, action='{}', exchange='{}')", leg.conId,
                       leg.ratio, leg.action, leg.exchange);
}

// Divides by n - 1, so fewer than two values return 0 instead of dividing by zero. For 1, 2, 3 the
// squares sum to 2 and the result is 1.
double sampleStdev(const std::vector<double>& x) {
    if (x.size() < 2) return 0;
    double mean = std::accumulate(x.begin(), x.end(), 0.0) / x.size();
    double ss = 0;
    for (double v : x) ss += (v - mean) * (v - mean);
    return std::sqrt(ss / (x.size() - 1));
}

}  // namespace

// Overwrites legsAdjust and the high and low values in v, so v must not be reused for another row
// kind afterwards.
std::string spreadRow(RowValues& v) {
    const quote::ITicker& c = v.c;
    const broker::Contract& contract = c.contract();
    // Counts the legs in pairs: two give 1, four give 2. It divides the width figures at the end
    // and is not zero, since formatTicker comes here only with legs present.
    v.legsAdjust = contract.comboLegs.size() / 2.0;

    // Sorts a copy, because the contract is const and shared with the ticker. The stable sort
    // leaves legs with equal keys in contract order.
    std::vector<broker::ComboLeg> legs = contract.comboLegs;
    std::stable_sort(legs.begin(), legs.end(), [&](const auto& a, const auto& b) {
        return sortLeg(a, &v.ctx.conIdCache) < sortLeg(b, &v.ctx.conIdCache);
    });
    std::vector<std::string> rns;
    for (size_t i = 0; i < legs.size(); ++i) {
        const auto& leg = legs[i];
        auto found = v.ctx.conIdCache.find(leg.conId);
        // One leg missing from the cache replaces the whole row with this text, so no row appears
        // with a leg silently left out.
        if (!found)
            return "[CACHE BROKEN FOR x=" + legText(leg) + " in c.contract=" + toString(contract) +
                   "]";
        const broker::Contract& lc = *found;
        std::string action = " ", right = " ", name = lc.localSymbol;
        if (dated(lc)) {
            // A dated leg without a right, such as a future, shows "U".
            right = lc.right.empty() ? "U" : lc.right;
            action = leg.action.substr(0, 1);
            const int digits = lc.strike == std::trunc(lc.strike) ? 0 : 2;
            std::string strikeFormatted;
            // A zero strike, as on a future, leaves the text empty.
            if (lc.strike != 0) {
                strikeFormatted = formatNum(lc.strike, fmt::format(">5,.{}f", digits));
                // The number is padded before the tags go around it; padding afterwards would
                // count the tags as width.
                if (action == "B")
                    strikeFormatted = "<aaa bg='ansibrightblue'>" + strikeFormatted + "</aaa>";
            }
            name = fmt::format("{:<4} {} {} {}", lc.symbol, lc.lastTradeDateOrContractMonth, right,
                               strikeFormatted);
        }
        // The first leg follows the start of the row; later legs begin new lines and are indented.
        rns.push_back(
            fmt::format("{}{} {} {:>2} {}", i == 0 ? "" : "    ", action, right, leg.ratio, name));
    }
    const std::string rowName = fmt::format("{}", fmt::join(rns, "\n"));

    std::vector<double> src;
    for (size_t i = 0; i < c.history.size(); ++i) src.push_back(c.history[i]);
    const double stdev = sampleStdev(src);
    // The cut points below need ascending prices.
    std::vector<double> sorted = src;
    std::sort(sorted.begin(), sorted.end());
    std::vector<double> cuts;
    double minmax = 0;
    if (sorted.size() >= 2) {
        const size_t m = sorted.size() - 1;
        // Four cut points split the sorted prices into fifths, interpolating between neighbours.
        // For 1, 2, 3, 4, m is 3; i = 1 gives j = 0 and d = 3, so (1*2 + 2*3)/5 = 1.6, and the
        // others are 2.2, 2.8 and 3.4. As i stops at 4, j stays below m and sorted[j + 1] exists.
        for (size_t i = 1; i <= 4; ++i) {
            size_t j = i * m / 5, d = i * m % 5;
            cuts.push_back(roundTo((sorted[j] * (5 - d) + sorted[j + 1] * d) / 5, 2));
        }
        minmax = sorted.back() - sorted.front();
    } else {
        // With one price that price is the only cut point; with none the list is empty. The range
        // stays 0.
        cuts = sorted;
    }
    // The mark goes before the first cut point not below it.
    const size_t bpos = std::lower_bound(cuts.begin(), cuts.end(), v.mark) - cuts.begin();
    std::vector<std::string> parts;
    // Runs one step past the last cut point, so a mark above all of them still gets its "[X]".
    // With the cuts 1.6, 2.2, 2.8, 3.4 a mark of 2.5 lands between 2.20 and 2.80.
    for (size_t i = 0; i <= cuts.size(); ++i) {
        if (i == bpos) parts.push_back("[X]");
        if (i < cuts.size()) parts.push_back(formatNum(cuts[i], ">7.2f"));
    }
    const std::string partsFormatted = fmt::format("{}", fmt::join(parts, ", "));

    // Replaces the percentages formatTicker took from the mark, so here percent and amount come
    // from the same call.
    std::tie(v.bighigh, v.amtHigh) = c.percentAmtFromHigh();
    std::tie(v.biglow, v.amtLow) = c.percentAmtFromLow();
    auto [percentCollectiveVWAP, amtCollectiveVwap] = c.percentAmtFromVWAP();
    auto [pctBigHigh, amtBigHigh] = rangeColumn(v.bighigh, v.amtHigh, 10000, 1000);
    auto [pctBigLow, amtBigLow] = rangeColumn(v.biglow, v.amtLow, 10000, 1000);
    std::string amtBigVWAPColor = spaces(6);
    // The empty first text only fills mkPctColor's percent place; the coloured amount is the
    // second result.
    if (percentCollectiveVWAP)
        amtBigVWAPColor = mkPctColor(
            *percentCollectiveVWAP,
            std::vector<std::string>{"", formatNum(amtCollectiveVwap.value_or(std::nan("")),
                                                   fmt::format(">6.{}f", v.decimals))})[1];

    const double nan = std::nan("");
    const auto& g = c.ticker().modelGreeks;
    // Absent or zero greeks show 0; without combined greeks everything is NaN.
    auto zn = [](const Maybe& x) { return !x || *x == 0 ? 0.0 : *x; };
    double civ = nan, cdelta = nan, ctheta = nan, cvega = nan, cwidth = nan, wpts = nan;
    int widthCents = 0;
    if (g) {
        civ = zn(g->impliedVol);
        cdelta = zn(g->delta);
        ctheta = zn(g->theta);
        cvega = zn(g->vega);
        cwidth = c.width;
        // The width minus the mark. With width 10 and mark 3.5 it is 6.5, and the row shows "w
        // 6.50; 2.9x" for two legs or "w 3.25; 1.4x" for four, after division by legsAdjust.
        wpts = c.width - v.mark;
        widthCents = cwidth == std::trunc(cwidth) ? 0 : 2;
    }
    auto opt = [](double x, int w) { return fmt::format("{:>{}}", fmtPriceOpt(x), w); };

    // Comparing cwidth with 0 turns a negative zero into a plain one, which would otherwise print
    // a minus sign. A mark of 0 is replaced by 1 as divisor of the last ratio. Bid and ask go in
    // without nz(), so a zero stays a zero, unlike in the option row.
    std::vector<std::string> fields = {
        rowName,
        "[iv " + formatNum(civ, ">5.2f") + "]",
        "[d " + formatNum(cdelta, ">5.2f") + "]",
        "[t " + formatNum(ctheta, ">6.2f") + "]",
        "[v " + formatNum(cvega, ">5.2f") + "]",
        "[w " + formatNum(cwidth == 0 ? 0.0 : cwidth, fmt::format(">3.{}f", widthCents)) + "]",
        opt(v.e100, 6),
        v.trend,
        opt(v.e300, 6),
        " " + opt(v.mark, 5) + " ±" +
            fmt::format("{:<4}", fmtPriceOpt(nz(v.ask) - v.mark, v.decimals)),
        present(v.high) ? " (" + pctBigHigh + " " + amtBigHigh + " " + opt(v.high, 6) + ")"
                        : " (" + spaces(23) + ")",
        present(v.low) ? "(" + pctBigLow + " " + amtBigLow + " " + opt(v.low, 6) + ")"
                       : "(" + spaces(23) + ")",
        " " + opt(v.bid, 6) + " x " + v.b_s + "   " + opt(v.ask, 6) + " x " + v.a_s,
        amtBigVWAPColor,
        " (" + fmt::format("{:>7}", v.ago) + ")",
        "  :: " + partsFormatted + "  (r " + formatNum(minmax, ".2f") + ") (s " +
            formatNum(stdev, ".2f") + ") (w " + formatNum(wpts / v.legsAdjust, ".2f") + "; " +
            formatNum(cwidth / (v.mark != 0 ? v.mark : 1) / v.legsAdjust, ",.1f") + "x)",
        present(c.ticker().halted) ? "HALTED!" : "",
    };
    return fmt::format("{}", fmt::join(fields, " "));
}

}  // namespace kx::app::watchlist::detail
