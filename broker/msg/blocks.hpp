#pragma once
// Field lists shared by several messages: the contract blocks, which differ per
// message in which fields they carry.
//
// Each takes the record (const when writing) and a FieldReader or FieldWriter.

#include "broker/contract.hpp"
#include "broker/wire.hpp"

namespace kx::broker::msg {

// Requests: conId | symbol | secType | lastTradeDateOrContractMonth | strike | right |
// multiplier | exchange | primaryExchange | currency | localSymbol | tradingClass
// (a zero conId or strike goes as "").
template <class C, class IO>
void requestContract(C& c, IO& io) {
    io.i0(c.conId);
    io.s(c.symbol);
    io.s(c.secType);
    io.s(c.lastTradeDateOrContractMonth);
    io.f0(c.strike);
    io.s(c.right);
    io.s(c.multiplier);
    io.s(c.exchange);
    io.s(c.primaryExchange);
    io.s(c.currency);
    io.s(c.localSymbol);
    io.s(c.tradingClass);
}

// Request combo legs (market data, history): count | (conId | ratio | action | exchange)*.
template <class C, class IO>
void requestLegs(C& c, IO& io) {
    io.count(c.comboLegs);
    for (auto& leg : c.comboLegs) {
        io.i(leg.conId);
        io.i(leg.ratio);
        io.s(leg.action);
        io.s(leg.exchange);
    }
}

// Positions and portfolio (no primaryExchange or no exchange, by message):
// conId | symbol | secType | lastTradeDateOrContractMonth | strike | right | multiplier |
// <exchange or primaryExchange> | currency | localSymbol | tradingClass.
template <class C, class IO>
void positionContract(C& c, IO& io, bool primary) {
    io.i(c.conId);
    io.s(c.symbol);
    io.s(c.secType);
    io.s(c.lastTradeDateOrContractMonth);
    io.f(c.strike);
    io.s(c.right);
    io.s(c.multiplier);
    io.s(primary ? c.primaryExchange : c.exchange);
    io.s(c.currency);
    io.s(c.localSymbol);
    io.s(c.tradingClass);
}

}  // namespace kx::broker::msg
