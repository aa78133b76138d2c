/*
 * Works out the figures of a what-if preview, logging them as it goes and storing many of them in
 * an ordered JSON report. completePreviewReport settles the price and the signed quantity once,
 * puts them in a Sections object and runs its methods in a fixed order; they write to the same
 * report, and perUnit adds to the commission mapping that roundtrip begins. The viability check
 * comes late, so a trade short of equity still gets the earlier sections and misses just the
 * funds. When a needed amount is missing a section throws, leaving in the report whatever was
 * filled before.
 */
#include "app/placement/preview.hpp"

#include <cmath>
#include <numeric>

#include <fmt/format.h>

#include "app/helpers/money.hpp"
#include "util/decimal.hpp"
#include "util/error.hpp"
#include "util/log.hpp"
#include "util/numfmt.hpp"

namespace kx::app::placement {

using nlohmann::ordered_json;
using util::formatNumber;

namespace {

// A commission estimate counts only when it is there and not zero.
bool present(const std::optional<double>& x) {
    return x && *x != 0;
}

// Throws instead of falling back to zero, so a missing amount can't pass for a real one in the
// figures.
double need(const std::optional<double>& x, const char* name) {
    if (!x) throw util::Error(fmt::format("The what-if state has no {} to preview with", name));
    return *x;
}

// A whole number without decimals ("100"), any other as its shortest text.
std::string plainNumber(double x) {
    // The bound keeps the cast within the range of long long; infinities, NaN and larger values
    // take the other path.
    if (std::isfinite(x) && x == std::trunc(x) && std::fabs(x) < 1e15)
        return fmt::format("{}", static_cast<long long>(x));
    return util::reprDouble(x);
}

// Builds the format for prices: 2 digits give ",.2f", so 1234.5 prints as 1,234.50.
std::string priceSpec(int digits) {
    return fmt::format(",.{}f", digits);
}

bool isContractKind(const broker::Contract& c) {
    auto k = broker::kindOf(c);
    return k == broker::ContractKind::Bag || k == broker::ContractKind::Option ||
           k == broker::ContractKind::Future || k == broker::ContractKind::FuturesOption;
}

// The working set of one completePreviewReport call. It holds references to the caller's report,
// state and inputs, so it must not outlive them.
struct Sections {
    ordered_json& report;
    const WhatIfState& s;
    const PreviewInputs& in;
    // Stays signed, so amounts divided by it change sign for a credit. Sections that need a size
    // take its absolute value.
    double qty;        // entry quantity, signed
    double price;      // the price the order's value is taken at
    double baseTotal;  // qty x price x multiplier
    std::string nameOfThing;
    const std::string& desc;

    void limitLine();
    void margin();
    void leverage();
    void underlyingLeverage();
    void roundtrip();
    void perUnit();
    void spread();
    void deltaWarnings();
    void marginRisk();
    bool viable();
    void funds();
};

// Writes to the log alone. A price of 2.50 with a multiplier of 100 shows as $2.50 and, at its
// actual cost, $250.00.
void Sections::limitLine() {
    if (!in.previewPrice) return;
    double p = *in.previewPrice;
    auto spec = priceSpec(in.digits);
    util::log::info("[{}] PREVIEW LIMIT PRICE PER {}: ${} (actual @ {}x: ${})", desc, nameOfThing,
                    formatNumber(p, spec), plainNumber(in.multiplier),
                    formatNumber(p * in.multiplier, spec));
}

void Sections::margin() {
    // A state that carries a warning gets no margin figures, and the report's margin mapping stays
    // empty.
    if (!s.warningText.empty()) return;
    double init = need(s.initMarginChange, "initMarginChange");
    // Written as a negation so that NaN is turned away along with zero and negative margin.
    if (!(init > 0)) return;
    double maint = need(s.maintMarginChange, "maintMarginChange");
    auto& m = report["margin"];
    // With a base total of zero the initial margin is measured against itself and comes out as 100
    // %. Otherwise 5,000 of margin on a 10,000 order gives 50 %.
    double pctInit = init / (baseTotal != 0 ? baseTotal : init) * 100;
    double pctMaint = maint / (baseTotal != 0 ? baseTotal : maint) * 100;
    util::log::info("[{}] PREVIEW MARGIN REQUIREMENT INIT: {} % ({})", desc,
                    formatNumber(pctInit, ",.2f"), fmtmoney(init));
    m["requirement_init_pct"] = roundHalfEven(pctInit, 2);
    m["requirement_init_amount"] = init;
    m["commission"] = present(s.commission) ? ordered_json(*s.commission) : ordered_json(nullptr);
    util::log::info("[{}] PREVIEW MARGIN REQUIREMENT MAIN: {} % (IBKR is loaning {} %)", desc,
                    formatNumber(pctMaint, ",.2f"), formatNumber(100 - pctMaint, ",.2f"));
    m["requirement_main_pct"] = roundHalfEven(pctMaint, 2);
    m["requirement_main_loan_pct"] = roundHalfEven(100 - pctMaint, 2);
    // Maintenance margin above the initial one leaves no room for a drawdown. For 100 shares worth
    // 10,000 with 5,000 initial and 4,000 maintenance, the percentages are 50 and 40, the allowed
    // drawdown is 100 * (1 - 40 / 50) = 20 % and the points are 1,000 / 1 / 100 = 10 per share.
    if (pctInit != 0 && init >= maint) {
        double drawdown = 100 * (1 - pctMaint / pctInit);
        util::log::info("[{}] PREVIEW MARGIN REQUIREMENT DRAWDOWN ALLOWED: {} %", desc,
                        formatNumber(drawdown, ",.2f"));
        m["drawdown_allowed_pct"] = roundHalfEven(drawdown, 2);
        double points = (init - maint) / in.multiplier / qty;
        util::log::info("[{}] PREVIEW MARGIN REQUIREMENT DRAWDOWN LEVERAGE POINTS: {}", desc,
                        formatNumber(points, priceSpec(in.digits)));
        m["drawdown_leverage_points"] = roundHalfEven(points, in.digits);
        util::log::info("[{}] PREVIEW MAINT MARGIN PER {}: {}", desc, nameOfThing,
                        fmtmoney(maint / qty));
        if (maint != 0) m["maint_per_share"] = roundHalfEven(maint / qty, 2);
    }
    util::log::info("[{}] PREVIEW INIT MARGIN PER {}: {}", desc, nameOfThing, fmtmoney(init / qty));
    m["init_per_share"] = roundHalfEven(init / qty, 2);
}

void Sections::leverage() {
    const char* kind = isContractKind(in.contract) ? "CONTRACT" : "STOCK";
    double ewlc = need(s.equityWithLoanChange, "equityWithLoanChange");
    double init = need(s.initMarginChange, "initMarginChange");
    // Leverage is left out when the trade raises equity and takes no initial margin.
    if (!(ewlc <= 0 || init > 0)) return;
    struct Move {
        double amt;
        const char* key;
    };
    for (auto [amt, key] :
         {Move{0.2, "0_20"}, Move{0.75, "0_75"}, Move{1, "1"}, Move{3, "3"}, Move{5, "5"}}) {
        // The sign of the quantity carries through: 5 contracts at multiplier 100 gain 100 on a
        // 0.20 move, and -5 give -100.
        double lev = amt * in.multiplier * qty;
        util::log::info("[{}] PREVIEW LEVERAGE ({} x {}): ${} {} MOVE LEVERAGE is ${}", desc,
                        formatNumber(qty, ","), plainNumber(in.multiplier),
                        formatNumber(amt, ",.2f"), kind, formatNumber(lev, ",.2f"));
        report["leverage"][fmt::format("per_{}_move", key)] = roundHalfEven(lev, 2);
    }
}

void Sections::underlyingLeverage() {
    // The upper commission estimate is preferred, so the exit figures below lean to the costly
    // side; the flat one stands in when there is no upper bound.
    std::optional<double> high = present(s.maxCommission) ? s.maxCommission : s.commission;
    if (!present(high) || !in.keyQuote || !in.keyQuote->present || !in.keyQuote->delta) return;
    double delta = std::fabs(*in.keyQuote->delta);
    // A delta of 1 or more, or NaN, gets no lines here.
    if (!(delta < 1)) return;
    for (double amt : {1.0, 3.0, 9.0}) {
        // Two contracts at multiplier 100 and delta 0.5 make 300 on a 3.00 move. With a commission
        // of 1.50 the exit figure is 297, as the commission is taken off twice, for entry and
        // exit.
        double move = amt * in.multiplier * std::fabs(qty) * delta;
        util::log::info("[{}] ${} UNDERLYING MOVE LEVERAGE is {} (exit: {:>6})", desc,
                        formatNumber(amt, ",.2f"), fmtmoney(move), fmtmoney(move - 2 * *high));
    }
}

void Sections::roundtrip() {
    // An upper estimate alone isn't enough: the range needs a lower or a flat one to start from.
    if (!present(s.minCommission) && !present(s.commission)) return;
    double low = present(s.minCommission) ? *s.minCommission : *s.commission;
    // An estimate without an upper bound is taken at its lower one.
    double high = present(s.maxCommission) ? *s.maxCommission : s.commission ? *s.commission : low;
    // The absolute quantity keeps the cost positive for a credit too. A commission of 2.50 on two
    // contracts at multiplier 100 needs 2 * 2.50 / 200 = 0.025 points to pay for both ways.
    double per = in.multiplier * std::fabs(qty);
    auto spec = priceSpec(in.digits);
    std::string points =
        low == high ? fmt::format("(${}): ${}", formatNumber(2 * low, spec),
                                  formatNumber(2 * low / per, spec))
                    : fmt::format("(${} to ${}): ${} to ${}", formatNumber(2 * low, spec),
                                  formatNumber(2 * high, spec), formatNumber(2 * low / per, spec),
                                  formatNumber(2 * high / per, spec));
    util::log::info("[{}] CONTRACT POINTS TO PAY ROUNDTRIP COMMISSION {}", desc, points);
    auto& c = report["commission"];
    // The report takes the low end of the range; the high end appears in the log line.
    c["roundtrip_total"] = 2 * low;
    c["roundtrip_per_share"] = 2 * low / per;
}

// Uses the estimated range when there is a lower bound and the flat commission otherwise, so the
// report gets the keys of one form or the other. With neither, it adds no figures.
void Sections::perUnit() {
    auto& c = report["commission"];
    std::string currency = s.commissionCurrency.empty() ? "USD" : s.commissionCurrency;
    if (present(s.minCommission)) {
        double mn = *s.minCommission;
        double mx = s.maxCommission.value_or(0);
        util::log::info("[{}] PREVIEW COMMISSION PER {}: ${} to ${}", desc, nameOfThing,
                        formatNumber(mn / qty, ".4f"), formatNumber(mx / qty, ".4f"));
        c["per_share_min"] = mn / qty;
        if (present(s.maxCommission)) c["per_share_max"] = mx / qty;
        c["per_contract_min"] = mn;
        c["per_contract_max"] = mx;
        c["currency"] = currency;
        // Dividing by the multiplier as well gives the cost per unit of the underlying: 0.65 on
        // one contract of 100 is 0.0065, and 0.0130 for the round trip.
        if (in.multiplier > 1) {
            double tcmin = mn / qty / in.multiplier, tcmax = mx / qty / in.multiplier;
            util::log::info("[{}] PREVIEW COMMISSION PER UNDERLYING: ${} to ${} (2x: ${} to ${})",
                            desc, formatNumber(tcmin, ".4f"), formatNumber(tcmax, ".4f"),
                            formatNumber(2 * tcmin, ".4f"), formatNumber(2 * tcmax, ".4f"));
        }
    } else if (present(s.commission)) {
        double comm = *s.commission;
        std::string legComm;
        // For a combo the commission is also split over its legs: 5.20 for two spreads of four
        // legs is 0.65 per leg.
        if (in.contract.isBag()) {
            auto n = static_cast<double>(in.contract.comboLegs.size());
            legComm = fmt::format(" (per ech leg ({}): ${})", in.contract.comboLegs.size(),
                                  formatNumber(comm / (qty * n), ".4f"));
        }
        util::log::info("[{}] PREVIEW COMMISSION PER CONTRACT: ${}{}", desc,
                        formatNumber(comm / qty, ".4f"), legComm);
        c["per_contract_flat"] = comm;
        c["per_share_flat"] = comm / qty;
        c["currency"] = currency;
        double tc = comm / qty / in.multiplier;
        if (in.multiplier > 1)
            util::log::info("[{}] PREVIEW COMMISSION PER UNDERLYING: ${} (2x: ${})", desc,
                            formatNumber(tc, ".4f"), formatNumber(2 * tc, ".4f"));
    }
}

// A missing bid counts as zero, but a missing ask throws, as the width can't be measured without
// it.
void Sections::spread() {
    double bid = in.bid.value_or(0);
    if (!in.ask)
        throw util::Error(fmt::format("[{}] No ask price to preview the spread with", desc));
    double ask = *in.ask;
    // The divisor is at least 1, which avoids dividing by a zero bid and keeps cheap quotes from
    // showing huge widths: 0.10 to 0.15 counts as about 5 %, not 50 %.
    double diff = (ask - bid) / std::max(1.0, bid) * 100;
    util::log::info("[{}] BID/ASK SPREAD IS {} % WIDE ({} spread @ {} total)", desc,
                    formatNumber(diff, ",.2f"), fmtmoney(ask - bid),
                    fmtmoney(qty * price * (diff / 100) * in.multiplier));
    auto& sp = report["spread"];
    sp["bid"] = bid;
    sp["ask"] = ask;
    sp["pct"] = roundHalfEven(diff, 2);
    if (diff > 5)
        util::log::warning(
            "[{}] WARNING: BID/ASK SPREAD ({} %) MAY CAUSE NOTICEABLE LOSS/SLIPPAGE ON EXIT", desc,
            formatNumber(diff, ",.2f"));
}

// Applies to options and futures options. A quote that doesn't exist throws, while one still
// waiting for its greeks or delta just warns. The absolute delta is tested, so a put at -0.10 is
// reported as low like a call at 0.10.
void Sections::deltaWarnings() {
    auto k = broker::kindOf(in.contract);
    if (k != broker::ContractKind::Option && k != broker::ContractKind::FuturesOption) return;
    if (!in.nameQuote)
        throw util::Error(fmt::format("[{}] No live quote {} to check the option's delta with",
                                      desc, in.symname));
    const auto& mg = *in.nameQuote;
    if (!mg.present) {
        util::log::warning("[{}] WARNING: OPTION GREEKS NOT YET POPULATED FOR DELTA CHECKING",
                           desc);
    } else if (!mg.delta || *mg.delta == 0) {
        util::log::warning("[{}] WARNING: OPTION DELTA NOT POPULATED YET", desc);
    } else if (std::fabs(*mg.delta) <= 0.15) {
        util::log::warning(
            "[{}] WARNING: OPTION DELTA IS LOW ({}) — THIS MAY NOT WORK FOR SHORT TERM TRADING",
            desc, formatNumber(*mg.delta, ".2f"));
    }
}

void Sections::marginRisk() {
    double init = need(s.initMarginChange, "initMarginChange");
    // Applies to sales that take initial margin; others leave without needing the amounts below.
    if (!(init > 0) || in.action != "SELL") return;
    double ewlc = need(s.equityWithLoanChange, "equityWithLoanChange");
    double risk = need(s.maintMarginChange, "maintMarginChange") - ewlc;
    // A base total of zero can't be divided by, so any risk then counts as a ratio of 1.
    double riskPct = baseTotal != 0 ? risk / baseTotal : (risk != 0 ? 1.0 : 0.0);
    std::string ratio = riskRewardText(riskPct);
    std::string whole = fmt::format(
        "{}:1",
        util::Decimal::fromDouble(riskPct).toIntegralValue(util::Rounding::HalfEven).toInt64());
    // The rounded whole ratio is added when the exact one is hard to read: a risk of 460 on 200
    // gives 2.3, shown as 23:10 (2:1). A ratio of 12:1 already equals its whole form and gets no
    // suffix.
    long long numerator = std::stoll(ratio.substr(0, ratio.find(':')));
    std::string suffix = numerator > 10 && whole != ratio ? " (" + whole + ")" : "";
    util::log::warning(
        "[{}] RISKING MARGIN: ${} (received ${} credit; risking {}x == {} Risk:Reward ratio{})",
        desc, formatNumber(risk, ",.2f"), formatNumber(baseTotal, ",.2f"),
        formatNumber(riskPct, ",.2f"), ratio, suffix);
}

// Missing commission estimates are logged but don't change the result, which depends on equity
// alone: 10,000 of equity after the trade against 12,000 of initial margin falls 2,000 short and
// gives false.
bool Sections::viable() {
    if (!present(s.commission) && !present(s.minCommission) && !present(s.maxCommission))
        util::log::error("[{}] TRADE NOT VIABLE DUE TO MISSING COMMISSION ESTIMATES", desc);
    double excess = need(s.equityWithLoanAfter, "equityWithLoanAfter") -
                    need(s.initMarginAfter, "initMarginAfter");
    if (excess < 0) {
        util::log::warning("[{}] TRADE NOT VIABLE. MISSING EQUITY: {}", desc, fmtmoney(excess));
        report["error"] =
            fmt::format("[{}] TRADE NOT VIABLE. MISSING EQUITY: {}", desc, fmtmoney(excess));
        return false;
    }
    return true;
}

void Sections::funds() {
    double maint = need(s.maintMarginChange, "maintMarginChange");
    // Without a maintenance change the risk is the equity given up, so a change of -500 counts as
    // 500. Adding 0.0 turns a negative zero into a plain one, which would otherwise print with a
    // minus sign.
    double risk =
        (maint != 0 ? maint : -need(s.equityWithLoanChange, "equityWithLoanChange")) + 0.0;
    double ewla = need(s.equityWithLoanAfter, "equityWithLoanAfter");
    double init = need(s.initMarginChange, "initMarginChange");
    auto& f = report["funds"];
    util::log::info("[{}] PREVIEW REMAINING INIT CASH AFTER TRADE ({}): {}", desc, fmtmoney(-init),
                    fmtmoney(ewla - need(s.initMarginAfter, "initMarginAfter")));
    // The need call in the log line above has already thrown if this optional is empty, so that
    // line must stay ahead of the dereference. The same holds for maintMarginAfter below.
    f["remaining_init"] = ewla - *s.initMarginAfter;
    util::log::info("[{}] PREVIEW REMAINING MAINT CASH AFTER TRADE ({}): {}", desc,
                    fmtmoney(-maint),
                    fmtmoney(ewla - need(s.maintMarginAfter, "maintMarginAfter")));
    f["remaining_maint"] = ewla - *s.maintMarginAfter;
    if (!in.availableFunds)
        throw util::Error(fmt::format("[{}] The account's AvailableFunds are not known yet", desc));
    // Zero funds would be a division by zero, so the section ends here without a used_pct; the
    // remaining amounts are already stored.
    if (*in.availableFunds == 0) {
        util::log::warning("[{}] PREVIEW TRADE PERCENTAGE OF FUNDS: no funds available", desc);
        return;
    }
    double fundsDiff = risk / *in.availableFunds * 100;
    // A negative share means the trade frees funds. It is logged with its sign turned and gets no
    // used_pct.
    if (fundsDiff < 0) {
        util::log::info("[{}] PREVIEW TRADE PERCENTAGE OF FUNDS ADDED: {} %", desc,
                        formatNumber(-fundsDiff, ",.2f"));
    } else {
        util::log::info("[{}] PREVIEW TRADE PERCENTAGE OF FUNDS USED: {} %", desc,
                        formatNumber(fundsDiff, ",.2f"));
        f["used_pct"] = roundHalfEven(fundsDiff, 2);
    }
}

}  // namespace

// Creating the sections up front fixes their order, as ordered_json keeps insertion order, and
// leaves an empty mapping for a section that is later skipped.
ordered_json newPreviewReport(const broker::Contract& contract) {
    return {
        {"contract", contractFields(contract)},
        {"order", ordered_json::object()},
        {"status", ordered_json::object()},
        {"margin", ordered_json::object()},
        {"leverage", {{"desc", "per share price move"}}},
        {"commission", ordered_json::object()},
        {"spread", ordered_json::object()},
        {"funds", ordered_json::object()},
    };
}

// Counts the ratio in tenths and reduces by the common divisor: 2.5 is 25 tenths and becomes 5:2,
// while 0.04 rounds to zero and becomes 0:1. A negative ratio keeps its sign on the first number.
std::string riskRewardText(double ratio) {
    util::Decimal r = util::Decimal::fromDouble(ratio).rescale(-1, util::Rounding::HalfEven);
    long long tenths = (r * util::Decimal(10)).toInt64();
    long long g = std::gcd(tenths < 0 ? -tenths : tenths, 10LL);
    return fmt::format("{}:{}", tenths / g, 10 / g);
}

bool completePreviewReport(ordered_json& report, const WhatIfState& status,
                           const PreviewInputs& in) {
    // Several sections divide by the quantity, so zero is refused before any of them runs.
    if (in.quantity == 0)
        throw util::Error(fmt::format("[{}] Cannot preview an order of zero quantity", in.desc));
    // A market order has no price of its own: it is valued at the side of the
    // quote it would take (the ask for a buy, the bid for a sell).
    double price = 0;
    if (in.previewPrice) {
        price = *in.previewPrice;
    } else {
        // Falls back to the other side when the preferred one is missing. With neither, the price
        // is 0 and so is the base total, a case margin and marginRisk handle.
        auto taken = in.action == "SELL" ? (in.bid ? in.bid : in.ask) : (in.ask ? in.ask : in.bid);
        price = taken.value_or(0);
        util::log::info("[{}] PREVIEW MARKET ORDER VALUED AT {}", in.desc,
                        formatNumber(price, priceSpec(in.digits)));
    }
    Sections sec{.report = report,
                 .s = status,
                 .in = in,
                 .qty = in.quantity,
                 .price = price,
                 .baseTotal = in.quantity * price * in.multiplier,
                 .nameOfThing = isContractKind(in.contract) ? "CONTRACT" : "SHARE",
                 .desc = in.desc};
    sec.limitLine();
    sec.margin();
    sec.leverage();
    sec.underlyingLeverage();
    sec.roundtrip();
    sec.perUnit();
    sec.spread();
    sec.deltaWarnings();
    sec.marginRisk();
    // On false the reason is already in the report under "error".
    if (!sec.viable()) return false;
    sec.funds();
    return true;
}

}  // namespace kx::app::placement
