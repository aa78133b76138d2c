/*
 * Covers the exchange about fills in both directions. A filter goes out under a reqId, the fills
 * come back one by one with that id, and an end marker closes the answer; live fills use the same
 * message without a request. Commissions arrive in a message of their own and are joined to their
 * fill by execId.
 */
#pragma once
// Execution messages: REQ_EXECUTIONS, EXECUTION_DATA and its end, COMMISSION_REPORT.
// Numbers are kept as sent (the client maps the unset markers).

#include <cstdint>
#include <string>

#include "broker/contract.hpp"
#include "broker/msg/blocks.hpp"
#include "broker/msg/ids.hpp"
#include "broker/msg/order_fields.hpp"
#include "broker/order.hpp"

namespace kx::broker::msg {

struct ReqExecutions {
    static constexpr int ID = out::REQ_EXECUTIONS;
    int64_t reqId = 0;
    ExecutionFilter filter;
    template <class M, class IO>
    static void fields(M& m, IO& io) {
        auto& f = m.filter;
        io.ver(3);
        io.i(m.reqId);
        io.i(f.clientId);
        io.s(f.acctCode);
        io.s(f.time);
        io.s(f.symbol);
        io.s(f.secType);
        io.s(f.exchange);
        io.s(f.side);
    }
};

// `time` is the text as sent ("20250101 10:00:00 US/Eastern").
struct ExecutionData {
    static constexpr int ID = in::EXECUTION_DATA;
    int64_t reqId = -1;  // the REQ_EXECUTIONS id, -1 for live fills
    Contract contract;
    Execution execution;
    // Held as raw text beside the execution, because the list does no date parsing; whoever
    // converts it must honour the zone name at its end.
    std::string time;
    template <class M, class IO>
    static void fields(M& m, IO& io) {
        auto& c = m.contract;
        auto& e = m.execution;
        io.i(m.reqId);
        io.i(e.orderId);
        // Fills the contract's exchange. The exchange further down belongs to the execution, so
        // the two may differ and neither overwrites the other.
        positionContract(c, io, false);
        io.s(e.execId);
        io.s(m.time);
        io.s(e.acctNumber);
        io.s(e.exchange);
        io.s(e.side);
        decMax(io, e.shares);
        io.f(e.price);
        io.i(e.permId);
        io.i(e.clientId);
        io.i(e.liquidation);
        decMax(io, e.cumQty);
        io.f(e.avgPrice);
        io.s(e.orderRef);
        io.s(e.evRule);
        io.f(e.evMultiplier);
        io.s(e.modelCode);
        io.i(e.lastLiquidity);
        // The last field, so for a server below 178 the message just ends one field earlier and
        // the flag keeps its default.
        if (io.version >= 178) io.b(e.pendingPriceRevision);
    }
};

struct ExecutionDataEnd {
    static constexpr int ID = in::EXECUTION_DATA_END;
    // Fills carry no count, so this marker is what tells a waiting request that its answer is
    // complete.
    int64_t reqId = 0;
    template <class M, class IO>
    static void fields(M& m, IO& io) {
        io.ver(1);
        io.i(m.reqId);
    }
};

// realizedPNL and yield arrive as the largest double when not applicable.
struct CommissionReportMsg {
    static constexpr int ID = in::COMMISSION_REPORT;
    CommissionReport report;
    template <class M, class IO>
    static void fields(M& m, IO& io) {
        auto& r = m.report;
        io.ver(1);
        // The only link to the fill: the report has no request id and no order id.
        io.s(r.execId);
        io.f(r.commission);
        io.s(r.currency);
        fBig(io, r.realizedPNL);
        fBig(io, r.yield);
        io.i(r.yieldRedemptionDate);
    }
};

}  // namespace kx::broker::msg
