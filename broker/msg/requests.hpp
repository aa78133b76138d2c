/*
 * Describes each request as an id plus a template that visits its members in wire order, so one
 * list serves both sending and reading. Requests with no data, or with only a request id, are
 * aliases of two small templates; the others are structs of their own. Some start with a
 * message-version field and some do not, and since fields are found by position, that choice is
 * part of each layout. The contract requests share the requestContract block and then add their
 * own fields.
 */
#pragma once
// Requests (client to gateway): one struct per message with its id and its
// field list, written once for both directions (see broker/wire.hpp).

#include <cstdint>
#include <string>

#include "broker/contract.hpp"
#include "broker/msg/blocks.hpp"
#include "broker/msg/ids.hpp"

namespace kx::broker::msg {

// A request of only a message-version field.
template <int Id, int Ver>
struct Plain {
    // The template arguments are the whole content: the struct has no data members, so `fields`
    // leaves its message parameter unnamed.
    static constexpr int ID = Id;
    template <class M, class IO>
    static void fields(M&, IO& io) {
        io.ver(Ver);
    }
};

// A request of a version field and a request id.
template <int Id, int Ver>
struct WithReqId {
    static constexpr int ID = Id;
    int64_t reqId = 0;
    template <class M, class IO>
    static void fields(M& m, IO& io) {
        // A Ver of 0 means the message has no version field, not a version of zero. CancelMktData
        // sends 2 and then the id, while CancelPnL sends the id alone.
        if constexpr (Ver > 0) io.ver(Ver);
        io.i(m.reqId);
    }
};

// The fixed message version comes first, ahead of the client's own id.
struct StartApi {
    static constexpr int ID = out::START_API;
    int clientId = 0;
    std::string optionalCapabilities;
    template <class M, class IO>
    static void fields(M& m, IO& io) {
        io.ver(2);
        io.i(m.clientId);
        io.s(m.optionalCapabilities);
    }
};

struct ReqMktData {
    static constexpr int ID = out::REQ_MKT_DATA;
    int64_t reqId = 0;
    Contract contract;
    std::string genericTickList;
    bool snapshot = false;
    bool regulatorySnapshot = false;
    std::string mktDataOptions;
    template <class M, class IO>
    static void fields(M& m, IO& io) {
        io.ver(11);
        io.i(m.reqId);
        requestContract(m.contract, io);
        // Tests the secType that requestContract has just handled. Without BAG not even a leg
        // count is present, and the delta-neutral flag follows directly.
        if (m.contract.secType == "BAG") requestLegs(m.contract, io);
        // Taken from the optional when writing and overwritten by the wire's flag when reading. A
        // set flag is followed by three fields, a cleared one by genericTickList.
        bool dn = m.contract.deltaNeutralContract.has_value();
        io.b(dn);
        if (dn) {
            // The optional of a fresh message is empty, so an object has to exist before the
            // reference below is taken. Writing skips this and uses the caller's values.
            if constexpr (IO::reading) m.contract.deltaNeutralContract.emplace();
            auto& d = *m.contract.deltaNeutralContract;
            io.i(d.conId);
            io.f(d.delta);
            io.f(d.price);
        }
        io.s(m.genericTickList);
        io.b(m.snapshot);
        io.b(m.regulatorySnapshot);
        io.s(m.mktDataOptions);
    }
};

using CancelMktData = WithReqId<out::CANCEL_MKT_DATA, 2>;

// Carries no request id, so the chosen type is not tied to any single data request.
struct ReqMarketDataType {
    static constexpr int ID = out::REQ_MARKET_DATA_TYPE;
    int marketDataType = 1;
    template <class M, class IO>
    static void fields(M& m, IO& io) {
        io.ver(1);
        io.i(m.marketDataType);
    }
};

struct ReqContractData {
    static constexpr int ID = out::REQ_CONTRACT_DATA;
    int64_t reqId = 0;
    Contract contract;
    template <class M, class IO>
    static void fields(M& m, IO& io) {
        io.ver(8);
        io.i(m.reqId);
        requestContract(m.contract, io);
        // These four fields belong to this request and not to the shared contract block;
        // ReqMktData goes on differently after the same call.
        io.b(m.contract.includeExpired);
        io.s(m.contract.secIdType);
        io.s(m.contract.secId);
        io.s(m.contract.issuerId);
    }
};

// Has neither a version field nor a request id: the rule id is the only field.
struct ReqMarketRule {
    static constexpr int ID = out::REQ_MARKET_RULE;
    int marketRuleId = 0;
    template <class M, class IO>
    static void fields(M& m, IO& io) {
        io.i(m.marketRuleId);
    }
};

// Starts with the request id, without a version field; adding one would shift all five fields.
struct ReqSecDefOptParams {
    static constexpr int ID = out::REQ_SEC_DEF_OPT_PARAMS;
    int64_t reqId = 0;
    std::string underlyingSymbol;
    std::string futFopExchange;
    std::string underlyingSecType;
    int64_t underlyingConId = 0;
    template <class M, class IO>
    static void fields(M& m, IO& io) {
        io.i(m.reqId);
        io.s(m.underlyingSymbol);
        io.s(m.futFopExchange);
        io.s(m.underlyingSecType);
        io.i(m.underlyingConId);
    }
};

struct ReqAccountSummary {
    static constexpr int ID = out::REQ_ACCOUNT_SUMMARY;
    int64_t reqId = 0;
    // Sent as it stands unless the caller replaces it; `tags` has no such default and goes out
    // empty when not set.
    std::string groupName = "All";
    std::string tags;  // comma list
    template <class M, class IO>
    static void fields(M& m, IO& io) {
        io.ver(1);
        io.i(m.reqId);
        io.s(m.groupName);
        io.s(m.tags);
    }
};

using CancelAccountSummary = WithReqId<out::CANCEL_ACCOUNT_SUMMARY, 1>;

// reqAccountUpdates: subscribe to (or end) the account value and portfolio stream.
struct ReqAcctData {
    static constexpr int ID = out::REQ_ACCT_DATA;
    // The same message starts and ends the stream, so there is no separate cancel request for it
    // as there is for ReqAccountUpdatesMulti.
    bool subscribe = true;
    std::string account;
    template <class M, class IO>
    static void fields(M& m, IO& io) {
        io.ver(2);
        io.b(m.subscribe);
        io.s(m.account);
    }
};

struct ReqAccountUpdatesMulti {
    static constexpr int ID = out::REQ_ACCOUNT_UPDATES_MULTI;
    // CancelAccountUpdatesMulti carries nothing but this id, so the caller has to keep it to end
    // the subscription.
    int64_t reqId = 0;
    std::string account;
    std::string modelCode;
    bool ledgerAndNLV = false;
    template <class M, class IO>
    static void fields(M& m, IO& io) {
        io.ver(1);
        io.i(m.reqId);
        io.s(m.account);
        io.s(m.modelCode);
        io.b(m.ledgerAndNLV);
    }
};

using CancelAccountUpdatesMulti = WithReqId<out::CANCEL_ACCOUNT_UPDATES_MULTI, 1>;
using ReqPositions = Plain<out::REQ_POSITIONS, 1>;
using CancelPositions = Plain<out::CANCEL_POSITIONS, 1>;

// Has no version field, and its cancel request matches that with a Ver of 0.
struct ReqPnL {
    static constexpr int ID = out::REQ_PNL;
    int64_t reqId = 0;
    std::string account;
    std::string modelCode;
    template <class M, class IO>
    static void fields(M& m, IO& io) {
        io.i(m.reqId);
        io.s(m.account);
        io.s(m.modelCode);
    }
};

using CancelPnL = WithReqId<out::CANCEL_PNL, 0>;

// The layout of ReqPnL with the contract id added at the end.
struct ReqPnLSingle {
    static constexpr int ID = out::REQ_PNL_SINGLE;
    int64_t reqId = 0;
    std::string account;
    std::string modelCode;
    int64_t conId = 0;
    template <class M, class IO>
    static void fields(M& m, IO& io) {
        io.i(m.reqId);
        io.s(m.account);
        io.s(m.modelCode);
        io.i(m.conId);
    }
};

using CancelPnLSingle = WithReqId<out::CANCEL_PNL_SINGLE, 0>;

// Has no request id, and its cancel request is a Plain message without data.
struct ReqNewsBulletins {
    static constexpr int ID = out::REQ_NEWS_BULLETINS;
    bool allMsgs = true;
    template <class M, class IO>
    static void fields(M& m, IO& io) {
        io.ver(1);
        io.b(m.allMsgs);
    }
};

using CancelNewsBulletins = Plain<out::CANCEL_NEWS_BULLETINS, 1>;
using ReqCurrentTime = Plain<out::REQ_CURRENT_TIME, 1>;
using ReqManagedAccts = Plain<out::REQ_MANAGED_ACCTS, 1>;
using ReqOpenOrders = Plain<out::REQ_OPEN_ORDERS, 1>;
using ReqAllOpenOrders = Plain<out::REQ_ALL_OPEN_ORDERS, 1>;

// numIds follows the version field; a default-built request asks with 1.
struct ReqIds {
    static constexpr int ID = out::REQ_IDS;
    int numIds = 1;
    template <class M, class IO>
    static void fields(M& m, IO& io) {
        io.ver(1);
        io.i(m.numIds);
    }
};

// A default-built request turns binding on; sending false has to be chosen explicitly.
struct ReqAutoOpenOrders {
    static constexpr int ID = out::REQ_AUTO_OPEN_ORDERS;
    bool autoBind = true;
    template <class M, class IO>
    static void fields(M& m, IO& io) {
        io.ver(1);
        io.b(m.autoBind);
    }
};

// The flag is the entire message, with no version field before it, unlike the open-order requests
// above.
struct ReqCompletedOrders {
    static constexpr int ID = out::REQ_COMPLETED_ORDERS;
    bool apiOnly = false;
    template <class M, class IO>
    static void fields(M& m, IO& io) {
        io.b(m.apiOnly);
    }
};

}  // namespace kx::broker::msg
