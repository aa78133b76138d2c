/*
 * Decides whether an order fills against a quote, at what price, and what the fill costs. An
 * order's type is first reduced to a rule, a trigger plus a fill style, and the pricing then works
 * from that rule and from state the caller keeps for each order between quotes. A combination gets
 * its quote from its legs and can then be priced like a single instrument. The price grid,
 * commission and margin helpers keep no state and read the instrument and the world.
 */
#include "tools/gateway-sim/matching.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace kx::sim {

namespace {
// An unset decimal is NaN and becomes 0 here, so callers that must tell "unset" from zero test
// isNaN themselves.
double num(const util::Decimal& d) {
    return d.isNaN() ? 0 : d.toDouble();
}
}  // namespace

// The style starts as Limit, so branches that don't set it, such as STP LMT and LIT, fill as limit
// orders once triggered.
TypeRule ruleOf(const broker::Order& o) {
    const std::string& t = o.orderType;
    TypeRule r;
    if (t == "MKT" || t == "MKT PRT" || t == "MOC" || t == "MOO" || t == "MTL" || t == "SNAP MKT" ||
        t == "REL + MKT") {
        r.style = Style::Market;
    } else if (t == "STP" || t == "STP PRT") {
        r.trigger = r.needsAux = true;
        r.style = Style::Market;
    } else if (t == "STP LMT") {
        r.trigger = r.needsAux = r.needsLimit = true;
    } else if (t == "MIT") {
        r.trigger = r.needsAux = true;
        r.style = Style::Market;
    } else if (t == "LIT") {
        r.trigger = r.needsAux = r.needsLimit = true;
    } else if (t == "TRAIL") {
        r.trigger = r.trailing = true;
        r.style = Style::Market;
    } else if (t == "TRAIL LIMIT") {
        r.trigger = r.trailing = true;
    } else if (t == "MIDPRICE" || t == "PEG MID" || t == "SNAP MID") {
        r.style = Style::Midpoint;
    } else if (t == "LMT") {
        r.needsLimit = true;
    }
    // REL, SNAP PRIM, LMT + MKT, REL + LMT and other types: a limit when one is
    // given, else market.
    if (!r.needsLimit && r.style == Style::Limit && o.lmtPrice.isNaN()) r.style = Style::Market;
    return r;
}

// Must be called with the same state for each new quote of an order. Once triggered is set it
// stays set, and later calls skip the trigger and go straight to pricing, even if the quote has
// moved back.
std::optional<double> fillPrice(const broker::Order& o, MatchState& s, const Touch& t) {
    bool buy = o.action == "BUY";
    TypeRule rule = ruleOf(o);
    double lmt = num(o.lmtPrice);
    if (rule.trigger && !s.triggered) {
        const std::string& type = o.orderType;
        double aux = num(o.auxPrice);
        if (rule.trailing) {
            double ref = buy ? t.ask : t.bid;
            // An amount in auxPrice wins over a percentage, which is taken of the current quote: 2
            // % of a bid of 100 trails by 2.
            double trail = !o.auxPrice.isNaN() && aux > 0        ? aux
                           : !broker::isUnset(o.trailingPercent) ? ref * o.trailingPercent / 100
                                                                 : 0;
            double candidate = buy ? ref + trail : ref - trail;
            if (s.trailStop == 0) {
                // The first quote starts the stop at the order's own stop price, or at the
                // trailing distance from the market when it gives none.
                s.trailStop = o.trailStopPrice.isNaN() ? candidate : num(o.trailStopPrice);
            }
            // The stop moves with the market in one direction only. Selling with a trail of 2, a
            // bid of 100 sets 98 and a bid of 105 raises it to 103; at 102.90 the candidate is
            // 100.90, the stop stays at 103 and the order triggers.
            s.trailStop = buy ? std::min(s.trailStop, candidate) : std::max(s.trailStop, candidate);
            s.triggered = buy ? t.ask >= s.trailStop : t.bid <= s.trailStop;
            if (s.triggered && type == "TRAIL LIMIT") {
                double off = num(o.lmtPriceOffset);
                lmt = buy ? s.trailStop + off : s.trailStop - off;
            }
        } else if (type == "MIT" || type == "LIT") {
            // Touch orders trigger on a move in the order's favour, a buy when the ask falls to
            // the price; the stops below trigger on the opposite move.
            s.triggered = buy ? t.ask <= aux : t.bid >= aux;
        } else {
            // Either the last trade or the near quote reaching the stop is enough.
            s.triggered = buy ? std::max(t.last, t.ask) >= aux : std::min(t.last, t.bid) <= aux;
        }
        if (!s.triggered) return std::nullopt;
    }
    // The limit is a local value while the stop is kept in the state, so it is derived again on
    // each call after the trigger.
    if (o.orderType == "TRAIL LIMIT") {
        double off = num(o.lmtPriceOffset);
        lmt = buy ? s.trailStop + off : s.trailStop - off;
    }
    switch (rule.style) {
        case Style::Market:
            return buy ? t.ask : t.bid;
        case Style::Midpoint: {
            double mid = t.mid();
            // No limit, or a limit of 0, means that the midpoint has no cap.
            if (o.lmtPrice.isNaN() || lmt == 0) return mid;
            if (buy ? mid <= lmt : mid >= lmt) return mid;
            return std::nullopt;
        }
        case Style::Limit:
            // Fills at the quote, not at the limit: a buy limited to 10.00 with the ask at 9.95
            // pays 9.95.
            if (buy && t.ask <= lmt) return std::min(t.ask, lmt);
            if (!buy && t.bid >= lmt) return std::max(t.bid, lmt);
            return std::nullopt;
    }
    return std::nullopt;
}

// Buying a leg quoted 5.00/5.20 and selling one quoted 2.00/2.10 gives an ask of 5.20 - 2.00 =
// 3.20 and a bid of 5.00 - 2.10 = 2.90. The results can be negative. One unknown leg leaves the
// whole bag without a price.
std::optional<Touch> bagTouch(const World& w, const Contract& bag) {
    if (bag.comboLegs.empty()) return std::nullopt;
    Touch t;
    for (const auto& leg : bag.comboLegs) {
        const Instrument* i = w.byConId(leg.conId);
        if (!i) return std::nullopt;
        double sign = leg.action == "SELL" ? -1 : 1;
        const auto& q = i->quote;
        // Buying the spread pays the asks of bought legs and gets the bids of sold ones.
        t.ask += leg.ratio * (sign > 0 ? q.ask : -q.bid);
        t.bid += leg.ratio * (sign > 0 ? q.bid : -q.ask);
        t.last += sign * leg.ratio * q.last;
    }
    return t;
}

double priceIncrement(const World& w, const Instrument& i, double price) {
    std::string ids = i.details.marketRuleIds;
    int rule = 0;
    try {
        // The first id of the comma-separated list is used; an empty or non-numeric text makes
        // stoi throw and falls back to the minimum tick.
        rule = std::stoi(ids.substr(0, ids.find(',')));
    } catch (const std::exception&) {
        return i.details.minTick;
    }
    const auto* increments = w.marketRule(rule);
    if (!increments || increments->empty()) return i.details.minTick;
    double inc = increments->front().increment;
    // The last edge at or below the price wins, so the rule's steps must be in ascending order.
    // With 0.01 from 0 and 0.05 from 3, a price of 3.20 gets 0.05. The absolute value lets
    // negative prices use the same steps.
    for (const auto& p : *increments) {
        if (std::fabs(price) >= p.lowEdge) inc = p.increment;
    }
    return inc;
}

bool onGrid(double price, double increment) {
    if (increment <= 0) return true;
    double steps = price / increment;
    // The tolerance is needed because decimal prices are not exact in binary: 0.3 / 0.1 comes out
    // just under 3.
    return std::fabs(steps - std::round(steps)) < 1e-6;
}

double commissionOf(const Instrument& i, double shares, double price, double multiplier) {
    const auto& type = i.details.contract.secType;
    shares = std::fabs(shares);
    double c;
    if (type == "OPT" || type == "FOP") {
        c = std::max(1.0, 0.65 * shares);
    } else if (type == "FUT") {
        c = 0.85 * shares;
    } else {
        // 1000 shares at 20 cost 5.00, 100 shares at 50 the minimum of 1.00, and 1000 shares at
        // 0.20 are capped at 2.00. The inner max keeps the upper bound from dropping below the
        // lower one, which std::clamp does not allow.
        c = std::clamp(0.005 * shares, 1.0, std::max(1.0, 0.01 * shares * price * multiplier));
    }
    return std::round(c * 100) / 100;
}

broker::OrderState whatIfState(const World& w, const Instrument& i, double shares, double price) {
    auto value = [&](const char* tag) {
        // Takes the first row of the tag, or 0 without one; the text must be a number, or stod
        // throws.
        for (const auto& v : w.summary(tag)) return std::stod(v.value);
        return 0.0;
    };
    double mult = w.multiplierOf(i);
    double notional = std::fabs(shares) * price * mult;
    double commission = commissionOf(i, shares, price, mult);
    double init = value("InitMarginReq"), maint = value("MaintMarginReq");
    double equity = value("EquityWithLoanValue");
    // A future takes its initial margin, a fraction of its notional; anything else
    // is margined at 30 % (25 % maintenance).
    const bool future = i.details.contract.secType == "FUT";
    // 100 shares at 50 have a notional of 5000, so 1500 initial and 1250 maintenance.
    double initChange = (future ? 0.06 : 0.3) * notional;
    double maintChange = (future ? 0.05 : 0.25) * notional;
    auto money = [](double v) { return fmt::format("{:.2f}", v); };
    broker::OrderState s;
    s.status = "PreSubmitted";
    s.initMarginBefore = money(init);
    s.maintMarginBefore = money(maint);
    s.equityWithLoanBefore = money(equity);
    s.initMarginChange = money(initChange);
    s.maintMarginChange = money(maintChange);
    // The order changes equity by its commission alone, as the position bought is worth what was
    // paid.
    s.equityWithLoanChange = money(-commission);
    s.initMarginAfter = money(init + initChange);
    s.maintMarginAfter = money(maint + maintChange);
    s.equityWithLoanAfter = money(equity - commission);
    s.commission = commission;
    s.minCommission = commission;
    s.maxCommission = commission;
    s.commissionCurrency = "USD";
    // A future is held against its margin, anything else against its full value. The warning is
    // text only and leaves the status as it is.
    if ((future ? initChange : notional) > equity)
        s.warningText = "The order value exceeds the equity with loan value";
    return s;
}

}  // namespace kx::sim
