/*
 * Each struct pairs an ID with a static fields template, and the order of the io calls inside it
 * is the wire format: values carry no names, so a reader and a writer agree only by position. M is
 * the record and IO the reader or writer, whose version member is the server version that some
 * fields depend on. Where a condition tests a record member, that member must come earlier in the
 * list, so that it is already filled when reading. Answers made of several messages are closed by
 * an end marker, built from EndOf when it carries a number and from Bare when it carries none.
 */
#pragma once
// Events (gateway to client) of market data, reference data, account and news:
// one struct per message with its id and its field list, written once for both
// directions (see broker/wire.hpp). Sizes are decimal texts read as doubles.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "broker/account.hpp"
#include "broker/details.hpp"
#include "broker/msg/blocks.hpp"
#include "broker/msg/ids.hpp"
#include "broker/news.hpp"

namespace kx::broker::msg {

// An event of a version field and one id (the end markers).
template <int Id, int Ver>
struct EndOf {
    // Repeats the template argument as a constant, so that an alias such as TickSnapshotEnd offers
    // its ID just like the structs written out by hand.
    static constexpr int ID = Id;
    int64_t reqId = 0;
    template <class M, class IO>
    static void fields(M& m, IO& io) {
        // Ver 0 stands for a message without a version field. TickSnapshotEnd (Ver 1) is version,
        // then id; SecDefOptParamsEnd (Ver 0) starts with the id at once. With the wrong choice,
        // the version would be read as the id or the other way round.
        if constexpr (Ver > 0) io.ver(Ver);
        io.i(m.reqId);
    }
};

// An event of only a version field.
template <int Id, int Ver>
struct Bare {
    static constexpr int ID = Id;
    template <class M, class IO>
    static void fields(M&, IO& io) {
        // With Ver 0, as in CompletedOrdersEnd, the list is empty: the arrival of the id is the
        // whole message.
        if constexpr (Ver > 0) io.ver(Ver);
    }
};

struct TickPrice {
    static constexpr int ID = in::TICK_PRICE;
    int64_t reqId = 0;
    int tickType = 0;
    double price = 0;
    double size = 0;
    // The bits add up: 6 is 2 + 4, so pastLimit and preOpen are set and canAutoExecute is not.
    int attrMask = 0;  // 1 canAutoExecute, 2 pastLimit, 4 preOpen
    template <class M, class IO>
    static void fields(M& m, IO& io) {
        io.ver(6);
        io.i(m.reqId);
        io.i(m.tickType);
        io.f(m.price);
        // Quantities in these events go through dec and prices through f, so a new field needs the
        // call that fits its kind.
        io.dec(m.size);
        io.i(m.attrMask);
    }
};

struct TickSize {
    static constexpr int ID = in::TICK_SIZE;
    int64_t reqId = 0;
    int tickType = 0;
    double size = 0;
    template <class M, class IO>
    static void fields(M& m, IO& io) {
        io.ver(6);
        io.i(m.reqId);
        io.i(m.tickType);
        io.dec(m.size);
    }
};

struct TickGeneric {
    static constexpr int ID = in::TICK_GENERIC;
    int64_t reqId = 0;
    int tickType = 0;
    double value = 0;
    template <class M, class IO>
    static void fields(M& m, IO& io) {
        io.ver(6);
        io.i(m.reqId);
        io.i(m.tickType);
        io.f(m.value);
    }
};

// `value` views the received payload (or the text given when writing).
struct TickString {
    static constexpr int ID = in::TICK_STRING;
    int64_t reqId = 0;
    int tickType = 0;
    // Reading takes no copy, so the payload must outlive each use of this view; a consumer that
    // keeps the text has to copy it into a string. When writing, the caller's text must live until
    // fields has run.
    std::string_view value;
    template <class M, class IO>
    static void fields(M& m, IO& io) {
        io.ver(6);
        io.i(m.reqId);
        io.i(m.tickType);
        io.s(m.value);
    }
};

// Numbers as sent: -1 / -2 mean "not computed", "" reads as UNSET_DOUBLE.
struct TickOptionComputation {
    static constexpr int ID = in::TICK_OPTION_COMPUTATION;
    int64_t reqId = 0;
    int tickType = 0;
    int tickAttrib = 0;
    double impliedVol = 0, delta = 0, optPrice = 0, pvDividend = 0;
    double gamma = 0, vega = 0, theta = 0, undPrice = 0;
    template <class M, class IO>
    static void fields(M& m, IO& io) {
        // No version field here, unlike the price, size, generic and string ticks: the request id
        // comes first.
        io.i(m.reqId);
        io.i(m.tickType);
        io.i(m.tickAttrib);
        // All eight numbers use fMax, so an empty field stays distinct from a true 0, which is a
        // possible theta or dividend. A consumer has to test for the unset value and for the
        // negative markers before it calculates with them.
        io.fMax(m.impliedVol);
        io.fMax(m.delta);
        io.fMax(m.optPrice);
        io.fMax(m.pvDividend);
        io.fMax(m.gamma);
        io.fMax(m.vega);
        io.fMax(m.theta);
        io.fMax(m.undPrice);
    }
};

struct TickEfp {
    static constexpr int ID = in::TICK_EFP;
    int64_t reqId = 0;
    int tickType = 0;
    double basisPoints = 0;
    std::string formattedBasisPoints;
    double impliedFuturesPrice = 0;
    int holdDays = 0;
    std::string futureLastTradeDate;
    double dividendImpact = 0;
    double dividendsToLastTradeDate = 0;
    template <class M, class IO>
    static void fields(M& m, IO& io) {
        io.ver(1);
        io.i(m.reqId);
        io.i(m.tickType);
        io.f(m.basisPoints);
        // The basis points come twice, as a number and as text. Both calls must stay even if a
        // consumer needs only one, since dropping either would move each later field by one place.
        io.s(m.formattedBasisPoints);
        io.f(m.impliedFuturesPrice);
        io.i(m.holdDays);
        io.s(m.futureLastTradeDate);
        io.f(m.dividendImpact);
        io.f(m.dividendsToLastTradeDate);
    }
};

using TickSnapshotEnd = EndOf<in::TICK_SNAPSHOT_END, 1>;

struct MarketDataType {
    static constexpr int ID = in::MARKET_DATA_TYPE;
    int64_t reqId = 0;
    int marketDataType = 1;
    template <class M, class IO>
    static void fields(M& m, IO& io) {
        io.ver(1);
        io.i(m.reqId);
        io.i(m.marketDataType);
    }
};

struct TickReqParams {
    static constexpr int ID = in::TICK_REQ_PARAMS;
    int64_t reqId = 0;
    double minTick = 0;
    std::string bboExchange;
    int snapshotPermissions = 0;
    template <class M, class IO>
    static void fields(M& m, IO& io) {
        io.i(m.reqId);
        io.f(m.minTick);
        io.s(m.bboExchange);
        io.i(m.snapshotPermissions);
    }
};

struct TickNewsMsg {
    static constexpr int ID = in::TICK_NEWS;
    int64_t reqId = 0;
    // Kept apart from reqId, so that the item can be passed on whole without the request it came
    // by.
    NewsTick news;
    template <class M, class IO>
    static void fields(M& m, IO& io) {
        io.i(m.reqId);
        io.i(m.news.timeStamp);
        io.s(m.news.providerCode);
        io.s(m.news.articleId);
        io.s(m.news.headline);
        io.s(m.news.extraData);
    }
};

struct ErrMsg {
    static constexpr int ID = in::ERR_MSG;
    // Starts at -1, not at 0, so that a record that names no request does not look like one for
    // request 0.
    int64_t reqId = -1;
    int errorCode = 0;
    std::string errorString;
    std::string advancedOrderRejectJson;
    template <class M, class IO>
    static void fields(M& m, IO& io) {
        io.ver(2);
        // Id, code and text are the three values RequestError is built from; the reject text after
        // them is kept raw and not parsed here.
        io.i(m.reqId);
        io.i(m.errorCode);
        io.s(m.errorString);
        io.s(m.advancedOrderRejectJson);
    }
};

struct NextValidId {
    static constexpr int ID = in::NEXT_VALID_ID;
    // An order id, not a request id, so it must not be looked up among the pending requests.
    int64_t orderId = 0;
    template <class M, class IO>
    static void fields(M& m, IO& io) {
        io.ver(1);
        io.i(m.orderId);
    }
};

struct ManagedAccts {
    static constexpr int ID = in::MANAGED_ACCTS;
    std::string accountsList;  // comma list
    template <class M, class IO>
    static void fields(M& m, IO& io) {
        io.ver(1);
        io.s(m.accountsList);
    }
};

struct CurrentTime {
    static constexpr int ID = in::CURRENT_TIME;
    int64_t time = 0;  // epoch seconds
    template <class M, class IO>
    static void fields(M& m, IO& io) {
        io.ver(1);
        io.i(m.time);
    }
};

struct ContractData {
    static constexpr int ID = in::CONTRACT_DATA;
    int64_t reqId = 0;
    ContractDetails details;
    template <class M, class IO>
    static void fields(M& m, IO& io) {
        // Contract and detail fields are interleaved on the wire, so the list switches between c
        // and d. The shared contract blocks do not fit: there conId comes first, here it follows
        // tradingClass.
        auto& d = m.details;
        auto& c = d.contract;
        io.i(m.reqId);
        io.s(c.symbol);
        io.s(c.secType);
        io.s(c.lastTradeDateOrContractMonth);
        // Sits in the middle of the list, so it must be left out for servers below 182. Otherwise
        // the strike would be read as this date and all that follows would shift by one field. On
        // such servers a fresh record keeps the empty text.
        if (io.version >= 182) io.s(d.lastTradeDate);
        io.f(c.strike);
        io.s(c.right);
        io.s(c.exchange);
        io.s(c.currency);
        io.s(c.localSymbol);
        io.s(d.marketName);
        io.s(c.tradingClass);
        io.i(c.conId);
        io.f(d.minTick);
        io.s(c.multiplier);
        io.s(d.orderTypes);
        io.s(d.validExchanges);
        io.i(d.priceMagnifier);
        io.i(d.underConId);
        io.s(d.longName);
        io.s(c.primaryExchange);
        io.s(d.contractMonth);
        io.s(d.industry);
        io.s(d.category);
        io.s(d.subcategory);
        io.s(d.timeZoneId);
        io.s(d.tradingHours);
        io.s(d.liquidHours);
        io.s(d.evRule);
        // f0 writes a zero multiplier as an empty field, as it does for the strike of a request.
        io.f0(d.evMultiplier);
        // The count has to size the list before the loop when reading, because the loop only
        // visits elements that exist. Two pairs take five fields: 2, tag, value, tag, value. An
        // empty list is the count alone.
        io.count(d.secIdList);
        for (auto& tv : d.secIdList) {
            io.s(tv.tag);
            io.s(tv.value);
        }
        io.i(d.aggGroup);
        io.s(d.underSymbol);
        io.s(d.underSecType);
        io.s(d.marketRuleIds);
        io.s(d.realExpirationDate);
        io.s(d.stockType);
        io.dec(d.minSize);
        io.dec(d.sizeIncrement);
        io.dec(d.suggestedSizeIncrement);
        // Needs both the server version and the security type; secType was handled near the top of
        // this list, so a reader knows it by now.
        if (io.version >= 179 && c.secType == "FUND") {
            // The fund block has no count on the wire, so a reader makes its 17 slots first. The
            // constexpr test keeps resize out of the writer, where the record is const and the
            // call would not compile. A writer sends as many texts as the list holds, so it must
            // hold exactly 17: with 16, a reader would take the next field as the last fund text.
            if constexpr (IO::reading) d.fundData.resize(17);
            for (auto& f : d.fundData) io.s(f);
        }
        // Depends on the version alone, for any security type. Below 186 the list of a fresh
        // record stays empty, which looks the same as a contract without reasons.
        if (io.version >= 186) {
            io.count(d.ineligibilityReasons);
            for (auto& r : d.ineligibilityReasons) {
                io.s(r.id);
                io.s(r.description);
            }
        }
    }
};

using ContractDataEnd = EndOf<in::CONTRACT_DATA_END, 1>;

struct MarketRule {
    static constexpr int ID = in::MARKET_RULE;
    int marketRuleId = 0;
    std::vector<PriceIncrement> increments;
    template <class M, class IO>
    static void fields(M& m, IO& io) {
        io.i(m.marketRuleId);
        // Counts bands, not numbers: the bands 0 / 0.01 and 3 / 0.05 are sent as 2, 0, 0.01, 3,
        // 0.05.
        io.count(m.increments);
        for (auto& p : m.increments) {
            io.f(p.lowEdge);
            io.f(p.increment);
        }
    }
};

struct SecDefOptParams {
    static constexpr int ID = in::SECURITY_DEFINITION_OPTION_PARAMETER;
    int64_t reqId = 0;
    // One request can bring several chains under the same reqId, so a collector appends each one
    // until SecDefOptParamsEnd arrives.
    OptionChain chain;
    template <class M, class IO>
    static void fields(M& m, IO& io) {
        auto& c = m.chain;
        io.i(m.reqId);
        io.s(c.exchange);
        io.i(c.underlyingConId);
        io.s(c.tradingClass);
        io.s(c.multiplier);
        // The two lists have a count each and are independent: an expiration is not paired with
        // the strike at the same index. Two expirations and three strikes take 3 + 4 fields.
        io.count(c.expirations);
        for (auto& e : c.expirations) io.s(e);
        io.count(c.strikes);
        for (auto& k : c.strikes) io.f(k);
    }
};

using SecDefOptParamsEnd = EndOf<in::SECURITY_DEFINITION_OPTION_PARAMETER_END, 0>;

struct AcctValue {
    static constexpr int ID = in::ACCT_VALUE;
    // AcctValue, AccountSummary and AccountUpdateMulti all fill an AccountValue, but each in its
    // own field order, so their lists cannot be shared. Only AccountUpdateMulti sets modelCode.
    AccountValue value;
    template <class M, class IO>
    static void fields(M& m, IO& io) {
        io.ver(2);
        io.s(m.value.tag);
        io.s(m.value.value);
        io.s(m.value.currency);
        io.s(m.value.account);
    }
};

struct PortfolioValue {
    static constexpr int ID = in::PORTFOLIO_VALUE;
    PortfolioItem item;
    template <class M, class IO>
    static void fields(M& m, IO& io) {
        auto& p = m.item;
        io.ver(8);
        // The flag true puts the eighth contract field into primaryExchange, so this message
        // leaves the contract's exchange unset. PositionData passes false and leaves
        // primaryExchange unset instead.
        positionContract(p.contract, io, true);
        io.dec(p.position);
        io.f(p.marketPrice);
        io.f(p.marketValue);
        io.f(p.averageCost);
        io.f(p.unrealizedPNL);
        io.f(p.realizedPNL);
        io.s(p.account);
    }
};

struct AcctUpdateTime {
    static constexpr int ID = in::ACCT_UPDATE_TIME;
    std::string timeStamp;  // "HH:MM"
    template <class M, class IO>
    static void fields(M& m, IO& io) {
        io.ver(1);
        io.s(m.timeStamp);
    }
};

// Names the account where other end markers carry a request id, which is why it is not an EndOf.
// The account value and portfolio events have no request id either.
struct AcctDownloadEnd {
    static constexpr int ID = in::ACCT_DOWNLOAD_END;
    std::string account;
    template <class M, class IO>
    static void fields(M& m, IO& io) {
        io.ver(1);
        io.s(m.account);
    }
};

struct PositionData {
    static constexpr int ID = in::POSITION_DATA;
    Position position;
    template <class M, class IO>
    static void fields(M& m, IO& io) {
        auto& p = m.position;
        io.ver(3);
        // The account comes before the contract here, but last in PortfolioValue. The message has
        // no request id, and PositionEnd carries nothing to match, so a consumer cannot tell two
        // position requests apart by these events.
        io.s(p.account);
        positionContract(p.contract, io, false);
        io.dec(p.position);
        io.f(p.avgCost);
    }
};

using PositionEnd = Bare<in::POSITION_END, 1>;

struct AccountSummary {
    static constexpr int ID = in::ACCOUNT_SUMMARY;
    int64_t reqId = 0;
    AccountValue value;
    template <class M, class IO>
    static void fields(M& m, IO& io) {
        io.ver(1);
        io.i(m.reqId);
        io.s(m.value.account);
        io.s(m.value.tag);
        io.s(m.value.value);
        io.s(m.value.currency);
    }
};

using AccountSummaryEnd = EndOf<in::ACCOUNT_SUMMARY_END, 1>;

struct AccountUpdateMulti {
    static constexpr int ID = in::ACCOUNT_UPDATE_MULTI;
    int64_t reqId = 0;
    AccountValue value;
    template <class M, class IO>
    static void fields(M& m, IO& io) {
        io.ver(1);
        io.i(m.reqId);
        io.s(m.value.account);
        // The model code sits between account and tag, the one difference from the field order of
        // AccountSummary.
        io.s(m.value.modelCode);
        io.s(m.value.tag);
        io.s(m.value.value);
        io.s(m.value.currency);
    }
};

using AccountUpdateMultiEnd = EndOf<in::ACCOUNT_UPDATE_MULTI_END, 1>;

// PnL numbers: UNSET_DOUBLE (sent as the largest-double literal) = no value.
struct PnLMsg {
    static constexpr int ID = in::PNL;
    int64_t reqId = 0;
    double dailyPnL = 0, unrealizedPnL = 0, realizedPnL = 0;
    template <class M, class IO>
    static void fields(M& m, IO& io) {
        io.i(m.reqId);
        // Plain f is enough, as the marker arrives as an ordinary number and not as an empty
        // field. Test for UNSET_DOUBLE before adding these up, since one marker would swamp the
        // sum.
        io.f(m.dailyPnL);
        io.f(m.unrealizedPnL);
        io.f(m.realizedPnL);
    }
};

struct PnLSingleMsg {
    static constexpr int ID = in::PNL_SINGLE;
    // The message names neither account nor contract, so the client must remember what it asked
    // for under this id.
    int64_t reqId = 0;
    double position = 0;
    double dailyPnL = 0, unrealizedPnL = 0, realizedPnL = 0, value = 0;
    template <class M, class IO>
    static void fields(M& m, IO& io) {
        io.i(m.reqId);
        io.dec(m.position);
        io.f(m.dailyPnL);
        io.f(m.unrealizedPnL);
        io.f(m.realizedPnL);
        io.f(m.value);
    }
};

struct NewsBulletins {
    static constexpr int ID = in::NEWS_BULLETINS;
    NewsBulletin bulletin;
    template <class M, class IO>
    static void fields(M& m, IO& io) {
        io.ver(1);
        // The bulletin's own number, not a request id.
        io.i(m.bulletin.msgId);
        io.i(m.bulletin.msgType);
        io.s(m.bulletin.message);
        io.s(m.bulletin.origExchange);
    }
};

using OpenOrderEnd = Bare<in::OPEN_ORDER_END, 1>;
using CompletedOrdersEnd = Bare<in::COMPLETED_ORDERS_END, 0>;

}  // namespace kx::broker::msg
