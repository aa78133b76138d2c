/*
 * Builds the rows of the orders view and the text forms of orders and trades. orderRow turns one
 * trade into named cells plus decimal cost and return amounts; for a combination it may have to
 * wait while fillLegs looks up the legs. ordersFrame then sorts finished rows, formats them by
 * column and adds the totals. Amounts stay decimals until ordersFrame writes them, so the totals
 * are sums of exact figures and not of rounded texts. orderText serves both the error messages of
 * orderRow and the longer tradeText.
 */
#include "app/cmds/portfolio/orderrows.hpp"

#include <algorithm>
#include <cmath>
#include <regex>
#include <sstream>

#include <date/date.h>
#include <fmt/format.h>

#include "app/record/record.hpp"
#include "app/cmds/portfolio/services.hpp"
#include "app/cmds/portfolio/viewtable.hpp"
#include "app/instruments/descriptors.hpp"
#include "app/core/questions.hpp"
#include "util/error.hpp"
#include "util/numfmt.hpp"

namespace kx::app::cmds::portfolio {
namespace asio = boost::asio;
using broker::Contract;
using util::Decimal;
using util::json;

namespace {

// Set: neither the broker's unset marker nor our own empty value.
bool isSet(const Decimal& d) {
    return !d.isNaN() && isset(d);
}
bool isSet(double d) {
    return !std::isnan(d) && isset(d);
}

// An order price as a number: 0 when zero or absent.
Decimal priceOrZero(const Decimal& d) {
    return isSet(d) ? d : Decimal(0);
}

// Local symbols in the OCC layout pad the root with blanks; removing them gives one compact word.
std::string noBlanks(std::string s) {
    std::erase(s, ' ');
    return s;
}

std::string money(const Decimal& d) {
    return util::formatNumber(d, ",.2f");
}

// One combination leg: side letter, ratio, right, expiration, strike, local symbol.
struct LegTuple {
    std::string side;
    int ratio = 0;
    std::string right, expiration;
    double strike = 0;
    std::string localSymbol;
};

// Right, expiration and strike from the OCC layout of the second word of a leg's
// local symbol; nothing when the word does not have that layout.
std::optional<LegTuple> occFields(const std::string& word) {
    // Six date digits, C or P, then eight strike digits in thousandths. In C00190000 the right is
    // C and the strike 190000 / 1000 = 190; a year of 24 is read as 2024.
    static const std::regex occ("^(\\d{2})(\\d{2})(\\d{2})([CP])(\\d{8})$");
    std::smatch m;
    if (!std::regex_match(word, m, occ)) return std::nullopt;
    LegTuple t;
    t.right = m[4];
    t.expiration = fmt::format("20{}-{}-{}", m[1].str(), m[2].str(), m[3].str());
    t.strike = std::round(std::stoll(m[5]) / 1000.0 * 100) / 100;
    return t;
}

// Writes the leg cells of a combination and returns the plain average of the leg multipliers, or 0
// when there are no legs. `bag` and `cells` are references used after a suspension, so the caller
// must keep them alive until this finishes.
asio::awaitable<double> fillLegs(AppRecord& state, const Contract& bag, json& cells) {
    std::vector<LegTuple> legs;
    double totalMultiplier = 0;
    for (const auto& leg : bag.comboLegs) {
        // Only a leg missing from the cache needs a lookup by contract id, so the coroutine
        // suspends only for such legs.
        std::optional<Contract> c = cachedContract(state, leg.conId);
        if (!c) {
            Contract byId;
            byId.conId = leg.conId;
            c = co_await qualifyOne(state, byId);
        }
        totalMultiplier += contractMultiplier(*c);
        std::istringstream words(c->localSymbol);
        std::string first, second;
        words >> first >> second;
        // Futures options aren't read through the OCC layout; their right, expiration and strike
        // stay at the empty defaults.
        if (broker::kindOf(*c) == broker::ContractKind::FuturesOption) second.clear();
        LegTuple t;
        if (!second.empty())
            if (auto parsed = occFields(second)) t = *parsed;
        t.side = leg.action.substr(0, 1);
        t.ratio = leg.ratio;
        t.localSymbol = noBlanks(c->localSymbol);
        legs.push_back(t);
    }
    // Leaves before the division by the leg count; the 0 tells orderRow to use the multiplier of
    // the combination itself.
    if (legs.empty()) co_return 0.0;
    // Ratios don't weigh in: two legs of 100 give 200 / 2 = 100, whatever their ratios.
    totalMultiplier /= static_cast<double>(legs.size());
    // A cell is written only when every leg agrees on it. Two calls of one expiration with strikes
    // 190 and 195 fill PC and date but leave strike alone.
    auto all = [&](auto field) {
        return std::all_of(legs.begin(), legs.end(),
                           [&](const LegTuple& t) { return field(t) == field(legs[0]); });
    };
    if (all([](const LegTuple& t) { return t.right; })) cells["PC"] = legs[0].right;
    if (all([](const LegTuple& t) { return t.expiration; })) cells["date"] = legs[0].expiration;
    if (all([](const LegTuple& t) { return t.strike; })) cells["strike"] = legs[0].strike;
    cells["legs"] = nameForContract(state, bag);
    co_return totalMultiplier;
}

// Zero, missing and non-numeric values become blank; 1500 becomes "1,500".
json countCell(const json& v) {
    if (!v.is_number() || v.get<double>() == 0) return "";
    return util::formatNumber(v.get<double>(), ",.0f");
}

}  // namespace

// ordersFrame looks cells up by these names, so a new column needs a cell of the same name from
// orderRow or it stays blank.
const std::vector<std::string>& orderColumns() {
    static const std::vector<std::string> columns = {
        "id",      "parentId", "clientId",  "action",   "sym",    "PC",    "date",
        "strike",  "xchange",  "orderType", "strategy", "params", "vol",   "qty",
        "cashQty", "filled",   "rem",       "lmt",      "aux",    "trail", "tif",
        "4-8",     "lreturn",  "lcost",     "occ",      "legs"};
    return columns;
}

// `trade` and `state` are held by reference across the wait for the legs and must outlive it.
// Throws for an action other than BUY or SELL, and for a SELL with a negative price and no
// positive one.
asio::awaitable<OrderRow> orderRow(AppRecord& state, const broker::Trade& trade) {
    const Contract& c = trade.contract;
    const broker::Order& o = trade.order;
    OrderRow row;
    row.id = o.orderId;
    row.sym = c.symbol;
    row.occ = (broker::kindOf(c) == broker::ContractKind::Option ||
               broker::kindOf(c) == broker::ContractKind::FuturesOption)
                  ? noBlanks(c.localSymbol)
                  : "";
    json& cells = row.cells;
    cells["id"] = o.orderId;
    cells["sym"] = c.symbol;
    // Must come before fillLegs, whose shared leg values are meant to replace what is in the same
    // cells.
    parseContractOptionFields(c, cells);
    cells["occ"] = row.occ;
    cells["parentId"] = trade.orderStatus.parentId;
    cells["clientId"] = trade.orderStatus.clientId;
    cells["action"] = o.action;
    cells["xchange"] = c.exchange;
    cells["orderType"] = o.orderType;
    cells["strategy"] = o.algoStrategy;
    std::string params;
    for (const auto& tv : o.algoParams)
        params += (params.empty() ? "" : ", ") + tv.tag + "=" + tv.value;
    cells["params"] = params;
    if (isSet(o.volatility)) cells["vol"] = o.volatility;
    cells["qty"] = o.totalQuantity.toDouble();
    if (isSet(o.cashQty)) cells["cashQty"] = money(o.cashQty);
    // Derived from the remaining quantity, not from the status's own filled field: 100 ordered
    // with 40 remaining shows 60.
    cells["filled"] = (o.totalQuantity - trade.orderStatus.remaining).toDouble();
    cells["rem"] = trade.orderStatus.remaining.toDouble();
    cells["lmt"] = money(o.lmtPrice);
    cells["aux"] = money(o.auxPrice);
    if (isSet(o.trailStopPrice)) cells["trail"] = money(o.trailStopPrice);
    cells["tif"] = o.tif;
    cells["4-8"] = o.outsideRth;

    double totalMultiplier = 0.0;
    if (c.isBag()) totalMultiplier = co_await fillLegs(state, c, cells);
    const double m = totalMultiplier != 0 ? totalMultiplier : contractMultiplier(c);

    const Decimal L = priceOrZero(o.lmtPrice), A = priceOrZero(o.auxPrice);
    // A nonzero auxiliary price takes precedence over the limit. Quantity 2 at limit 1.50 with
    // multiplier 100 gives 300; an auxiliary price of 1.40 makes it 280.
    const Decimal P = (A.isZero() ? L : A) * o.totalQuantity * Decimal::fromShortest(m);
    if (o.action == "SELL") {
        // A SELL without a price (MKT PRT, MOC, an adaptive market order) counts 0,
        // as a market order does; only a negative price is refused.
        const bool negative = L < Decimal(0) || A < Decimal(0);
        // A negative price passes if the other one is positive: limit -0.50 with auxiliary price 1
        // is accepted, and the amount then uses the 1.
        if (negative && !(L > Decimal(0) || A > Decimal(0)))
            throw util::Error("How is your order trigger price negative? Order: " + orderText(o));
        row.lreturn = P;
    } else if (o.action == "BUY") {
        // Buying at a negative limit brings money in: limit -1.20, no auxiliary price, quantity 1
        // and multiplier 100 make P -120, shown as a return of 120.
        if (L < Decimal(0))
            row.lreturn = -P;
        else
            row.lcost = P;
    } else {
        throw util::Error("How did you get a non-BUY AND non-SELL order action? Got: " +
                          orderText(o));
    }
    row.logs = trade.log;
    co_return row;
}

// Takes the rows by value because it reorders them and writes the amounts into their cells.
util::Frame ordersFrame(std::vector<OrderRow> rows) {
    // The first differing key decides, and rows equal in all five keep their incoming order.
    // Sorting precedes formatting, so qty is still compared as a number.
    std::stable_sort(rows.begin(), rows.end(), [](const OrderRow& a, const OrderRow& b) {
        for (const char* key : {"date", "sym", "strike", "qty", "action"}) {
            int c = compareCells(a.cells.value(key, json()), b.cells.value(key, json()));
            if (c != 0) return c < 0;
        }
        return false;
    });
    util::Frame df{orderColumns(), {}, {}};
    Decimal lreturn(0), lcost(0);
    auto add = [&](const json& cells, const std::string& label) {
        std::vector<json> out;
        for (const auto& col : df.columns) {
            // A cell the row never set arrives as null and is shown as a blank by one of the
            // branches below.
            json v = cells.value(col, json());
            if (col == "qty" || col == "filled" || col == "rem" || col == "clientId" ||
                col == "parentId")
                v = countCell(v);
            else if (col == "4-8")
                v = v.is_boolean() && v.get<bool>() ? json(true) : json("");
            else if (v.is_null())
                v = "";
            out.push_back(std::move(v));
        }
        df.rows.push_back(std::move(out));
        df.index.push_back(label);
    };
    {
        // Covers the additions and the formatting of the totals, so large sums keep their digits.
        util::DecimalContextGuard wide({.precision = 34});
        for (auto& r : rows) {
            r.cells["lreturn"] = money(r.lreturn);
            r.cells["lcost"] = money(r.lcost);
            lreturn += r.lreturn;
            lcost += r.lcost;
            add(r.cells, std::to_string(r.id));
        }
        // Only these three cells are given; the quantity and other columns of the total row come
        // out blank.
        add(json{{"id", "Total"}, {"lreturn", money(lreturn)}, {"lcost", money(lcost)}}, "Total");
    }
    return df;
}

std::string orderText(const broker::Order& o) {
    return fmt::format(
        "Order(orderId={}, clientId={}, permId={}, action='{}', totalQuantity={}, "
        "orderType='{}', lmtPrice={}, auxPrice={}, trailStopPrice={}, tif='{}', "
        "outsideRth={}, parentId={}, algoStrategy='{}', account='{}', orderRef='{}', "
        "transmit={})",
        o.orderId, o.clientId, o.permId, o.action, o.totalQuantity.toString(), o.orderType,
        o.lmtPrice.toString(), o.auxPrice.toString(), o.trailStopPrice.toString(), o.tif,
        o.outsideRth, o.parentId, o.algoStrategy, o.account, o.orderRef, o.transmit);
}

// Cuts to milliseconds, so the seconds read like 05.123. The offset is appended as fixed text,
// which assumes the time point counts in UTC.
std::string logTime(broker::TimePoint time) {
    return date::format("%F %T", std::chrono::floor<std::chrono::milliseconds>(time)) + "+00:00";
}

// Fills appear only as a count, while each log entry gets a line of its own.
std::string tradeText(const broker::Trade& t) {
    std::string out =
        "Trade(\n    contract=" + broker::toString(t.contract) +
        ",\n    order=" + orderText(t.order) +
        fmt::format(
            ",\n    orderStatus=OrderStatus(orderId={}, status='{}', "
            "filled={}, remaining={}, avgFillPrice={}, permId={}, "
            "parentId={}, lastFillPrice={}, clientId={}, whyHeld='{}'),",
            t.orderStatus.orderId, t.orderStatus.status, t.orderStatus.filled.toString(),
            t.orderStatus.remaining.toString(), t.orderStatus.avgFillPrice, t.orderStatus.permId,
            t.orderStatus.parentId, t.orderStatus.lastFillPrice, t.orderStatus.clientId,
            t.orderStatus.whyHeld) +
        fmt::format("\n    fills={},\n    log=[", t.fills.size());
    for (const auto& e : t.log)
        out += fmt::format(
            "\n        TradeLogEntry(time={}, status='{}', message='{}', "
            "errorCode={}),",
            logTime(e.time), e.status, e.message, e.errorCode);
    return out + "\n    ])";
}

}  // namespace kx::app::cmds::portfolio
