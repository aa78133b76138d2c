/*
 * Pins down the order of watchlist rows and of the legs inside a spread. sortQuotes turns a quote
 * key and its contract into a comparable QuoteSortKey, and sortLeg does the same for one leg, with
 * a contract lookup to find the leg's details. Both remember their results across calls, so the
 * fixture clears the memos around each test; otherwise a key computed by one test could answer for
 * another. Most checks sort a shuffled list by these keys and compare the resulting names or ids.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/watchlist/sortorder.hpp"

namespace kx::app::watchlist {
namespace {

using broker::ComboLeg;
using broker::Contract;

ComboLeg leg(int64_t conId, int ratio, std::string action) {
    ComboLeg l;
    l.conId = conId;
    l.ratio = ratio;
    l.action = std::move(action);
    return l;
}

Contract make(std::string secType, std::string symbol, std::string local, int64_t conId) {
    Contract c;
    c.secType = std::move(secType);
    c.symbol = std::move(symbol);
    c.localSymbol = std::move(local);
    c.conId = conId;
    return c;
}

class WatchlistSort : public ::testing::Test {
  protected:
    void SetUp() override { clearSortMemosForTesting(); }
    void TearDown() override { clearSortMemosForTesting(); }

    // Local symbols in sorted order.
    std::vector<std::string> order(std::vector<Contract> cs,
                                   const ContractLookup* cache = nullptr) {
        // Each name travels with its key, and the stable sort leaves quotes with equal keys in
        // input order. A contract without a local symbol goes by its symbol.
        std::vector<std::pair<QuoteSortKey, std::string>> keyed;
        for (const auto& c : cs) {
            QuoteKey k = c.localSymbol.empty() ? c.symbol : c.localSymbol;
            keyed.emplace_back(sortQuotes(k, c, cache),
                               c.localSymbol.empty() ? c.symbol : c.localSymbol);
        }
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<std::string> out;
        for (auto& [k, n] : keyed) out.push_back(n);
        return out;
    }
};

TEST_F(WatchlistSort, IndexLikeFuturesByPriorityThenFunds) {
    // The input is shuffled so that the result can't come from the input order. CL is a future
    // too, but it falls behind the index futures, SPY and the currency pair.
    auto got = order({make("STK", "SPY", "SPY", 1), make("FUT", "YM", "YMZ6", 2),
                      make("FUT", "CL", "CLZ6", 3), make("FUT", "NQ", "NQZ6", 4),
                      make("FUT", "ES", "ESZ6", 5), make("FUT", "RTY", "RTYZ6", 6),
                      make("STK", "AAPL", "AAPL", 7), make("CASH", "EUR", "EUR.USD", 8)});
    EXPECT_EQ(got, (std::vector<std::string>{"RTYZ6", "ESZ6", "NQZ6", "YMZ6", "SPY", "EUR.USD",
                                             "CLZ6", "AAPL"}));
}

TEST_F(WatchlistSort, StocksByDescendingLettersAndPrefixFirst) {
    // This is the order of the mirrored lower-case names: tsla becomes ghoz, msft nhug, ba yz, bac
    // yzx, amd znw and aapl zzko. Mirroring reverses the letters but keeps a prefix first, so BA
    // stays ahead of BAC, which a plain descending sort would not do.
    auto got = order({make("STK", "AAPL", "AAPL", 1), make("STK", "AMD", "AMD", 2),
                      make("STK", "MSFT", "MSFT", 3), make("STK", "TSLA", "TSLA", 4),
                      make("STK", "BAC", "BAC", 5), make("STK", "BA", "BA", 6)});
    EXPECT_EQ(got, (std::vector<std::string>{"TSLA", "MSFT", "BA", "BAC", "AMD", "AAPL"}));
    // SPY with another local symbol is a plain stock.
    auto spy = sortQuotes(std::string("SPY.X"), make("STK", "SPY", "SPY.X", 9));
    EXPECT_EQ(spy.group, 1);
}

TEST_F(WatchlistSort, OptionGroupFuturesOptionsFirstByExpiry) {
    auto fop1 = make("FOP", "ES", "EW3 C5800", 1);
    fop1.lastTradeDateOrContractMonth = "20260320";
    auto fop2 = make("FOP", "ES", "EW1 C5800", 2);
    fop2.lastTradeDateOrContractMonth = "20260116";
    // This option expires on the same day as fop2 and before fop1, yet it sorts after both: the
    // kind of option counts before the expiry.
    auto opt = make("OPT", "AAPL", "AAPL  260116C00150000", 3);
    auto got = order({opt, fop1, fop2, make("STK", "ZZZ", "ZZZ", 4)});
    EXPECT_EQ(got,
              (std::vector<std::string>{"ZZZ", "EW1 C5800", "EW3 C5800", "AAPL  260116C00150000"}));
}

TEST_F(WatchlistSort, SpreadKeyWithoutCacheIsLegText) {
    Contract bag = make("BAG", "SPX", "", 0);
    // The leg texts are sorted as strings, not by number, so BUY-123 comes before BUY-99. The
    // ratio is not part of the text.
    bag.comboLegs = {leg(99, 1, "BUY"), leg(45, 1, "SELL"), leg(123, 1, "BUY")};
    MapContractLookup empty;
    for (const ContractLookup* cache : {static_cast<const ContractLookup*>(nullptr),
                                        static_cast<const ContractLookup*>(&empty)}) {
        // Both passes use the same quote key. Without this the second pass would get the
        // remembered key and would not test the empty lookup.
        clearSortMemosForTesting();
        auto k = sortQuotes(std::string("bag"), bag, cache);
        EXPECT_EQ(k.group, 3);
        EXPECT_EQ(std::get<std::string>(k.e4), "BUY-123:BUY-99:SELL-45");
        EXPECT_EQ(k.e5, std::string());
    }
}

TEST_F(WatchlistSort, SpreadKeyStopsAtFirstUncachedLeg) {
    Contract bag = make("BAG", "SPX", "", 0);
    bag.comboLegs = {leg(1, 1, "BUY"), leg(2, 1, "SELL"), leg(3, 1, "SELL")};
    MapContractLookup cache;
    Contract l1 = make("OPT", "SPX", "a", 1);
    l1.right = "C";
    l1.strike = 5800;
    l1.lastTradeDateOrContractMonth = "20260116";
    cache.add(l1);
    // Leg 3 can be found but leg 2 can't. The list ends at the gap, so leg 3 adds no part although
    // its contract is known.
    cache.add(make("OPT", "SPX", "c", 3));
    auto k = sortQuotes(std::string("bag"), bag, &cache);
    const auto& parts = std::get<std::vector<BagPart>>(k.e4);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0], (BagPart{"SPX", "20260116", "B", "C", 5800}));
    // A text-form key sorts before a list-form key.
    QuoteSortKey text{3, 0, "BAG", std::string("zzz"), std::string()};
    EXPECT_LT(text, k);
}

TEST_F(WatchlistSort, MemoKeepsFirstKey) {
    auto k1 = sortQuotes(std::string("X"), make("STK", "X", "X", 1));
    // A future would get group 0, but the key remembered for the same quote is returned and the
    // changed type has no effect.
    auto k2 = sortQuotes(std::string("X"), make("FUT", "X", "X", 1));
    EXPECT_EQ(k1, k2);
    // Two different quotes never share an entry.
    auto k3 = sortQuotes(std::string("Y"), make("FUT", "Y", "Y", 2));
    EXPECT_EQ(k3.group, 0);
}

TEST(WatchlistInvert, MirrorsLowerCaseLettersOnly) {
    // Each letter swaps with its counterpart from the other end of the alphabet: b with y, r with
    // i, k with p. Capitals, digits, spaces and dots pass through, so callers need lower-case text
    // for a full reversal.
    EXPECT_EQ(invertstr("brk b"), "yip y");
    EXPECT_EQ(invertstr("x.y 1"), "c.b 1");
    EXPECT_EQ(invertstr("AbZ"), "AyZ");
}

TEST_F(WatchlistSort, LegOrderOfIronCondorAndBearCall) {
    MapContractLookup cache;
    auto opt = [&](int64_t id, std::string right, double strike) {
        Contract c = make("OPT", "SPX", "", id);
        c.right = right;
        c.strike = strike;
        cache.add(c);
    };
    opt(1, "P", 5700);
    opt(2, "P", 5750);
    opt(3, "C", 5850);
    opt(4, "C", 5900);
    opt(5, "C", 5800);
    std::vector<ComboLeg> condor = {leg(1, 1, "BUY"), leg(2, 1, "SELL"), leg(3, 1, "SELL"),
                                    leg(4, 1, "BUY")};
    // Calls come before puts and, within a right, bought legs before sold ones. Each of the four
    // legs has its own pair of right and action, so the strike decides nothing here.
    std::stable_sort(condor.begin(), condor.end(), [&](const auto& a, const auto& b) {
        return sortLeg(a, &cache) < sortLeg(b, &cache);
    });
    std::vector<int64_t> ids;
    for (auto& l : condor) ids.push_back(l.conId);
    EXPECT_EQ(ids, (std::vector<int64_t>{4, 3, 1, 2}));

    std::vector<ComboLeg> bear = {leg(5, 1, "SELL"), leg(3, 1, "BUY")};
    std::stable_sort(bear.begin(), bear.end(), [&](const auto& a, const auto& b) {
        return sortLeg(a, &cache) < sortLeg(b, &cache);
    });
    // The 5850 call was sold in the condor; bought here it still sorts first.
    EXPECT_EQ(bear[0].conId, 3);
}

TEST_F(WatchlistSort, LegKeyFallbackIsMemoised) {
    MapContractLookup cache;
    Contract put = make("OPT", "SPY", "", 7);
    put.right = "P";
    put.strike = 450;
    cache.add(put);
    // A put's strike enters the key negated, so among puts with the same action the higher strike
    // sorts first.
    EXPECT_EQ(sortLeg(leg(7, 1, "BUY"), &cache), (LegSortKey{"P", "BUY", -450}));
    // A leg missing from the lookup gets the right "Z", which puts it behind calls and puts.
    EXPECT_EQ(sortLeg(leg(8, 1, "SELL"), &cache), (LegSortKey{"Z", "SELL", 0}));
    Contract late = make("OPT", "SPY", "", 8);
    late.right = "C";
    // Adding the contract afterwards doesn't change the remembered key. A leg has to be in the
    // lookup before it is first sorted, or it keeps the fallback until the memos are cleared.
    cache.add(late);
    EXPECT_EQ(sortLeg(leg(8, 1, "SELL"), &cache), (LegSortKey{"Z", "SELL", 0}));
}

}  // namespace
}  // namespace kx::app::watchlist
