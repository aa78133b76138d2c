/*
 * Stands in for the market-data port and the contract resolver so that a QuoteWatch can run
 * without a broker. FakeMarket logs each accepted request and hands back a ticker that holds only
 * its contract. FakeResolver answers from two maps that know() fills, and its lookups all go
 * through one(). WatchEnv wires both into a QuoteWatch with a manual clock, and the free functions
 * at the end build option and spread contracts for the tests.
 */
#pragma once
// Fakes of the watch list's broker and order-placement ports: a market-data
// port that records its calls, and a resolver that qualifies the contracts
// registered with it.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/awaitable.hpp>

#include "app/instruments/instruments.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "tests/app/quote/fixture.hpp"
#include "util/error.hpp"

namespace kx::app::watchlist::testing {

struct FakeMarket : MarketDataPort {
    std::vector<int> types;             // reqMarketDataType calls
    std::vector<std::string> requests;  // "localSymbol|ticks|exchange|type in force"
    // Starts at 2, so a request made before any type change is logged with 2.
    int typeInForce = 2;
    bool refuse = false;  // reqMktData throws
    void reqMarketDataType(int t) override {
        types.push_back(t);
        typeInForce = t;
    }
    std::shared_ptr<broker::Ticker> reqMktData(const broker::Contract& c,
                                               const std::string& ticks) override {
        // Throws before anything is logged, so a refused request leaves no trace in requests.
        if (refuse) throw util::Error("refused");
        requests.push_back(fmt::format("{}|{}|{}|{}",
                                       c.localSymbol.empty() ? c.symbol : c.localSymbol, ticks,
                                       c.exchange, typeInForce));
        auto t = std::make_shared<broker::Ticker>();
        t->contract = c;
        return t;
    }
};

// Leaves out conId, localSymbol and exchange, so a contract built from plain text finds its
// qualified counterpart.
inline std::string fieldsKey(const broker::Contract& c) {
    return fmt::format("{}|{}|{}|{}|{}", c.secType, c.symbol, c.lastTradeDateOrContractMonth,
                       c.strike, c.right);
}

struct FakeResolver : ContractResolver {
    std::map<int64_t, broker::Contract> byId;
    std::map<std::string, broker::Contract> byFields;
    std::vector<std::string> bagRequests;  // legs of each bagForSpread, "BUY 1 X; SELL 1 Y"
    std::vector<std::vector<std::optional<broker::Contract>>> loaded;
    int64_t nextId = 1000;
    std::set<int64_t> kept;  // ids qualifiedNow() answers, as a contract cache keeps them
    std::vector<broker::Contract> askedNow;  // qualifiedNow()'s arguments
    int qualifyCalls = 0;

    // Registers what `text` qualifies to; returns the qualified contract.
    broker::Contract know(const std::string& text, int64_t conId, std::string local = "") {
        broker::Contract q = contractForName(text);
        byFields[fieldsKey(q)] = q;
        q.conId = conId;
        q.localSymbol = local.empty() ? text : local;
        // The key is the same as above, since it reads neither conId nor localSymbol. This store
        // replaces the entry with one that carries the id, which one() needs to get from byFields
        // to byId.
        byFields[fieldsKey(q)] = q;
        byId[conId] = q;
        return q;
    }

    std::optional<broker::Contract> one(const broker::Contract& c) {
        // A contract with an id is looked up by id alone; an unknown id gives nullopt even if its
        // fields are registered.
        if (c.conId) {
            auto it = byId.find(c.conId);
            return it == byId.end() ? std::nullopt : std::optional(it->second);
        }
        auto it = byFields.find(fieldsKey(c));
        if (it == byFields.end()) return std::nullopt;
        // Answers from byId, so both lookups give the same contract. If two texts were registered
        // under one id, the later one wins.
        return byId[it->second.conId];
    }

    boost::asio::awaitable<std::vector<std::optional<broker::Contract>>> qualify(
        std::vector<broker::Contract> contracts) override {
        // Counts when the coroutine is awaited, not when it is created, as an asio awaitable
        // starts suspended.
        ++qualifyCalls;
        std::vector<std::optional<broker::Contract>> out;
        // Keeps one slot per input in the same order, with nullopt for an unknown contract.
        for (const auto& c : contracts) out.push_back(one(c));
        co_return out;
    }
    std::optional<broker::Contract> qualifiedNow(const broker::Contract& c) override {
        askedNow.push_back(c);
        auto q = one(c);
        // Being registered is not enough: a test must also put the id into kept. The question is
        // logged in askedNow either way.
        return q && kept.count(q->conId) ? q : std::nullopt;
    }
    boost::asio::awaitable<std::optional<broker::Contract>> bagForSpread(
        trading::OrderRequest oreq) override {
        std::string desc;
        broker::Bag bag;
        bag.symbol = "SPREAD";
        for (const auto& o : oreq.orders) {
            desc += fmt::format("{}{} {} {}", desc.empty() ? "" : "; ", o.isBuy() ? "BUY" : "SELL",
                                o.multiplier, o.symbol);
            auto q = one(contractForName(o.symbol));
            // One unknown leg fails the whole spread, and bagRequests then gets no entry.
            if (!q) co_return std::nullopt;
            broker::ComboLeg leg;
            leg.conId = q->conId;
            leg.ratio = static_cast<int>(o.multiplier);
            leg.action = o.isBuy() ? "BUY" : "SELL";
            bag.comboLegs.push_back(leg);
        }
        bagRequests.push_back(desc);
        co_return bag;
    }
    boost::asio::awaitable<std::optional<broker::Contract>> contractForOrderRequest(
        trading::OrderRequest oreq) override {
        if (oreq.isSpread()) co_return co_await bagForSpread(oreq);
        // Outside a spread only the first order counts; at(0) throws if there is none.
        co_return one(contractForName(oreq.orders.at(0).symbol));
    }
    void loadInstruments(const std::vector<std::optional<broker::Contract>>& cs) override {
        loaded.push_back(cs);
    }
};

struct WatchEnv {
    quote::testing::RecordingSpeaker speaker;
    util::ManualClock clock;
    FakeMarket market;
    FakeResolver resolver;
    MapContractLookup cache;
    // Must stay the last member: members are built in declaration order, and this one takes the
    // others as arguments.
    QuoteWatch watch{market, resolver, speaker, cache, clock};
};

inline broker::Contract optionContract(int64_t conId, std::string right, double strike,
                                       std::string local = "") {
    broker::Option o("SPX", "20260116", strike, right, "SMART");
    o.conId = conId;
    // The default for right C and strike 105 is SPXC105, which tests also use as the quote key.
    o.localSymbol = local.empty() ? fmt::format("SPX{}{}", right, strike) : local;
    return o;
}

// Legs are conId, ratio and action. Nothing is checked, so tests can build bags with id 0 or an
// odd action.
inline broker::Contract bagOf(std::vector<std::tuple<int64_t, int, std::string>> legs) {
    broker::Bag b;
    b.symbol = "SPX";
    for (auto& [id, ratio, action] : legs) {
        broker::ComboLeg l;
        l.conId = id;
        l.ratio = ratio;
        l.action = action;
        b.comboLegs.push_back(l);
    }
    return b;
}

}  // namespace kx::app::watchlist::testing
