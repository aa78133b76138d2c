#include "app/placement/records_json.hpp"

#include <cmath>

#include "app/helpers/money.hpp"
#include "broker/unset.hpp"
#include "util/decimal.hpp"

namespace kx::app::placement {

using nlohmann::ordered_json;
using util::Decimal;

namespace {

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

ordered_json tags(const std::vector<broker::TagValue>& tv) {
    ordered_json out = ordered_json::array();
    for (const auto& t : tv) out.push_back({{"tag", t.tag}, {"value", t.value}});
    return out;
}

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

ordered_json orderFields(const broker::Order& o) {
    return {
        {"orderId", o.orderId},
        {"action", o.action},
        {"totalQuantity", number(o.totalQuantity)},
        {"orderType", o.orderType},
        {"lmtPrice", number(o.lmtPrice)},
        {"auxPrice", number(o.auxPrice)},
        {"tif", o.tif},
        {"outsideRth", o.outsideRth},
        {"account", o.account},
        {"transmit", o.transmit},
        {"parentId", o.parentId},
        {"whatIf", o.whatIf},
        {"cashQty", number(o.cashQty)},
        {"trailStopPrice", number(o.trailStopPrice)},
        {"trailingPercent", number(o.trailingPercent)},
        {"lmtPriceOffset", number(o.lmtPriceOffset)},
        {"displaySize", integer(o.displaySize)},
        {"goodTillDate", o.goodTillDate},
        {"goodAfterTime", o.goodAfterTime},
        {"algoStrategy", o.algoStrategy},
        {"algoParams", tags(o.algoParams)},
        {"smartComboRoutingParams", tags(o.smartComboRoutingParams)},
    };
}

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
        if (value.is_number()) value = fmtmoney(value.get<double>());
    }
    return out;
}

}  // namespace kx::app::placement
