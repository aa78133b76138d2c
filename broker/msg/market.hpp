/*
 * Lists the fields of two kinds of subscription, each with a request, its data and a cancel, tied
 * together by reqId. History comes as one message holding a list of bars, while depth comes as
 * single-row edits that a consumer applies to a book it keeps itself. The defaults in the request
 * structs are what goes out when the caller sets nothing else.
 */
#pragma once
// Historical bars and market depth: REQ_HISTORICAL_DATA / HISTORICAL_DATA /
// CANCEL_HISTORICAL_DATA and REQ_MKT_DEPTH / MARKET_DEPTH(_L2) / CANCEL_MKT_DEPTH.

#include <cstdint>
#include <string>
#include <vector>

#include "broker/contract.hpp"
#include "broker/msg/blocks.hpp"
#include "broker/msg/ids.hpp"
#include "broker/order.hpp"

namespace kx::broker::msg {

struct ReqHistoricalData {
    static constexpr int ID = out::REQ_HISTORICAL_DATA;
    int64_t reqId = 0;
    Contract contract;
    std::string endDateTime;  // "" = now
    std::string barSizeSetting;
    std::string durationStr;
    bool useRTH = false;
    std::string whatToShow = "TRADES";
    int formatDate = 1;  // 1 text dates, 2 epoch seconds
    bool keepUpToDate = false;
    std::string chartOptions;
    template <class M, class IO>
    static void fields(M& m, IO& io) {
        io.i(m.reqId);
        requestContract(m.contract, io);
        // requestContract does not carry this flag, so it is sent separately, right after the
        // block.
        io.b(m.contract.includeExpired);
        io.s(m.endDateTime);
        // Bar size comes before duration. Both are texts, so swapping them would compile and send
        // a wrong request.
        io.s(m.barSizeSetting);
        io.s(m.durationStr);
        io.b(m.useRTH);
        io.s(m.whatToShow);
        io.i(m.formatDate);
        // Other security types send nothing here, not even a zero count, so keepUpToDate then
        // follows formatDate directly. A reader can decide this because requestContract has
        // already filled secType.
        if (m.contract.secType == "BAG") requestLegs(m.contract, io);
        io.b(m.keepUpToDate);
        io.s(m.chartOptions);
    }
};

struct CancelHistoricalData {
    static constexpr int ID = out::CANCEL_HISTORICAL_DATA;
    int64_t reqId = 0;
    template <class M, class IO>
    static void fields(M& m, IO& io) {
        io.ver(1);
        io.i(m.reqId);
    }
};

// All bars of a request; the message ends it.
struct HistoricalData {
    static constexpr int ID = in::HISTORICAL_DATA;
    int64_t reqId = 0;
    std::string startDate;
    std::string endDate;
    std::vector<BarData> bars;
    template <class M, class IO>
    static void fields(M& m, IO& io) {
        io.i(m.reqId);
        io.s(m.startDate);
        io.s(m.endDate);
        io.count(m.bars);
        for (auto& b : m.bars) {
            // Its form follows the formatDate of the request, which this message does not repeat,
            // so the client has to remember it.
            io.s(b.date);
            io.f(b.open);
            io.f(b.high);
            io.f(b.low);
            io.f(b.close);
            io.dec(b.volume);
            io.dec(b.average);
            io.i(b.barCount);
        }
    }
};

struct ReqMktDepth {
    static constexpr int ID = out::REQ_MKT_DEPTH;
    int64_t reqId = 0;
    Contract contract;
    int numRows = 55;
    bool isSmartDepth = true;
    std::string mktDepthOptions;
    template <class M, class IO>
    static void fields(M& m, IO& io) {
        io.ver(5);
        io.i(m.reqId);
        requestContract(m.contract, io);
        io.i(m.numRows);
        io.b(m.isSmartDepth);
        io.s(m.mktDepthOptions);
    }
};

struct CancelMktDepth {
    static constexpr int ID = out::CANCEL_MKT_DEPTH;
    int64_t reqId = 0;
    // Has to repeat the choice made in ReqMktDepth. Both default to true, so a caller who turned
    // it off there must turn it off here too.
    bool isSmartDepth = true;
    template <class M, class IO>
    static void fields(M& m, IO& io) {
        io.ver(1);
        io.i(m.reqId);
        io.b(m.isSmartDepth);
    }
};

// operation 0 insert, 1 update, 2 delete; side 0 ask, 1 bid.
struct MarketDepth {
    static constexpr int ID = in::MARKET_DEPTH;
    int64_t reqId = 0;
    // Row within one side of the book, counted from 0. With bids 10, 9, 8, an insert of 9.5 at 1
    // gives 10, 9.5, 9, 8, and a delete at 0 then leaves 9.5, 9, 8. Rows move with each edit, so
    // edits must be applied in the order received.
    int position = 0;
    int operation = 0;
    int side = 0;
    double price = 0;
    double size = 0;
    template <class M, class IO>
    static void fields(M& m, IO& io) {
        io.ver(1);
        io.i(m.reqId);
        io.i(m.position);
        io.i(m.operation);
        io.i(m.side);
        io.f(m.price);
        io.dec(m.size);
    }
};

// Operation and side mean the same as in MarketDepth, but marketMaker comes between position and
// operation, so neither list can read the other's message.
struct MarketDepthL2 {
    static constexpr int ID = in::MARKET_DEPTH_L2;
    int64_t reqId = 0;
    int position = 0;
    std::string marketMaker;
    int operation = 0;
    int side = 0;
    double price = 0;
    double size = 0;
    bool isSmartDepth = true;
    template <class M, class IO>
    static void fields(M& m, IO& io) {
        io.ver(1);
        io.i(m.reqId);
        io.i(m.position);
        io.s(m.marketMaker);
        io.i(m.operation);
        io.i(m.side);
        io.f(m.price);
        io.dec(m.size);
        io.b(m.isSmartDepth);
    }
};

}  // namespace kx::broker::msg
