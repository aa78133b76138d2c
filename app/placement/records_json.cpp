/*
 * Turns contracts, orders and what-if states into JSON whose keys keep the order they are written
 * in. The fields of an order are listed once and handed to a visitor, which either builds a tree
 * through the fieldJson overloads or appends text through the putField overloads. The two overload
 * sets must change together, or the text stops matching the tree's dump. A what-if state goes
 * through stages instead: broker state to optional rounded numbers, then to JSON, then to money
 * texts. The functions share no state and can be called in any order.
 */
#include "app/placement/records_json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "app/helpers/money.hpp"
#include "broker/unset.hpp"
#include "util/decimal.hpp"

namespace kx::app::placement {

using nlohmann::ordered_json;
using util::Decimal;

namespace {

// NaN is tested before the conversion and the unset marker after it, because the marker is
// recognised as a double. Either one gives null, so a reader never sees the marker as a real
// quantity.
ordered_json number(const Decimal& d) {
    if (d.isNaN()) return nullptr;
    double x = d.toDouble();
    if (broker::isUnset(x)) return nullptr;
    return x;
}

ordered_json number(double x) {
    if (std::isnan(x) || broker::isUnset(x) || std::isinf(x)) return nullptr;
    return x;
}

ordered_json integer(int x) {
    if (broker::isUnset(static_cast<int32_t>(x))) return nullptr;
    return x;
}

// Starts as an explicit array so that an empty list shows as [] and not as null.
ordered_json tags(const std::vector<broker::TagValue>& tv) {
    ordered_json out = ordered_json::array();
    for (const auto& t : tv) out.push_back({{"tag", t.tag}, {"value", t.value}});
    return out;
}

// Rounds the decimal text itself, before any conversion to binary: "2.675" is an exact half and
// goes to the even 2.68. The double 2.675 lies slightly below the half, so the overload for
// doubles gives 2.67. Text that does not parse gives none. The unset and infinity tests come
// before the rescale, so neither is rounded as if it were an amount.
std::optional<double> amount(const std::string& text) {
    Decimal d;
    if (!Decimal::tryParse(text, d) || d.isNaN()) return std::nullopt;
    double x = d.toDouble();
    if (broker::isUnset(x) || std::isinf(x)) return std::nullopt;
    return d.rescale(-2, util::Rounding::HalfEven).toDouble();
}

std::optional<double> amount(double x) {
    if (std::isnan(x) || broker::isUnset(x) || std::isinf(x)) return std::nullopt;
    return roundHalfEven(x, 2);
}

ordered_json opt(const std::optional<double>& x) {
    return x ? ordered_json(*x) : ordered_json(nullptr);
}

}  // namespace

// NaN and infinity have no decimal places and come back unchanged. The sign flips because rescale
// takes an exponent: places = 2 becomes -2, that is, steps of 0.01.
double roundHalfEven(double x, int places) {
    if (std::isnan(x) || std::isinf(x)) return x;
    return Decimal::fromDouble(x).rescale(-places, util::Rounding::HalfEven).toDouble();
}

ordered_json contractFields(const broker::Contract& c) {
    ordered_json legs = ordered_json::array();
    for (const auto& l : c.comboLegs)
        legs.push_back({{"conId", l.conId},
                        {"ratio", l.ratio},
                        {"action", l.action},
                        {"exchange", l.exchange}});
    return {
        {"secType", c.secType},
        {"conId", c.conId},
        {"symbol", c.symbol},
        {"lastTradeDateOrContractMonth", c.lastTradeDateOrContractMonth},
        {"strike", c.strike},
        {"right", c.right},
        {"multiplier", c.multiplier},
        {"exchange", c.exchange},
        {"primaryExchange", c.primaryExchange},
        {"currency", c.currency},
        {"localSymbol", c.localSymbol},
        {"tradingClass", c.tradingClass},
        {"comboLegs", legs},
    };
}

namespace {

// A count the broker may leave unset: shown as null then.
struct MaybeInteger {
    int value;
};

// The fields an order is shown with, in order: `put(key, value)` for each.
template <class Put>
void eachOrderField(const broker::Order& o, Put&& put) {
    put("orderId", o.orderId);
    put("action", o.action);
    put("totalQuantity", o.totalQuantity);
    put("orderType", o.orderType);
    put("lmtPrice", o.lmtPrice);
    put("auxPrice", o.auxPrice);
    put("tif", o.tif);
    put("outsideRth", o.outsideRth);
    put("account", o.account);
    put("transmit", o.transmit);
    put("parentId", o.parentId);
    put("whatIf", o.whatIf);
    put("cashQty", o.cashQty);
    put("trailStopPrice", o.trailStopPrice);
    put("trailingPercent", o.trailingPercent);
    put("lmtPriceOffset", o.lmtPriceOffset);
    put("displaySize", MaybeInteger{o.displaySize});
    put("goodTillDate", o.goodTillDate);
    put("goodAfterTime", o.goodAfterTime);
    put("algoStrategy", o.algoStrategy);
    put("algoParams", o.algoParams);
    put("smartComboRoutingParams", o.smartComboRoutingParams);
}

ordered_json fieldJson(int64_t x) {
    return x;
}
ordered_json fieldJson(const std::string& s) {
    return s;
}
ordered_json fieldJson(bool b) {
    return b;
}
ordered_json fieldJson(const Decimal& d) {
    return number(d);
}
ordered_json fieldJson(double x) {
    return number(x);
}
ordered_json fieldJson(MaybeInteger x) {
    return integer(x.value);
}
ordered_json fieldJson(const std::vector<broker::TagValue>& tv) {
    return tags(tv);
}

// The writers below produce what ordered_json's compact dump() makes of the
// same values, without building the tree.
void putNull(std::string& out) {
    out += "null";
}

// Uses the library's own digit routine because dump() does, which keeps the digits identical: 100
// is written as 100.0, not 100. That routine needs a finite value, hence the test first. It
// returns the end of the digits and writes no terminator, so the length comes from the pointers.
void putDouble(std::string& out, double x) {
    if (!std::isfinite(x)) return putNull(out);
    std::array<char, 64> buf{};
    char* end = nlohmann::detail::to_chars(buf.data(), buf.data() + buf.size(), x);
    out.append(buf.data(), static_cast<size_t>(end - buf.data()));
}

void putField(std::string& out, const Decimal& d) {
    if (d.isNaN()) return putNull(out);
    double x = d.toDouble();
    if (broker::isUnset(x)) return putNull(out);
    putDouble(out, x);
}

void putField(std::string& out, double x) {
    if (std::isnan(x) || broker::isUnset(x) || std::isinf(x)) return putNull(out);
    putDouble(out, x);
}

void putField(std::string& out, int64_t x) {
    // The longest value, -9223372036854775808, takes 20 characters, so 24 always suffice and the
    // result needs no error check.
    std::array<char, 24> buf{};
    auto res = std::to_chars(buf.data(), buf.data() + buf.size(), x);
    out.append(buf.data(), res.ptr);
}

void putField(std::string& out, MaybeInteger x) {
    if (broker::isUnset(static_cast<int32_t>(x.value))) return putNull(out);
    putField(out, static_cast<int64_t>(x.value));
}

void putField(std::string& out, bool b) {
    out += b ? "true" : "false";
}

// Printable ASCII without quotes or backslashes goes as it is; anything else
// through the library, which escapes it (and refuses text that is not UTF-8).
void putField(std::string& out, const std::string& s) {
    // Bytes from 0x80 up fail this test whether char is signed (they are negative) or unsigned
    // (they exceed 0x7f), so UTF-8 text always takes the library path.
    const bool plain = std::all_of(
        s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; });
    if (!plain) {
        out += ordered_json(s).dump();
        return;
    }
    out += '"';
    out += s;
    out += '"';
}

void putField(std::string& out, const std::vector<broker::TagValue>& tv) {
    out += '[';
    for (size_t i = 0; i < tv.size(); ++i) {
        if (i) out += ',';
        out += "{\"tag\":";
        putField(out, tv[i].tag);
        out += ",\"value\":";
        putField(out, tv[i].value);
        out += '}';
    }
    out += ']';
}

}  // namespace

ordered_json orderFields(const broker::Order& o) {
    ordered_json out = ordered_json::object();
    eachOrderField(o, [&out](const char* key, const auto& value) { out[key] = fieldJson(value); });
    return out;
}

std::string orderFieldsText(const broker::Order& o) {
    std::string out;
    out.reserve(640);
    eachOrderField(o, [&out](const char* key, const auto& value) {
        // The still empty buffer marks the first field, which opens the object; later ones begin
        // with a comma. With orderId 7 and action BUY the text starts {"orderId":7,"action":"BUY".
        // Keys are appended without escaping, so the names in eachOrderField must stay plain
        // literals.
        out += out.empty() ? "{\"" : ",\"";
        out += key;
        out += "\":";
        putField(out, value);
    });
    out += '}';
    return out;
}

// Each amount takes the overload that fits its type in the broker's state, text or double, so both
// kinds end up rounded to cents or as none.
WhatIfState numericState(const broker::OrderState& s) {
    return {
        .status = s.status,
        .initMarginBefore = amount(s.initMarginBefore),
        .maintMarginBefore = amount(s.maintMarginBefore),
        .equityWithLoanBefore = amount(s.equityWithLoanBefore),
        .initMarginChange = amount(s.initMarginChange),
        .maintMarginChange = amount(s.maintMarginChange),
        .equityWithLoanChange = amount(s.equityWithLoanChange),
        .initMarginAfter = amount(s.initMarginAfter),
        .maintMarginAfter = amount(s.maintMarginAfter),
        .equityWithLoanAfter = amount(s.equityWithLoanAfter),
        .commission = amount(s.commission),
        .minCommission = amount(s.minCommission),
        .maxCommission = amount(s.maxCommission),
        .commissionCurrency = s.commissionCurrency,
        .warningText = s.warningText,
        .completedTime = s.completedTime,
        .completedStatus = s.completedStatus,
    };
}

// An amount that is none keeps its key with a null value, so every state has the same set of keys.
ordered_json stateFields(const WhatIfState& s) {
    return {
        {"status", s.status},
        {"initMarginBefore", opt(s.initMarginBefore)},
        {"maintMarginBefore", opt(s.maintMarginBefore)},
        {"equityWithLoanBefore", opt(s.equityWithLoanBefore)},
        {"initMarginChange", opt(s.initMarginChange)},
        {"maintMarginChange", opt(s.maintMarginChange)},
        {"equityWithLoanChange", opt(s.equityWithLoanChange)},
        {"initMarginAfter", opt(s.initMarginAfter)},
        {"maintMarginAfter", opt(s.maintMarginAfter)},
        {"equityWithLoanAfter", opt(s.equityWithLoanAfter)},
        {"commission", opt(s.commission)},
        {"minCommission", opt(s.minCommission)},
        {"maxCommission", opt(s.maxCommission)},
        {"commissionCurrency", s.commissionCurrency},
        {"warningText", s.warningText},
        {"completedTime", s.completedTime},
        {"completedStatus", s.completedStatus},
    };
}

ordered_json formattedState(const WhatIfState& s) {
    ordered_json out = stateFields(s);
    for (auto& [key, value] : out.items()) {
        // Picks out the amounts by JSON type: texts and nulls stay as they are. A numeric field
        // added to stateFields would be turned into money text here too, even if it were a count.
        if (value.is_number()) value = fmtmoney(value.get<double>());
    }
    return out;
}

}  // namespace kx::app::placement
