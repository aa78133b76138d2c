/*
 * Defines the field sequence of the order messages as templates that a writer walks to send and a
 * reader walks to fill the same members. Fields are found by position alone, so adding, dropping
 * or moving one call shifts all that follow it. Some fields decide whether others exist and have
 * to come before them, because a reader tests the value it has just stored. Helpers hold the
 * blocks that messages share, and io.version switches single fields on or off. A message may be
 * const when written, so code that resizes or creates members is compiled for reading alone.
 */
#pragma once
// Order messages: PLACE_ORDER and CANCEL_ORDER, OPEN_ORDER, ORDER_STATUS and
// COMPLETED_ORDER, written once for both directions (see broker/wire.hpp).
// Field orders are those of server version 187, with the conditionals that
// decide fields between 176 and 187.

#include <cstdint>
#include <string>

#include "broker/contract.hpp"
#include "broker/msg/blocks.hpp"
#include "broker/msg/ids.hpp"
#include "broker/msg/order_fields.hpp"
#include "broker/order.hpp"

namespace kx::broker::msg {

// The delta-neutral leg, present when deltaNeutralOrderType is non-empty.
// `full` adds the open-order attributes (settling firm, clearing, open/close).
template <class O, class IO>
void deltaNeutralLeg(O& o, IO& io, bool full) {
    // Nothing on the wire marks a skipped block, so the caller has to handle deltaNeutralOrderType
    // before this call. An empty type adds no fields; otherwise eight follow with `full` and four
    // without it. A skipped block leaves the members as they were.
    if (o.deltaNeutralOrderType.empty()) return;
    io.i(o.deltaNeutralConId);
    if (full) {
        io.s(o.deltaNeutralSettlingFirm);
        io.s(o.deltaNeutralClearingAccount);
        io.s(o.deltaNeutralClearingIntent);
        io.s(o.deltaNeutralOpenClose);
    }
    io.b(o.deltaNeutralShortSale);
    io.i(o.deltaNeutralShortSaleSlot);
    io.s(o.deltaNeutralDesignatedLocation);
}

template <class C, class IO>
void deltaNeutralContract(C& c, IO& io) {
    bool present = c.deltaNeutralContract.has_value();
    // Writing sends the flag taken from the optional, while reading replaces it with the one on
    // the wire, so the test below serves both directions. A false flag does not reset the
    // optional, so reading expects a fresh contract.
    io.b(present);
    if (!present) return;
    // A fresh contract has an empty optional, which needs an object before it is dereferenced
    // below.
    if constexpr (IO::reading) c.deltaNeutralContract.emplace();
    auto& d = *c.deltaNeutralContract;
    io.i(d.conId);
    io.f(d.delta);
    io.f(d.price);
}

// Combo legs with all eight fields (orders).
template <class C, class IO>
void orderLegs(C& c, IO& io) {
    // When reading, the count has to size the list first, since the loop only visits legs that
    // exist. Two legs take 1 + 2 * 8 = 17 fields.
    io.count(c.comboLegs);
    for (auto& leg : c.comboLegs) {
        io.i(leg.conId);
        io.i(leg.ratio);
        io.s(leg.action);
        io.s(leg.exchange);
        io.i(leg.openClose);
        io.i(leg.shortSaleSlot);
        io.s(leg.designatedLocation);
        io.i(leg.exemptCode);
    }
}

template <class O, class IO>
void scaleBlock(O& o, IO& io) {
    io.iMax(o.scaleInitLevelSize);
    io.iMax(o.scaleSubsLevelSize);
    io.fMax(o.scalePriceIncrement);
    // Both tests are needed: UNSET_DOUBLE is the largest double and would pass `> 0` alone. An
    // increment of 0.05 gives 3 + 7 = 10 fields, while an unset, zero or negative one ends the
    // block after three.
    if (!isUnset(o.scalePriceIncrement) && o.scalePriceIncrement > 0) {
        io.fMax(o.scalePriceAdjustValue);
        io.iMax(o.scalePriceAdjustInterval);
        io.fMax(o.scaleProfitOffset);
        io.b(o.scaleAutoReset);
        io.iMax(o.scaleInitPosition);
        io.iMax(o.scaleInitFillQty);
        io.b(o.scaleRandomPercent);
    }
}

template <class O, class IO>
void pegBench(O& o, IO& io) {
    // An exact text match on an orderType that the caller has already handled. For other types the
    // five fields are absent, not empty.
    if (o.orderType != "PEG BENCH") return;
    io.i(o.referenceContractId);
    io.b(o.isPeggedChangeAmountDecrease);
    io.f(o.peggedChangeAmount);
    io.f(o.referenceChangeAmount);
    io.s(o.referenceExchangeId);
}

// Conditions differ in length, and the wire carries no length for them: the reader derives it from
// the type. A price condition (type 1) takes type, conjunction and five texts, a time condition
// (type 3) takes type, conjunction and two.
template <class O, class IO>
void conditions(O& o, IO& io) {
    io.count(o.conditions);
    for (auto& c : o.conditions) {
        io.i(c.type);
        io.s(c.conjunction);
        int n = conditionFieldCount(c.type);
        // Without a field count the start of the next condition cannot be found, so an unknown
        // type ends the whole message.
        if (n < 0) throw DecodeError("unknown order condition type " + std::to_string(c.type));
        // Makes room for the texts that the loop below fills; after it the size check holds for a
        // reader.
        if constexpr (IO::reading) c.fields.resize(static_cast<size_t>(n));
        // Guards the writer: a price condition with four texts instead of five would make the
        // receiver take the next field as its fifth and misplace the rest.
        if (c.fields.size() != static_cast<size_t>(n)) throw EncodeError("bad order condition");
        for (auto& f : c.fields) io.s(f);
    }
    // The two flags apply to the list as a whole and are absent when it is empty, so a zero count
    // is followed directly by the next field of the message.
    if (!o.conditions.empty()) {
        io.b(o.conditionsIgnoreRth);
        io.b(o.conditionsCancelOrder);
    }
}

struct PlaceOrder {
    static constexpr int ID = out::PLACE_ORDER;
    // This is the id on the wire. order.orderId is neither sent nor filled here, so after reading
    // it still has its default of 0.
    int64_t orderId = 0;
    Contract contract;
    Order order;
    template <class M, class IO>
    static void fields(M& m, IO& io) {
        auto& c = m.contract;
        auto& o = m.order;
        io.i(m.orderId);
        requestContract(c, io);
        io.s(c.secIdType);
        io.s(c.secId);
        io.s(o.action);
        decMax(io, o.totalQuantity);
        io.s(o.orderType);
        // decMax sends an unset price as an empty field and others in plain digits, so a limit of
        // 1E+3 goes out as 1000.
        decMax(io, o.lmtPrice);
        decMax(io, o.auxPrice);
        io.s(o.tif);
        io.s(o.ocaGroup);
        io.s(o.account);
        io.s(o.openClose);
        io.i(o.origin);
        io.s(o.orderRef);
        io.b(o.transmit);
        io.i(o.parentId);
        io.b(o.blockOrder);
        io.b(o.sweepToFill);
        io.iMax(o.displaySize);
        io.i(o.triggerMethod);
        io.b(o.outsideRth);
        io.b(o.hidden);
        // Relies on requestContract having handled secType. For other security types even the
        // three counts are absent. A combo with two legs, two leg prices and one routing parameter
        // adds 17 + 3 + 3 = 23 fields.
        if (c.secType == "BAG") {
            orderLegs(c, io);
            io.count(o.orderComboLegPrices);
            for (auto& p : o.orderComboLegPrices) decMax(io, p);
            tagValues(o.smartComboRoutingParams, io);
        }
        // Placeholders keep the later fields in position. A reader drops whatever they contain, so
        // nothing of them reaches the Order.
        fixed(io, "");  // sharesAllocation (deprecated)
        io.f(o.discretionaryAmt);
        io.s(o.goodAfterTime);
        io.s(o.goodTillDate);
        io.s(o.faGroup);
        io.s(o.faMethod);
        io.s(o.faPercentage);
        // Servers from 177 on have no such slot; sending it to them would shift modelCode and all
        // that follows.
        if (io.version < 177) fixed(io, "");  // faProfile
        io.s(o.modelCode);
        io.i(o.shortSaleSlot);
        io.s(o.designatedLocation);
        io.i(o.exemptCode);
        io.i(o.ocaType);
        io.s(o.rule80A);
        io.s(o.settlingFirm);
        io.b(o.allOrNone);
        io.iMax(o.minQty);
        io.fMax(o.percentOffset);
        fixed(io, "0");  // eTradeOnly (deprecated)
        fixed(io, "0");  // firmQuoteOnly (deprecated)
        fixed(io, "");   // nbboPriceCap (deprecated)
        io.i(o.auctionStrategy);
        io.fMax(o.startingPrice);
        io.fMax(o.stockRefPrice);
        io.fMax(o.delta);
        io.fMax(o.stockRangeLower);
        io.fMax(o.stockRangeUpper);
        io.b(o.overridePercentageConstraints);
        io.fMax(o.volatility);
        io.iMax(o.volatilityType);
        io.s(o.deltaNeutralOrderType);
        io.fMax(o.deltaNeutralAuxPrice);
        // Has to follow deltaNeutralOrderType, which decides whether the leg exists. `true`
        // selects the eight-field form.
        deltaNeutralLeg(o, io, true);
        io.b(o.continuousUpdate);
        io.iMax(o.referencePriceType);
        decMax(io, o.trailStopPrice);
        io.fMax(o.trailingPercent);
        scaleBlock(o, io);
        io.s(o.scaleTable);
        io.s(o.activeStartTime);
        io.s(o.activeStopTime);
        io.s(o.hedgeType);
        // With an empty hedgeType the parameter has no slot at all, so a hedgeParam set without a
        // type is silently not sent.
        if (!o.hedgeType.empty()) io.s(o.hedgeParam);
        io.b(o.optOutSmartRouting);
        io.s(o.clearingAccount);
        io.s(o.clearingIntent);
        io.b(o.notHeld);
        deltaNeutralContract(c, io);
        io.s(o.algoStrategy);
        // Without a strategy even the parameter count is absent, and algoId comes directly after
        // the empty strategy. Parameters set without a strategy are not sent.
        if (!o.algoStrategy.empty()) tagValues(o.algoParams, io);
        io.s(o.algoId);
        io.b(o.whatIf);
        io.s(o.orderMiscOptions);
        io.b(o.solicited);
        io.b(o.randomizeSize);
        io.b(o.randomizePrice);
        pegBench(o, io);
        conditions(o, io);
        io.s(o.adjustedOrderType);
        decMax(io, o.triggerPrice);
        decMax(io, o.lmtPriceOffset);
        io.fMax(o.adjustedStopPrice);
        io.fMax(o.adjustedStopLimitPrice);
        io.fMax(o.adjustedTrailingAmount);
        io.i(o.adjustableTrailingUnit);
        io.s(o.extOperator);
        // A request carries only the name and value of the tier; displayName travels in OpenOrder.
        io.s(o.softDollarTier.name);
        io.s(o.softDollarTier.value);
        decMax(io, o.cashQty);
        io.s(o.mifid2DecisionMaker);
        io.s(o.mifid2DecisionAlgo);
        io.s(o.mifid2ExecutionTrader);
        io.s(o.mifid2ExecutionAlgo);
        io.b(o.dontUseAutoPriceForHedge);
        io.b(o.isOmsContainer);
        io.b(o.discretionaryUpToLimitPrice);
        io.iMax(o.usePriceMgmtAlgo);
        io.iMax(o.duration);
        io.iMax(o.postToAts);
        io.b(o.autoCancelParent);
        io.s(o.advancedErrorOverride);
        io.s(o.manualOrderTime);
        // Tests the contract's exchange rather than the order type, so this field can appear
        // together with the peg fields below.
        if (c.exchange == "IBKRATS") io.iMax(o.minTradeQty);
        // The number of fields depends on the order type: PEG BEST with an offset of 0.02 adds
        // two, PEG BEST with an infinite offset adds four, PEG MID adds two and other types add
        // none.
        if (o.orderType == "PEG BEST") {
            io.iMax(o.minCompeteSize);
            io.fMax(o.competeAgainstBestOffset);
            // Infinity is a real setting here and differs from unset: UNSET_DOUBLE is finite, so
            // an unset offset does not bring in the two mid offsets. The offset itself comes first
            // because a reader needs it for this test.
            if (o.competeAgainstBestOffset == INFINITY) {
                io.fMax(o.midOffsetAtWhole);
                io.fMax(o.midOffsetAtHalf);
            }
        } else if (o.orderType == "PEG MID") {
            io.fMax(o.midOffsetAtWhole);
            io.fMax(o.midOffsetAtHalf);
        }
        // The version gates stand in ascending order at the end of the message, so each server
        // version extends the list of the one before.
        if (io.version >= 183) io.s(o.customerAccount);
        if (io.version >= 184) io.b(o.professionalCustomer);
        // The upper bound counts as much as the lower one: 187, 188 and 189 get these two
        // placeholders, while 186 and 190 get neither.
        if (io.version >= 187 && io.version < 190) {
            fixed(io, "");
            fixed(io, "2147483647");
        }
    }
};

// PlaceOrder over the caller's contract and order, for sending without copying them.
struct PlaceOrderRef {
    // Shares its id with PlaceOrder, so the receiver cannot tell which of the two structs was
    // sent.
    static constexpr int ID = out::PLACE_ORDER;
    int64_t orderId = 0;
    // Only references are held, so the caller's contract and order have to outlive this object
    // until its fields are written.
    const Contract& contract;
    const Order& order;
    template <class M, class IO>
    static void fields(M& m, IO& io) {
        // Reading would have to store into the const contract and order; this stops such a use
        // with a clear compile error.
        static_assert(!IO::reading);
        // PlaceOrder::fields takes its message type as a template parameter and needs just the
        // members orderId, contract and order. Those names have to stay equal in both structs.
        PlaceOrder::fields(m, io);
    }
};

struct CancelOrder {
    static constexpr int ID = out::CANCEL_ORDER;
    int64_t orderId = 0;
    std::string manualOrderCancelTime;
    template <class M, class IO>
    static void fields(M& m, IO& io) {
        // Unlike PlaceOrder, this message has a version field ahead of the order id.
        io.ver(1);
        io.i(m.orderId);
        io.s(m.manualOrderCancelTime);
        // The same version window as in PlaceOrder, but with three placeholders instead of two.
        if (io.version >= 187 && io.version < 190) {
            fixed(io, "");
            fixed(io, "");
            fixed(io, "2147483647");
        }
    }
};

struct OrderStatusMsg {
    static constexpr int ID = in::ORDER_STATUS;
    OrderStatus status;
    template <class M, class IO>
    static void fields(M& m, IO& io) {
        auto& s = m.status;
        io.i(s.orderId);
        io.s(s.status);
        // An empty quantity is read as NaN and replaces the default of 0, so OrderStatus::total()
        // can be given NaN.
        decMax(io, s.filled);
        decMax(io, s.remaining);
        io.f(s.avgFillPrice);
        io.i(s.permId);
        io.i(s.parentId);
        io.f(s.lastFillPrice);
        io.i(s.clientId);
        io.s(s.whyHeld);
        io.f(s.mktCapPrice);
    }
};

// The order state of OPEN_ORDER: what-if margins (texts), commissions, warning.
template <class S, class IO>
void orderState(S& s, IO& io) {
    // The status and the nine margin values stay texts, so nothing is parsed or rounded and an
    // unset spelling reaches the caller as sent.
    io.s(s.status);
    io.s(s.initMarginBefore);
    io.s(s.maintMarginBefore);
    io.s(s.equityWithLoanBefore);
    io.s(s.initMarginChange);
    io.s(s.maintMarginChange);
    io.s(s.equityWithLoanChange);
    io.s(s.initMarginAfter);
    io.s(s.maintMarginAfter);
    io.s(s.equityWithLoanAfter);
    // fBig writes an unset commission as the largest-double literal, and reading accepts an empty
    // field as unset too.
    fBig(io, s.commission);
    fBig(io, s.minCommission);
    fBig(io, s.maxCommission);
    io.s(s.commissionCurrency);
    io.s(s.warningText);
}

// Contract block of OPEN_ORDER and COMPLETED_ORDER (no primaryExchange).
template <class C, class IO>
void orderContract(C& c, IO& io) {
    positionContract(c, io, false);
}

struct OpenOrder {
    static constexpr int ID = in::OPEN_ORDER;
    Contract contract;
    Order order;
    OrderState state;
    template <class M, class IO>
    static void fields(M& m, IO& io) {
        auto& c = m.contract;
        auto& o = m.order;
        // The id goes directly into the Order, as this message has no orderId member of its own.
        io.i(o.orderId);
        orderContract(c, io);
        io.s(o.action);
        decMax(io, o.totalQuantity);
        io.s(o.orderType);
        // Reading is the same for decBig and decMax; they differ in writing NaN. An unset limit
        // price is an empty field in PlaceOrder and the largest-double literal here.
        decBig(io, o.lmtPrice);
        decBig(io, o.auxPrice);
        io.s(o.tif);
        io.s(o.ocaGroup);
        io.s(o.account);
        io.s(o.openClose);
        io.i(o.origin);
        io.s(o.orderRef);
        io.i(o.clientId);
        io.i(o.permId);
        io.b(o.outsideRth);
        io.b(o.hidden);
        io.f(o.discretionaryAmt);
        io.s(o.goodAfterTime);
        fixed(io, "");  // sharesAllocation
        io.s(o.faGroup);
        io.s(o.faMethod);
        io.s(o.faPercentage);
        if (io.version < 177) fixed(io, "");  // faProfile
        io.s(o.modelCode);
        io.s(o.goodTillDate);
        io.s(o.rule80A);
        io.fMax(o.percentOffset);
        io.s(o.settlingFirm);
        io.i(o.shortSaleSlot);
        io.s(o.designatedLocation);
        io.i(o.exemptCode);
        io.i(o.auctionStrategy);
        io.fMax(o.startingPrice);
        io.fMax(o.stockRefPrice);
        io.fMax(o.delta);
        io.fMax(o.stockRangeLower);
        io.fMax(o.stockRangeUpper);
        io.iMax(o.displaySize);
        io.b(o.blockOrder);
        io.b(o.sweepToFill);
        io.b(o.allOrNone);
        io.iMax(o.minQty);
        io.i(o.ocaType);
        fixed(io, "0");  // eTradeOnly
        fixed(io, "0");  // firmQuoteOnly
        fixed(io, "");   // nbboPriceCap
        io.i(o.parentId);
        io.i(o.triggerMethod);
        io.fMax(o.volatility);
        io.iMax(o.volatilityType);
        io.s(o.deltaNeutralOrderType);
        io.fMax(o.deltaNeutralAuxPrice);
        deltaNeutralLeg(o, io, true);
        io.b(o.continuousUpdate);
        io.iMax(o.referencePriceType);
        decMax(io, o.trailStopPrice);
        io.fMax(o.trailingPercent);
        io.fMax(o.basisPoints);
        io.iMax(o.basisPointsType);
        io.s(c.comboLegsDescrip);
        // There is no test for BAG as in PlaceOrder: the three lists are present for any contract,
        // so an order without legs, leg prices or routing parameters still takes three zero
        // counts.
        orderLegs(c, io);
        io.count(o.orderComboLegPrices);
        for (auto& p : o.orderComboLegPrices) decMax(io, p);
        tagValues(o.smartComboRoutingParams, io);
        scaleBlock(o, io);
        io.s(o.hedgeType);
        if (!o.hedgeType.empty()) io.s(o.hedgeParam);
        io.b(o.optOutSmartRouting);
        io.s(o.clearingAccount);
        io.s(o.clearingIntent);
        io.b(o.notHeld);
        deltaNeutralContract(c, io);
        io.s(o.algoStrategy);
        if (!o.algoStrategy.empty()) tagValues(o.algoParams, io);
        io.b(o.solicited);
        io.b(o.whatIf);
        // Sits in the middle of the order's fields and is present whether or not whatIf is set.
        orderState(m.state, io);
        io.b(o.randomizeSize);
        io.b(o.randomizePrice);
        pegBench(o, io);
        conditions(o, io);
        io.s(o.adjustedOrderType);
        decBig(io, o.triggerPrice);
        // The second trailStopPrice of this message. When reading, it overwrites the one taken
        // before trailingPercent, even with NaN, so the later field decides.
        decBig(io, o.trailStopPrice);
        decBig(io, o.lmtPriceOffset);
        fBig(io, o.adjustedStopPrice);
        fBig(io, o.adjustedStopLimitPrice);
        fBig(io, o.adjustedTrailingAmount);
        io.i(o.adjustableTrailingUnit);
        io.s(o.softDollarTier.name);
        io.s(o.softDollarTier.value);
        io.s(o.softDollarTier.displayName);
        decBig(io, o.cashQty);
        io.b(o.dontUseAutoPriceForHedge);
        io.b(o.isOmsContainer);
        io.b(o.discretionaryUpToLimitPrice);
        io.iMax(o.usePriceMgmtAlgo);
        io.iMax(o.duration);
        io.iMax(o.postToAts);
        io.b(o.autoCancelParent);
        // These five fields are unconditional here, whereas PlaceOrder ties them to the exchange,
        // the order type and the offset.
        io.iMax(o.minTradeQty);
        io.iMax(o.minCompeteSize);
        io.fMax(o.competeAgainstBestOffset);
        io.fMax(o.midOffsetAtWhole);
        io.fMax(o.midOffsetAtHalf);
        if (io.version >= 183) io.s(o.customerAccount);
        if (io.version >= 184) io.b(o.professionalCustomer);
        // Version 182 ends with midOffsetAtHalf, 183 adds one field, 184 two and 185 all three.
        if (io.version >= 185) io.s(o.bondAccruedInterest);
    }
};

// A finished order of any client (no order id; known by permId).
struct CompletedOrder {
    static constexpr int ID = in::COMPLETED_ORDER;
    Contract contract;
    Order order;
    OrderState state;
    template <class M, class IO>
    static void fields(M& m, IO& io) {
        auto& c = m.contract;
        auto& o = m.order;
        // Begins with the contract, so order.orderId keeps its default of 0 after reading. The
        // list resembles that of OpenOrder but lacks fields such as clientId, auctionStrategy,
        // blockOrder and basisPoints, so a change to one cannot simply be copied to the other.
        orderContract(c, io);
        io.s(o.action);
        decMax(io, o.totalQuantity);
        io.s(o.orderType);
        decBig(io, o.lmtPrice);
        decBig(io, o.auxPrice);
        io.s(o.tif);
        io.s(o.ocaGroup);
        io.s(o.account);
        io.s(o.openClose);
        io.i(o.origin);
        io.s(o.orderRef);
        io.i(o.permId);
        io.b(o.outsideRth);
        io.b(o.hidden);
        io.f(o.discretionaryAmt);
        io.s(o.goodAfterTime);
        io.s(o.faGroup);
        io.s(o.faMethod);
        io.s(o.faPercentage);
        if (io.version < 177) fixed(io, "");  // faProfile
        io.s(o.modelCode);
        io.s(o.goodTillDate);
        io.s(o.rule80A);
        io.fMax(o.percentOffset);
        io.s(o.settlingFirm);
        io.i(o.shortSaleSlot);
        io.s(o.designatedLocation);
        io.i(o.exemptCode);
        io.fMax(o.startingPrice);
        io.fMax(o.stockRefPrice);
        io.fMax(o.delta);
        io.fMax(o.stockRangeLower);
        io.fMax(o.stockRangeUpper);
        io.iMax(o.displaySize);
        io.b(o.sweepToFill);
        io.b(o.allOrNone);
        io.iMax(o.minQty);
        io.i(o.ocaType);
        io.i(o.triggerMethod);
        io.fMax(o.volatility);
        io.iMax(o.volatilityType);
        io.s(o.deltaNeutralOrderType);
        io.fMax(o.deltaNeutralAuxPrice);
        // `false` leaves out the settling, clearing and open/close texts, so a leg takes four
        // fields here against eight in OpenOrder.
        deltaNeutralLeg(o, io, false);
        io.b(o.continuousUpdate);
        io.iMax(o.referencePriceType);
        decMax(io, o.trailStopPrice);
        io.fMax(o.trailingPercent);
        io.s(c.comboLegsDescrip);
        orderLegs(c, io);
        io.count(o.orderComboLegPrices);
        for (auto& p : o.orderComboLegPrices) decMax(io, p);
        tagValues(o.smartComboRoutingParams, io);
        scaleBlock(o, io);
        io.s(o.hedgeType);
        if (!o.hedgeType.empty()) io.s(o.hedgeParam);
        io.s(o.clearingAccount);
        io.s(o.clearingIntent);
        io.b(o.notHeld);
        deltaNeutralContract(c, io);
        io.s(o.algoStrategy);
        if (!o.algoStrategy.empty()) tagValues(o.algoParams, io);
        io.b(o.solicited);
        // Only three members of the state are carried: the status here, and the completion time
        // and status further down. The margins and commissions keep their defaults, which is why
        // orderState is not used.
        io.s(m.state.status);
        io.b(o.randomizeSize);
        io.b(o.randomizePrice);
        pegBench(o, io);
        conditions(o, io);
        // Overwrites the trailStopPrice read earlier in this message, as in OpenOrder.
        decBig(io, o.trailStopPrice);
        decBig(io, o.lmtPriceOffset);
        decBig(io, o.cashQty);
        io.b(o.dontUseAutoPriceForHedge);
        io.b(o.isOmsContainer);
        io.s(o.autoCancelDate);
        // Can be NaN after reading an empty field, which means unset and not a filled quantity of
        // zero.
        decMax(io, o.filledQuantity);
        io.i(o.refFuturesConId);
        io.b(o.autoCancelParent);
        io.s(o.shareholder);
        io.b(o.imbalanceOnly);
        io.b(o.routeMarketableToBbo);
        io.i(o.parentPermId);
        io.s(m.state.completedTime);
        io.s(m.state.completedStatus);
        io.iMax(o.minTradeQty);
        io.iMax(o.minCompeteSize);
        io.fMax(o.competeAgainstBestOffset);
        io.fMax(o.midOffsetAtWhole);
        io.fMax(o.midOffsetAtHalf);
        if (io.version >= 183) io.s(o.customerAccount);
        if (io.version >= 184) io.b(o.professionalCustomer);
    }
};

}  // namespace kx::broker::msg
