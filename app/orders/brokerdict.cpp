/*
 * Turns broker records into JSON objects for command results. The three exported functions start
 * from an empty object and hand the record's fields one after another to `put`, which converts the
 * field with the `value` overload its C++ type selects and stores the result under the given name.
 * Overload resolution thus decides how a field looks: decimals and plain numbers pass an unset
 * check, nested records become objects, lists become arrays, and other types are stored unchanged.
 * Nothing is kept between calls, and the records are not modified.
 */
#include "app/orders/brokerdict.hpp"

#include <optional>
#include <string>
#include <vector>

#include "broker/unset.hpp"

namespace kx::app {
namespace {

using util::json;

// The decimal becomes the nearest double, so digits beyond double precision are lost in the
// result. NaN is caught first because JSON has no number for it.
json value(const util::Decimal& d) {
    if (d.isNaN()) return nullptr;
    return d.toDouble();
}
// The broker's "not set" markers read as null, not as the largest number there is.
json value(double x) {
    if (broker::isUnset(x)) return nullptr;
    return x;
}
// Integers have an overload per width because the unset marker depends on the width. A 32-bit
// marker widened to 64 bits would no longer match the 64-bit one and would show up as a huge
// number.
json value(int32_t x) {
    if (broker::isUnset(x)) return nullptr;
    return x;
}
json value(int64_t x) {
    if (broker::isUnset(x)) return nullptr;
    return x;
}
// Pairs with a text in first place build an object, so a tag reads as {"tag": ..., "value": ...}
// and not as a two-element list.
json value(const broker::TagValue& t) {
    return json{{"tag", t.tag}, {"value", t.value}};
}
// The condition's own settings stay together under "fields", apart from its type and the
// conjunction.
json value(const broker::OrderCondition& c) {
    return json{{"type", c.type}, {"conjunction", c.conjunction}, {"fields", c.fields}};
}
json value(const broker::SoftDollarTier& t) {
    return json{{"name", t.name}, {"value", t.value}, {"displayName", t.displayName}};
}
json value(const broker::ComboLeg& l) {
    return json{{"conId", l.conId},
                {"ratio", l.ratio},
                {"action", l.action},
                {"exchange", l.exchange},
                {"openClose", l.openClose},
                {"shortSaleSlot", l.shortSaleSlot},
                {"designatedLocation", l.designatedLocation},
                {"exemptCode", l.exemptCode}};
}
// An absent record gives null, so the entry itself stays in the contract's object and a reader can
// tell "none" from an object.
json value(const std::optional<broker::DeltaNeutralContract>& d) {
    if (!d) return nullptr;
    return json{{"conId", d->conId}, {"delta", d->delta}, {"price", d->price}};
}
// Chosen over the catch-all below because it is the more specialized template. The inner call
// finds the overloads declared above this point, so the overload for a new element type has to
// stand before this template.
template <class T>
json value(const std::vector<T>& list) {
    // Starting from an array makes an empty list read as [] and not as null.
    json out = json::array();
    for (const auto& x : list) out.push_back(value(x));
    return out;
}
// The catch-all for types without an overload of their own, such as texts and truth values. A bool
// matches this template exactly, while the number overloads would need a conversion, so true stays
// true and does not become 1. An empty text stays "" and is not turned into null.
template <class T>
json value(const T& v) {
    return v;
}

template <class T>
void put(json& j, const char* name, const T& v) {
    // Assigning by name replaces an earlier entry of the same name. The compiler does not compare
    // the name with the member passed beside it, so a mistyped name would go unnoticed until
    // someone reads the result.
    j[name] = value(v);
}

}  // namespace

// The set of keys is the same for each order, whatever its type: a field that does not apply still
// appears, with null, an empty text or its default. A new broker field has to be added here by
// hand to show up.
json orderDict(const broker::Order& o) {
    json j = json::object();
    put(j, "orderId", o.orderId);
    put(j, "clientId", o.clientId);
    put(j, "permId", o.permId);
    put(j, "action", o.action);
    // Reads 0 for an order placed by cash amount; the amount is then under "cashQty".
    put(j, "totalQuantity", o.totalQuantity);
    put(j, "orderType", o.orderType);
    // A builder that got no limit price from the request writes NaN here, which reads as null. A
    // price of 0 stays 0.
    put(j, "lmtPrice", o.lmtPrice);
    put(j, "auxPrice", o.auxPrice);
    put(j, "tif", o.tif);
    put(j, "goodTillDate", o.goodTillDate);
    put(j, "goodAfterTime", o.goodAfterTime);
    put(j, "outsideRth", o.outsideRth);
    put(j, "ocaGroup", o.ocaGroup);
    put(j, "ocaType", o.ocaType);
    put(j, "orderRef", o.orderRef);
    put(j, "account", o.account);
    put(j, "openClose", o.openClose);
    put(j, "transmit", o.transmit);
    put(j, "parentId", o.parentId);
    put(j, "hidden", o.hidden);
    put(j, "displaySize", o.displaySize);
    put(j, "rule80A", o.rule80A);
    put(j, "clearingIntent", o.clearingIntent);
    put(j, "notHeld", o.notHeld);
    put(j, "whatIf", o.whatIf);
    put(j, "allOrNone", o.allOrNone);
    put(j, "triggerMethod", o.triggerMethod);
    put(j, "trailStopPrice", o.trailStopPrice);
    // `trailingStopLimit` writes the broker's unset double here when the percentage is NaN, and
    // that marker reads as null.
    put(j, "trailingPercent", o.trailingPercent);
    put(j, "lmtPriceOffset", o.lmtPriceOffset);
    put(j, "triggerPrice", o.triggerPrice);
    put(j, "cashQty", o.cashQty);
    put(j, "volatility", o.volatility);
    put(j, "volatilityType", o.volatilityType);
    put(j, "deltaNeutralOrderType", o.deltaNeutralOrderType);
    put(j, "deltaNeutralAuxPrice", o.deltaNeutralAuxPrice);
    put(j, "adjustedOrderType", o.adjustedOrderType);
    put(j, "dontUseAutoPriceForHedge", o.dontUseAutoPriceForHedge);
    put(j, "algoStrategy", o.algoStrategy);
    // A list of tag objects; for the slow adaptive orders it is [{"tag": "adaptivePriority",
    // "value": "Patient"}].
    put(j, "algoParams", o.algoParams);
    put(j, "smartComboRoutingParams", o.smartComboRoutingParams);
    put(j, "orderComboLegPrices", o.orderComboLegPrices);
    put(j, "postToAts", o.postToAts);
    put(j, "usePriceMgmtAlgo", o.usePriceMgmtAlgo);
    put(j, "modelCode", o.modelCode);
    put(j, "customerAccount", o.customerAccount);
    put(j, "professionalCustomer", o.professionalCustomer);
    put(j, "origin", o.origin);
    put(j, "discretionaryAmt", o.discretionaryAmt);
    put(j, "faGroup", o.faGroup);
    put(j, "faMethod", o.faMethod);
    put(j, "faPercentage", o.faPercentage);
    put(j, "shortSaleSlot", o.shortSaleSlot);
    put(j, "designatedLocation", o.designatedLocation);
    put(j, "exemptCode", o.exemptCode);
    put(j, "settlingFirm", o.settlingFirm);
    put(j, "minQty", o.minQty);
    put(j, "percentOffset", o.percentOffset);
    put(j, "auctionStrategy", o.auctionStrategy);
    put(j, "startingPrice", o.startingPrice);
    put(j, "stockRefPrice", o.stockRefPrice);
    put(j, "delta", o.delta);
    put(j, "stockRangeLower", o.stockRangeLower);
    put(j, "stockRangeUpper", o.stockRangeUpper);
    put(j, "blockOrder", o.blockOrder);
    put(j, "sweepToFill", o.sweepToFill);
    put(j, "overridePercentageConstraints", o.overridePercentageConstraints);
    put(j, "deltaNeutralConId", o.deltaNeutralConId);
    put(j, "deltaNeutralSettlingFirm", o.deltaNeutralSettlingFirm);
    put(j, "deltaNeutralClearingAccount", o.deltaNeutralClearingAccount);
    put(j, "deltaNeutralClearingIntent", o.deltaNeutralClearingIntent);
    put(j, "deltaNeutralOpenClose", o.deltaNeutralOpenClose);
    put(j, "deltaNeutralShortSale", o.deltaNeutralShortSale);
    put(j, "deltaNeutralShortSaleSlot", o.deltaNeutralShortSaleSlot);
    put(j, "deltaNeutralDesignatedLocation", o.deltaNeutralDesignatedLocation);
    put(j, "continuousUpdate", o.continuousUpdate);
    put(j, "referencePriceType", o.referencePriceType);
    put(j, "basisPoints", o.basisPoints);
    put(j, "basisPointsType", o.basisPointsType);
    put(j, "scaleInitLevelSize", o.scaleInitLevelSize);
    put(j, "scaleSubsLevelSize", o.scaleSubsLevelSize);
    put(j, "scalePriceIncrement", o.scalePriceIncrement);
    put(j, "scalePriceAdjustValue", o.scalePriceAdjustValue);
    put(j, "scalePriceAdjustInterval", o.scalePriceAdjustInterval);
    put(j, "scaleProfitOffset", o.scaleProfitOffset);
    put(j, "scaleAutoReset", o.scaleAutoReset);
    put(j, "scaleInitPosition", o.scaleInitPosition);
    put(j, "scaleInitFillQty", o.scaleInitFillQty);
    put(j, "scaleRandomPercent", o.scaleRandomPercent);
    put(j, "scaleTable", o.scaleTable);
    put(j, "activeStartTime", o.activeStartTime);
    put(j, "activeStopTime", o.activeStopTime);
    put(j, "hedgeType", o.hedgeType);
    put(j, "hedgeParam", o.hedgeParam);
    put(j, "optOutSmartRouting", o.optOutSmartRouting);
    put(j, "clearingAccount", o.clearingAccount);
    put(j, "algoId", o.algoId);
    put(j, "orderMiscOptions", o.orderMiscOptions);
    put(j, "solicited", o.solicited);
    put(j, "randomizeSize", o.randomizeSize);
    put(j, "randomizePrice", o.randomizePrice);
    put(j, "referenceContractId", o.referenceContractId);
    put(j, "isPeggedChangeAmountDecrease", o.isPeggedChangeAmountDecrease);
    put(j, "peggedChangeAmount", o.peggedChangeAmount);
    put(j, "referenceChangeAmount", o.referenceChangeAmount);
    put(j, "referenceExchangeId", o.referenceExchangeId);
    // The conditions keep their order in the list, since each one carries the conjunction as part
    // of its own object.
    put(j, "conditions", o.conditions);
    put(j, "conditionsIgnoreRth", o.conditionsIgnoreRth);
    put(j, "conditionsCancelOrder", o.conditionsCancelOrder);
    put(j, "adjustedStopPrice", o.adjustedStopPrice);
    put(j, "adjustedStopLimitPrice", o.adjustedStopLimitPrice);
    put(j, "adjustedTrailingAmount", o.adjustedTrailingAmount);
    put(j, "adjustableTrailingUnit", o.adjustableTrailingUnit);
    put(j, "extOperator", o.extOperator);
    put(j, "softDollarTier", o.softDollarTier);
    put(j, "mifid2DecisionMaker", o.mifid2DecisionMaker);
    put(j, "mifid2DecisionAlgo", o.mifid2DecisionAlgo);
    put(j, "mifid2ExecutionTrader", o.mifid2ExecutionTrader);
    put(j, "mifid2ExecutionAlgo", o.mifid2ExecutionAlgo);
    put(j, "isOmsContainer", o.isOmsContainer);
    put(j, "discretionaryUpToLimitPrice", o.discretionaryUpToLimitPrice);
    put(j, "duration", o.duration);
    put(j, "autoCancelParent", o.autoCancelParent);
    put(j, "advancedErrorOverride", o.advancedErrorOverride);
    put(j, "manualOrderTime", o.manualOrderTime);
    put(j, "minTradeQty", o.minTradeQty);
    put(j, "minCompeteSize", o.minCompeteSize);
    put(j, "competeAgainstBestOffset", o.competeAgainstBestOffset);
    put(j, "midOffsetAtWhole", o.midOffsetAtWhole);
    put(j, "midOffsetAtHalf", o.midOffsetAtHalf);
    put(j, "bondAccruedInterest", o.bondAccruedInterest);
    put(j, "autoCancelDate", o.autoCancelDate);
    put(j, "filledQuantity", o.filledQuantity);
    put(j, "refFuturesConId", o.refFuturesConId);
    put(j, "shareholder", o.shareholder);
    put(j, "imbalanceOnly", o.imbalanceOnly);
    put(j, "routeMarketableToBbo", o.routeMarketableToBbo);
    put(j, "parentPermId", o.parentPermId);
    return j;
}

// Built like `orderDict`, from the broker's status record instead of the order; "orderId" and
// "permId" appear in both and let a reader match the two.
json orderStatusDict(const broker::OrderStatus& s) {
    json j = json::object();
    put(j, "orderId", s.orderId);
    put(j, "status", s.status);
    put(j, "filled", s.filled);
    put(j, "remaining", s.remaining);
    put(j, "avgFillPrice", s.avgFillPrice);
    put(j, "permId", s.permId);
    put(j, "parentId", s.parentId);
    put(j, "lastFillPrice", s.lastFillPrice);
    put(j, "clientId", s.clientId);
    put(j, "whyHeld", s.whyHeld);
    put(j, "mktCapPrice", s.mktCapPrice);
    return j;
}

// Legs and the delta-neutral part are nested: a contract without legs has an empty list under
// "comboLegs", and one without a delta-neutral part has null under "deltaNeutralContract".
json contractDict(const broker::Contract& c) {
    json j = json::object();
    put(j, "conId", c.conId);
    put(j, "symbol", c.symbol);
    put(j, "secType", c.secType);
    put(j, "lastTradeDateOrContractMonth", c.lastTradeDateOrContractMonth);
    put(j, "strike", c.strike);
    put(j, "right", c.right);
    put(j, "multiplier", c.multiplier);
    put(j, "exchange", c.exchange);
    put(j, "primaryExchange", c.primaryExchange);
    put(j, "currency", c.currency);
    put(j, "localSymbol", c.localSymbol);
    put(j, "tradingClass", c.tradingClass);
    put(j, "includeExpired", c.includeExpired);
    put(j, "secIdType", c.secIdType);
    put(j, "secId", c.secId);
    put(j, "description", c.description);
    put(j, "issuerId", c.issuerId);
    put(j, "comboLegsDescrip", c.comboLegsDescrip);
    put(j, "comboLegs", c.comboLegs);
    put(j, "deltaNeutralContract", c.deltaNeutralContract);
    return j;
}

}  // namespace kx::app
