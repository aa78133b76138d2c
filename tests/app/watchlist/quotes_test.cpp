/*
 * Drives a QuoteWatch through the fakes and checks subscribing, spread linking, row order and
 * references by position. Adding a contract asks the market port for data, stores an entry in
 * quoteState under its quote key and links spreads with their legs in both directions.
 * complyITickersSharedState() rebuilds those links, so tests that erase a leg or quote directly
 * call it before looking at links. Row references such as :0 are resolved against the sorted
 * quotes. The last test covers the text form of single contracts.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/watchlist/sortorder.hpp"
#include "tests/app/watchlist/fixture.hpp"

namespace kx::app::watchlist {
namespace {

using broker::Contract;
using namespace testing;

// Quote keys of contract ids are kept for the process: every test uses ids of its own.
class WatchlistQuotes : public ::testing::Test, protected WatchEnv {
  protected:
    // Sort memos outlive a single test, so they are cleared on both sides to keep one test's
    // contracts out of the next one's order.
    void SetUp() override { clearSortMemosForTesting(); }
    void TearDown() override { clearSortMemosForTesting(); }

    // Takes the contract by value, so an exchange filled in during the add does not reach the
    // caller's object. Errors from the add pass through. Tests hold on to the returned pointer
    // while adding more quotes.
    quote::ITicker* add(Contract c) { return watch.find(watch.addQuoteFromContract(c)); }
};

TEST_F(WatchlistQuotes, AddingSubscribesOnceAndFillsTheExchange) {
    broker::Stock s("AAPL", "");
    s.conId = 265598;
    QuoteKey key = watch.addQuoteFromContract(s);
    EXPECT_EQ(key, QuoteKey(std::string("AAPL")));
    EXPECT_EQ(s.exchange, "SMART");  // the caller's contract
    ASSERT_EQ(market.requests.size(), 1u);
    // The last field is the fake's starting type, as a stock triggers no type change.
    EXPECT_EQ(market.requests[0], "AAPL|233,295,294,104,106,236,595|SMART|2");
    EXPECT_EQ(watch.contractIdsToQuoteKeysMappings.at(265598), key);

    broker::Stock again("AAPL", "");
    again.conId = 265598;
    EXPECT_EQ(watch.addQuoteFromContract(again), key);
    // The contract is already quoted, so the add returns its key without filling the exchange or
    // sending a second request.
    EXPECT_EQ(again.exchange, "");  // untouched
    EXPECT_EQ(market.requests.size(), 1u);
    EXPECT_TRUE(market.types.empty());
}

TEST_F(WatchlistQuotes, VixFuturesAreRequestedDelayed) {
    broker::Future vx("VIX", "20260121", "CFE");
    vx.conId = 641;
    vx.localSymbol = "VXF6";
    vx.tradingClass = "VX";
    broker::Future es("ES", "20260320", "CME");
    es.conId = 642;
    es.localSymbol = "ESH6";
    es.tradingClass = "ES";
    add(vx);
    // The type goes to 3 for this one request and back to 2 afterwards; the request itself is
    // logged with 3.
    EXPECT_EQ(market.types, (std::vector<int>{3, 2}));
    EXPECT_EQ(market.requests.back(), "VXF6|233,295,294,100,101|CFE|3");
    add(es);
    // Still two entries: the ES future is requested without touching the type.
    EXPECT_EQ(market.types.size(), 2u);

    // A request that fails still restores the resting type.
    broker::Future vx2 = vx;
    vx2.conId = 643;
    vx2.localSymbol = "VXG6";
    market.refuse = true;
    EXPECT_THROW(watch.addQuoteFromContract(vx2), util::Error);
    // The second pair shows that the type is set back to 2 even though the request threw.
    EXPECT_EQ(market.types, (std::vector<int>{3, 2, 3, 2}));
    EXPECT_FALSE(watch.quoteExists(vx2));
}

TEST_F(WatchlistQuotes, ContractWithoutSymbolIsRefused) {
    broker::Future nameless;
    nameless.lastTradeDateOrContractMonth = "20260320";
    EXPECT_THROW(watch.addQuoteFromContract(nameless), util::Error);
    // The refusal comes before any side effect: no entry and no market data request.
    EXPECT_TRUE(watch.quoteState.empty());
    EXPECT_TRUE(market.requests.empty());
}

TEST_F(WatchlistQuotes, OnlyQualifiedContractsAreAdded) {
    broker::Future dated("ES", "20260320", "CME");
    dated.localSymbol = "ESH6";
    EXPECT_NE(add(dated), nullptr);  // no conId, but dated

    broker::Stock bare("AAPL");
    try {
        watch.addQuoteFromContract(bare);
        FAIL();
    } catch (const util::Error& e) {
        // rfind with position 0 tests for a prefix, as the message goes on with text about the
        // contract.
        EXPECT_EQ(
            std::string(e.what()).rfind(
                "Sorry, we only accept qualified contracts for adding quotes, but we got: ", 0),
            0u);
    }
    // One leg with id 0 is enough to refuse the whole bag.
    Contract bag = bagOf({{5, 1, "BUY"}, {0, 1, "SELL"}});
    try {
        watch.addQuoteFromContract(bag);
        FAIL();
    } catch (const util::Error& e) {
        EXPECT_EQ(std::string(e.what()).rfind(
                      "Sorry, your bag doesn't have qualified contracts inside of it? Got: ", 0),
                  0u);
    }
    // Only the dated future got as far as a request.
    EXPECT_EQ(market.requests.size(), 1u);
}

TEST_F(WatchlistQuotes, RemovedQuoteNoLongerExists) {
    broker::Stock s("MSFT");
    s.conId = 7;
    add(s);
    EXPECT_TRUE(watch.quoteExists(s));
    watch.quoteState.erase(QuoteKey(std::string("MSFT")));
    // The erase goes straight to the map, so the relink is called by hand. The id keeps its quote
    // key afterwards, which means that a mapping alone does not prove that a quote exists.
    watch.complyITickersSharedState();
    EXPECT_FALSE(watch.quoteExists(s));
    EXPECT_TRUE(watch.contractIdsToQuoteKeysMappings.count(7));
}

TEST_F(WatchlistQuotes, SpreadWidths) {
    struct Case {
        std::string right1, action1;
        double strike1;
        int ratio2;
        std::string right2, action2;
        double strike2;
        double width;
    };
    int64_t id = 100;
    // Width is the absolute sum of signed ratio times strike. Buying one 100 and selling two 110
    // gives |100 - 220| = 120; the plain pairs give 5.
    for (const auto& c : std::vector<Case>{
             {"C", "BUY", 100, 1, "C", "SELL", 105, 5.0},
             {"P", "BUY", 105, 1, "P", "SELL", 100, 5.0},
             {"C", "BUY", 100, 2, "C", "SELL", 110, 120.0},
         }) {
        // Fresh ids for each row, since a key once tied to an id stays for the process. They also
        // give each leg exactly one bag.
        int64_t a = ++id, b = ++id;
        auto* l1 = add(optionContract(a, c.right1, c.strike1, fmt::format("L{}", a)));
        auto* l2 = add(optionContract(b, c.right2, c.strike2, fmt::format("L{}", b)));
        auto* s = add(bagOf({{a, 1, c.action1}, {b, c.ratio2, c.action2}}));
        EXPECT_EQ(s->width, c.width) << c.strike1 << " " << c.strike2;
        ASSERT_EQ(s->legs.size(), 2u);
        EXPECT_EQ(s->legs[0], (std::pair<int, quote::ITicker*>{1, l1}));
        // A sold leg carries its ratio as a negative number.
        EXPECT_EQ(s->legs[1], (std::pair<int, quote::ITicker*>{-c.ratio2, l2}));
        EXPECT_EQ(l1->bags, std::vector<quote::ITicker*>{s});
    }
}

TEST_F(WatchlistQuotes, UnquotedLegsStockLegsAndSharedLegs) {
    auto* lone = add(bagOf({{1, 1, "BUY"}, {2, 1, "SELL"}}));
    // Legs without a quote keep their place and signed ratio with a null ticker, and the width
    // stays 0.
    EXPECT_EQ(lone->legs,
              (std::vector<std::pair<int, quote::ITicker*>>{{1, nullptr}, {-1, nullptr}}));
    EXPECT_EQ(lone->width, 0.0);
    EXPECT_FALSE(lone->ticker().modelGreeks);

    broker::Stock stk("SPY");
    stk.conId = 10;
    auto* leg = add(stk);
    auto* call = add(optionContract(11, "C", 600));
    auto* put = add(optionContract(12, "P", 590));
    auto* s1 = add(bagOf({{10, 100, "BUY"}, {11, 1, "SELL"}}));
    auto* s2 = add(bagOf({{10, 100, "BUY"}, {12, 1, "BUY"}}));
    // A quoted stock leg has no strike to take part in the sum, so the width is NaN rather than 0.
    EXPECT_TRUE(std::isnan(s1->width));
    // A shared leg lists its spreads in the order they were added.
    EXPECT_EQ(leg->bags, (std::vector<quote::ITicker*>{s1, s2}));
    EXPECT_EQ(call->bags, std::vector<quote::ITicker*>{s1});
    EXPECT_EQ(put->bags, std::vector<quote::ITicker*>{s2});

    // Relinking again gives the same links.
    watch.complyITickersSharedState();
    // Links are rebuilt, not appended: a second pass must not list s1 and s2 twice.
    EXPECT_EQ(leg->bags, (std::vector<quote::ITicker*>{s1, s2}));
    EXPECT_EQ(s2->legs, (std::vector<std::pair<int, quote::ITicker*>>{{100, leg}, {1, put}}));
}

TEST_F(WatchlistQuotes, RemovedLegBecomesMissingAndLegOrderIsTheContracts) {
    add(optionContract(21, "C", 105));
    add(optionContract(22, "C", 100));
    auto* s = add(bagOf({{21, 1, "SELL"}, {22, 1, "BUY"}}));
    // The sold 105 call was written first and stays first, although its strike is higher.
    EXPECT_EQ(s->legs[0].first, -1);  // written order, not sorted
    watch.quoteState.erase(QuoteKey(std::string("SPXC105")));
    watch.complyITickersSharedState();
    // The slot stays with its ratio of -1 and only the ticker becomes null, so the positions of
    // the other legs do not shift.
    EXPECT_EQ(s->legs[0], (std::pair<int, quote::ITicker*>{-1, nullptr}));
    EXPECT_TRUE(watch.contractIdsToQuoteKeysMappings.count(21));
}

TEST_F(WatchlistQuotes, UnexpectedLegActionFailsTheRelink) {
    add(optionContract(31, "C", 100));
    Contract bad = bagOf({{31, 1, "HOLD"}});
    EXPECT_THROW(
        {
            try {
                // HOLD is neither BUY nor SELL, so the leg cannot get a sign. The inner catch
                // checks the message and rethrows, because EXPECT_THROW needs to see the exception
                // as well.
                watch.addQuoteFromContract(bad);
            } catch (const util::Error& e) {
                EXPECT_STREQ(e.what(),
                             "Why didn't we populate all legs into the legs descriptors? Our math "
                             "is invalid if this happens.");
                throw;
            }
        },
        util::Error);
    // The subscription and the entry stay.
    EXPECT_EQ(watch.quoteState.size(), 2u);
}

TEST_F(WatchlistQuotes, SortedRowsAndReferences) {
    EXPECT_TRUE(watch.quoteStateSorted().empty());
    EXPECT_EQ(watch.quoteResolve(":0").second, std::nullopt);  // an empty list

    broker::Stock a("AAPL"), m("MSFT");
    a.conId = 201;
    m.conId = 202;
    broker::Future es("ES", "20260320", "CME");
    es.conId = 203;
    es.localSymbol = "ESH6";
    add(a);
    add(m);
    EXPECT_EQ(watch.quoteResolve(":0").first, "MSFT") << "the list as sorted now, no render";
    add(es);
    const auto& rows = watch.quoteStateSorted();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(watch.quotesPositional.size(), 3u);
    // The future comes ahead of the stocks, and MSFT ahead of AAPL. Negative positions count from
    // the end, so with three rows :-3 is the first and :-4 is out of range.
    EXPECT_EQ(watch.quoteResolve(":0").first, "ESH6");
    EXPECT_EQ(watch.quoteResolve(":1").first, "MSFT");
    EXPECT_EQ(watch.quoteResolve(":2").second->conId, 201);
    EXPECT_EQ(watch.quoteResolve(":-1").second->conId, 201) << "the last row";
    EXPECT_EQ(watch.quoteResolve(":-3").first, "ESH6");
    for (const char* none : {":3", ":", ":3 AAPL", ":x", ":-4"})
        EXPECT_EQ(watch.quoteResolve(none),
                  (std::pair<std::optional<std::string>, std::optional<Contract>>{}))
            << none;
}

TEST_F(WatchlistQuotes, EqualSortKeysKeepTheOrderAdded) {
    // Local symbols that differ only in case: one sort key, two quote keys.
    broker::Stock x("ZZ"), y("ZZ");
    x.conId = 211;
    x.localSymbol = "ZZ";
    y.conId = 212;
    y.localSymbol = "zz";
    add(y);
    add(x);
    const auto& rows = watch.quoteStateSorted();
    ASSERT_EQ(rows.size(), 2u);
    // The lower-case one was added first and stays first, so ties do not depend on the spelling of
    // the key.
    EXPECT_EQ(rows[0].second->contract().conId, 212);
}

TEST_F(WatchlistQuotes, ARemovedQuoteIsNoLongerARow) {
    broker::Stock a("AAPL");
    a.conId = 221;
    add(a);
    EXPECT_EQ(watch.quoteResolve(":0").first, "AAPL");
    watch.quoteState.erase(QuoteKey(std::string("AAPL")));
    // No relink is needed in between, as the reference is resolved against the quotes held at the
    // time of the call.
    EXPECT_EQ(watch.quoteResolve(":0").first, std::nullopt) << "the list as it is now";
}

TEST_F(WatchlistQuotes, ReferencesInFreeText) {
    broker::Stock a("AAPL");
    a.conId = 231;
    add(a);
    watch.quoteStateSorted();
    EXPECT_EQ(watch.scanStringReplacePositionsWithSymbols("Checking :0 for updates"),
              "Checking AAPL for updates");
    EXPECT_EQ(watch.scanStringReplacePositionsWithSymbols("Checking :32 for updates"),
              "Checking NOT_FOUND for updates");
    // A colon followed by digits counts as a reference even inside a time. With one row, :30 is
    // out of range and :0 is AAPL, while the digits before the colon stay.
    EXPECT_EQ(watch.scanStringReplacePositionsWithSymbols("at 12:30 and 10:0"),
              "at 12NOT_FOUND and 10AAPL");
    EXPECT_EQ(watch.scanStringReplacePositionsWithSymbols("no refs"), "no refs");
}

TEST(WatchlistSym, InstrumentTexts) {
    broker::FuturesOption fop("ES", "20240119", 4800.0, "C", "CME");
    fop.tradingClass = "EW3";
    // The date loses its century, and the strike is written in thousandths over eight digits: 4800
    // becomes 04800000 and 12.5 becomes 00012500. The trading class is appended only if it is set.
    EXPECT_EQ(symFromContract(fop), "/ES240119C04800000-EW3");
    fop.tradingClass = "";
    EXPECT_EQ(symFromContract(fop), "/ES240119C04800000");
    fop.strike = 12.5;
    EXPECT_EQ(symFromContract(fop), "/ES240119C00012500");
    broker::Option o("AAPL", "20260116", 150, "C");
    o.localSymbol = "AAPL  260116C00150000";
    // For an option the text is its local symbol with the padding spaces taken out.
    EXPECT_EQ(symFromContract(o), "AAPL260116C00150000");
}

}  // namespace
}  // namespace kx::app::watchlist
