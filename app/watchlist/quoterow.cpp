/*
 * Builds the text of one toolbar row from a live quote. The shared part collects prices, decimals,
 * ages and percent moves into a RowValues and returns early with a waiting text, or nothing, while
 * data is missing. What is left goes to one of three row builders: stocks and other single
 * instruments leave first, and only the option kinds get a mark, averages and greeks before the
 * choice between spread and single option. RowValues refers to the ticker and the context instead
 * of copying them, so it must not outlive the call.
 */
#include "app/watchlist/quoterow.hpp"

#include <chrono>
#include <cmath>
#include <exception>
#include <vector>

#include <fmt/format.h>

#include "app/helpers/money.hpp"
#include "app/watchlist/formatters.hpp"
#include "app/watchlist/quoterow_parts.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "util/numfmt.hpp"

namespace kx::app::watchlist {

using broker::ContractKind;
using namespace detail;

namespace detail {

std::string formatNum(double v, const std::string& spec) {
    return util::formatNumber(v, spec);
}

std::string spaces(size_t n) {
    return std::string(n, ' ');
}

std::pair<std::string, std::string> rangeColumn(const Maybe& pct, const Maybe& amt, double pctLimit,
                                                double amtLimit) {
    // The blanks take 7 + 8 characters and the texts 8 + 7, so a row keeps its width when the
    // percent is missing.
    if (!pct) return {spaces(7), spaces(8)};
    double a = amt.value_or(std::nan(""));
    // A percent of 12.5 gives "  12.50%", and 12500 under a limit of 10000 gives " 12,500%", both
    // 8 wide. A NaN amount fails the comparison below and takes the format without decimals.
    std::string p = formatNum(*pct, *pct < pctLimit ? ">7.2f" : ">7,.0f") + "%";
    std::string m = formatNum(a, a < amtLimit ? ">7.2f" : ">7,.0f");
    auto coloured = mkPctColor(*pct, std::vector<std::string>{p, m});
    return {coloured[0], coloured[1]};
}

}  // namespace detail

std::string sizeText(double size) {
    // NaN, zero and infinity must leave here, because the integer casts below have no defined
    // result for NaN or infinity.
    if (std::isnan(size) || size == 0 || !std::isfinite(size)) return fmt::format("{:>6}", "X");
    if (size > 0 && size < 1) return formatNum(size, ">6.4f");
    // 1234.7 gives " 1,234". The limit is where "99,999" fills the six places; 123456 then becomes
    // "  123k".
    if (size < 100000) return util::formatInteger(static_cast<int64_t>(std::trunc(size)), ">6,");
    return util::formatInteger(static_cast<int64_t>(std::floor(size / 1000)), ">5,") + "k";
}

namespace {

// A value's exact text in the waiting line: "None" when absent.
std::string exact(double v) {
    return std::isnan(v) ? "None" : util::reprDouble(v);
}

std::string withoutBlanks(std::string s) {
    std::erase(s, ' ');
    return s;
}

std::string waitingName(const broker::Contract& c, const ContractLookup& cache) {
    if (!c.isBag()) return c.localSymbol;
    std::vector<std::string> legs;
    for (const auto& leg : c.comboLegs) {
        auto found = cache.find(leg.conId);
        // One leg missing from the cache drops the whole leg list for the bag's own symbol, so no
        // partial spread is shown.
        if (!found) return c.localSymbol;
        legs.push_back(fmt::format("{:<5} {:>3} {:>20}", leg.action, leg.ratio,
                                   withoutBlanks(found->localSymbol)));
    }
    return fmt::format("{}", fmt::join(legs, " :: "));
}

double secondsBetween(util::Clock::WallTime from, util::Clock::WallTime to) {
    return std::chrono::duration<double>(to - from).count();
}

}  // namespace

std::optional<std::string> formatTicker(const quote::ITicker& c, const RowContext& ctx) {
    const broker::Contract& contract = c.contract();
    const broker::Ticker& t = c.ticker();
    const ContractKind kind = broker::kindOf(contract);
    const quote::QuoteSizes q = c.quote();
    RowValues v{c, ctx, quoteKeyFor(contract)};
    v.bid = q.bid;
    v.ask = q.ask;
    v.close = q.close;
    v.usePrice = ctx.useLast ? q.last : q.current();
    v.high = t.high;
    v.low = t.low;

    // Stocks, options and bags skip the lookup and keep the 2 decimals RowValues starts with.
    if (kind != ContractKind::Stock && kind != ContractKind::Option && kind != ContractKind::Bag) {
        std::optional<int> found;
        // Caught here so that a failed lookup costs only this row its values, not the whole
        // render.
        try {
            found = ctx.decimals(contract);
        } catch (const std::exception& e) {
            return "METADATA LOOKUP FAILED " + std::string(e.what()) +
                   ", WAITING TO TRY AGAIN FOR: " + contract.localSymbol;
        }
        if (!found) return "WAITING TO POPULATE METADATA FOR: " + contract.localSymbol;
        // One decimal is widened to two; other counts, 0 included, pass unchanged.
        v.decimals = *found == 1 ? 2 : *found;
    }

    if (std::isnan(v.bid) && std::isnan(v.ask) && std::isnan(v.usePrice)) {
        if (ctx.hideMissing) return std::nullopt;
        return fmt::format(
            "WAITING FOR LIVE MARKET DATA: {:>12}  ::  bid={} x bidSize={}  ask={} x askSize={}  "
            "last={} close={} usePrice={} high={} low={}",
            waitingName(contract, ctx.conIdCache), exact(v.bid), exact(q.bidSize), exact(v.ask),
            exact(q.askSize), exact(q.last), exact(q.close), exact(v.usePrice), exact(v.high),
            exact(v.low));
    }
    // A bid or ask exists here but no reference price, which the stock row subtracts from.
    if (std::isnan(v.usePrice)) {
        if (ctx.hideMissing) return std::nullopt;
        return "WAITING FOR DATA UPDATE: " + contract.localSymbol;
    }

    if (t.lastTimestamp) v.agoLastTrade = as_duration(secondsBetween(*t.lastTimestamp, ctx.nowpy));
    v.ago = t.time ? as_duration(secondsBetween(*t.time, ctx.nowpy)) : "NO LIVE DATA";

    std::tie(v.percentVWAP, v.amtVWAP) = c.percentAmtFromVWAP();
    std::tie(v.percentUnderHigh, v.amtHigh) = c.percentAmtFromHigh();
    std::tie(v.percentUpFromLow, v.amtLow) = c.percentAmtFromLow();
    std::tie(v.percentUpFromClose, v.amtClose) = c.percentAmtFromClose();
    v.b_s = sizeText(q.bidSize);
    v.a_s = sizeText(q.askSize);

    if (kind != ContractKind::Option && kind != ContractKind::FuturesOption &&
        kind != ContractKind::Bag)
        return stockRow(v);

    // A mark of 0 stands for "no two-sided quote"; present() rejects it later. Bid 1.20 and ask
    // 1.30 give 1.25.
    v.mark = present(v.bid) && present(v.ask) ? roundTo((v.bid + v.ask) / 2, v.decimals) : 0;
    v.e100 = roundTo(c.ema[60], v.decimals);
    v.e300 = roundTo(c.ema[300], v.decimals);
    const double ediff = v.e100 - v.e300;
    // Rows are markup, so the signs are escaped. NaN averages compare false both ways and show
    // "=".
    v.trend = ediff > 0 ? "&gt;" : ediff < 0 ? "&lt;" : "=";
    // Percent move of the mark from a reference: mark 1.25 against 2.50 gives -50. A zero or NaN
    // reference gives no value, which avoids the division.
    auto bigFrom = [&](double ref) -> Maybe {
        if (!present(ref)) return std::nullopt;
        return (v.mark / ref - 1) * 100;
    };
    v.bighigh = bigFrom(v.high);
    v.biglow = bigFrom(v.low);
    v.bigclose = bigFrom(v.close);
    if (const auto& g = t.modelGreeks) {
        v.iv = g->impliedVol;
        v.delta = g->delta;
        v.und = g->undPrice.value_or(std::nan(""));
        // Strike 105 with the underlying at 100 gives -5, so a strike above the underlying is
        // negative. Zero is excluded as it is the divisor.
        if (g->undPrice && *g->undPrice != 0 && !std::isnan(*g->undPrice))
            v.underlyingStrikeDifference = -(contract.strike - v.und) / v.und * 100;
    }
    // The presence of legs decides, not the contract kind. spreadRow also writes to v, so v is not
    // const.
    if (!contract.comboLegs.empty()) return spreadRow(v);
    return optionRow(v);
}

}  // namespace kx::app::watchlist
