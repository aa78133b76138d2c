#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/watchlist/sortorder.hpp"
#include "tests/app/watchlist/fixture.hpp"
#include "tests/util/log_capture.hpp"
#include "tests/util/run_sync.hpp"
#include "util/error.hpp"

namespace kx::app::watchlist {
namespace {

using broker::Contract;
using util::testing::runSync;
using namespace testing;

// Quote keys of contract ids are kept for the process: every test uses ids of its own.
class WatchlistRequests : public ::testing::Test, protected WatchEnv {
  protected:
    void SetUp() override { clearSortMemosForTesting(); }
    void TearDown() override { clearSortMemosForTesting(); }

    auto repopulate(std::string sym) {
        return runSync(watch.positionalQuoteRepopulate(std::move(sym), "SMART"));
    }
    std::vector<std::string> names(const std::vector<Contract>& cs) {
        std::vector<std::string> out;
        for (const auto& c : cs) out.push_back(c.isBag() ? "BAG" : c.localSymbol);
        return out;
    }
};

TEST_F(WatchlistRequests, SpreadOfTwoOptionRows) {
    Contract c1 = resolver.know("SPX260116C05800000", 301, "SPX   260116C05800000");
    Contract c2 = resolver.know("SPX260116C05850000", 302, "SPX   260116C05850000");
    watch.addQuoteFromContract(c1);
    watch.addQuoteFromContract(c2);
    watch.quoteStateSorted();
    auto [text, bag] = repopulate("BUY  1 :0   SELL 1 :1");
    EXPECT_EQ(text, "BUY 1 SPX260116C05800000 SELL 1 SPX260116C05850000");
    ASSERT_TRUE(bag);
    EXPECT_EQ(bag->comboLegs.size(), 2u);
    EXPECT_EQ(resolver.bagRequests.back(), "BUY 1 SPX260116C05800000; SELL 1 SPX260116C05850000");
}

TEST_F(WatchlistRequests, SpreadRowExpandsIntoItsLegs) {
    Contract c1 = resolver.know("SPX260116P05700000", 311, "SPX   260116P05700000");
    Contract c2 = resolver.know("SPX260116P05750000", 312, "SPX   260116P05750000");
    broker::Stock s("AAPL");
    s.conId = 313;
    Contract bag = bagOf({{311, 1, "BUY"}, {312, 2, "SELL"}});
    watch.addQuoteFromContract(s);
    watch.addQuoteFromContract(bag);
    watch.quoteStateSorted();  // row 0 AAPL, row 1 the spread
    auto [text, got] = repopulate("BUY 1 :1");
    EXPECT_EQ(text, "buy 1 SPX260116P05700000 sell 2 SPX260116P05750000");
    EXPECT_TRUE(got);
}

TEST_F(WatchlistRequests, FailuresOfSpreadRequests) {
    EXPECT_THROW(repopulate(""), util::Error);
    // A reference to no row inside a spread request.
    EXPECT_THROW(repopulate("BUY 1 :9 SELL 1 AAPL"), util::Error);
    // A spread row whose leg does not qualify.
    broker::Stock s("AAPL");
    s.conId = 321;
    Contract bag = bagOf({{321, 1, "BUY"}, {999, 1, "SELL"}});
    watch.addQuoteFromContract(bag);
    watch.quoteStateSorted();
    EXPECT_THROW(repopulate("BUY 1 :0"), util::Error);
    // A leg that does not qualify: the rebuilt text and no contract.
    auto [text, none] = repopulate("BUY 1 MSFT SELL 1 NOPE");
    EXPECT_EQ(text, "BUY 1 MSFT SELL 1 NOPE");
    EXPECT_FALSE(none);
}

TEST_F(WatchlistRequests, SingleInstruments) {
    resolver.know("AAPL", 331);
    auto [text, c] = repopulate("AAPL");
    EXPECT_EQ(text, "AAPL");
    EXPECT_EQ(c->conId, 331);
    EXPECT_EQ(repopulate("ZZZZ").first, std::nullopt);     // does not qualify
    EXPECT_EQ(repopulate("/NOSUCH").first, std::nullopt);  // the notation rejects it
    EXPECT_EQ(repopulate(":0").first, std::nullopt);       // no rows yet
}

// A request that needs no wait is answered at once, with the answer and the log
// lines of the call that waits; anything else is left to that call.
TEST_F(WatchlistRequests, AnswersThatNeedNoWaitComeAtOnceAsTheWaitingCallGivesThem) {
    resolver.know("AAPL", 341);
    resolver.know("MSFT", 342);
    resolver.kept = {341};
    struct Case {
        const char* sym;
        bool atOnce;
        std::optional<std::string> text;
        int64_t conId;  // 0: no contract
        size_t logLines;
    };
    const Case cases[] = {
        {"AAPL", true, "AAPL", 341, 0},         // qualified and kept
        {"MSFT", false, "MSFT", 342, 0},        // qualified, not kept: asked
        {"ZZZZ", false, std::nullopt, 0, 0},    // not kept, does not qualify
        {"/NOSUCH", true, std::nullopt, 0, 2},  // the notation rejects it (logged)
        {":0", true, std::nullopt, 0, 0},       // no rows yet
        {"BUY 1 AAPL SELL 1 MSFT", false, "BUY 1 AAPL SELL 1 MSFT", 0, 1},  // a spread
    };
    for (const auto& c : cases) {
        util::testing::LogCapture now;
        auto got = watch.positionalQuoteNow(c.sym, "SMART");
        EXPECT_EQ(got.has_value(), c.atOnce) << c.sym;
        const auto nowLines = now.lines();
        now.clear();
        const int calls = resolver.qualifyCalls;
        auto waited = repopulate(c.sym);
        EXPECT_EQ(waited.first, c.text) << c.sym;
        if (c.conId) {
            ASSERT_TRUE(waited.second) << c.sym;
            EXPECT_EQ(waited.second->conId, c.conId) << c.sym;
        } else if (!c.text) {
            EXPECT_FALSE(waited.second) << c.sym;
        }
        EXPECT_EQ(now.lines().size(), c.logLines) << c.sym;
        if (!got) continue;
        EXPECT_EQ(nowLines, now.lines()) << c.sym;
        EXPECT_EQ(resolver.qualifyCalls, calls) << c.sym << ": answered without asking";
        EXPECT_EQ(got->first, waited.first) << c.sym;
        EXPECT_EQ(got->second.has_value(), waited.second.has_value()) << c.sym;
        if (got->second) {
            EXPECT_TRUE(got->second->sameFields(*waited.second)) << c.sym;
        }
    }
}

// A name read again names what it names on that exchange at that date: the
// answer at once asks about the contract a fresh read of the name gives.
TEST_F(WatchlistRequests, ANameReadAgainAsksAboutTheContractItNamesNow) {
    util::ScopedClock scoped(clock);
    struct Read {
        const char* sym;
        const char* exchange;
        int64_t wallSeconds;  // the date of the read
    };
    const Read reads[] = {
        {"AAPL", "SMART", 1'700'000'000},
        {"AAPL", "SMART", 1'700'000'000},
        {"AAPL", "ISLAND", 1'700'000'000},
        {"AAPL", "SMART", 1'700'000'000},
        {"/ESH7", "SMART", 1'700'000'000},
        {"/ESH7", "SMART", 1'950'000'000},  // 2023, 2031
        {"SPX260116C05800000", "CBOE", 1'700'000'000},
        {"SPX260116C05800000", "SMART", 1'700'000'000},
    };
    for (const auto& r : reads) {
        clock.setNow(util::Clock::WallTime(std::chrono::seconds(r.wallSeconds)));
        resolver.askedNow.clear();
        watch.positionalQuoteNow(r.sym, r.exchange);
        ASSERT_EQ(resolver.askedNow.size(), 1u) << r.sym;
        const Contract fresh = contractForName(r.sym, r.exchange);
        EXPECT_TRUE(resolver.askedNow[0].sameFields(fresh))
            << r.sym << " on " << r.exchange << ": " << broker::toString(resolver.askedNow[0])
            << " vs " << broker::toString(fresh);
    }
}

TEST_F(WatchlistRequests, AddQuotes) {
    EXPECT_TRUE(runSync(watch.addQuotes({})).empty());

    Contract aapl = resolver.know("AAPL", 341);
    watch.addQuoteFromContract(aapl);
    size_t before = market.requests.size();
    auto got = runSync(watch.addQuotes({"aapl"}));
    EXPECT_EQ(names(got), std::vector<std::string>{"AAPL"});
    EXPECT_EQ(market.requests.size(), before);

    resolver.know("SPX260116C05800000", 342, "SPXC5800");
    resolver.know("SPX260116C05850000", 343, "SPXC5850");
    got = runSync(
        watch.addQuotes({"buy 1 SPX260116C05800000 sell 1 SPX260116C05850000", "NOPE", "aapl"}));
    EXPECT_EQ(names(got), (std::vector<std::string>{"BAG", "SPXC5800", "SPXC5850", "AAPL"}));
    EXPECT_EQ(watch.quoteState.size(), 4u);
    // The spread was added first and is linked to both legs after the last addition.
    auto* spread = std::prev(watch.quoteState.end(), 3)->second.get();
    ASSERT_TRUE(spread->contract().isBag());
    EXPECT_NE(spread->legs.at(0).second, nullptr);
    EXPECT_NE(spread->legs.at(1).second, nullptr);
    EXPECT_EQ(resolver.loaded.back().size(), 3u);
}

TEST_F(WatchlistRequests, RowsKeepTheirKindAndWordsThatResolveToNothingAreNamed) {
    Contract es = resolver.know("/ESH7", 351, "ESH7");
    resolver.know("AAPL", 352);
    watch.addQuoteFromContract(es);
    const size_t before = market.requests.size();

    // A futures row is quoted already: its contract, not a stock of its name.
    std::vector<std::string> unresolved;
    auto got = runSync(watch.addQuotes({":0", "NOPE", ":7", "nope", "aapl"}, &unresolved));
    EXPECT_EQ(names(got), (std::vector<std::string>{"AAPL", "ESH7"}));
    EXPECT_EQ(got.back().secType, "FUT");
    EXPECT_EQ(unresolved, (std::vector<std::string>{"NOPE", ":7"}));
    EXPECT_EQ(market.requests.size(), before + 1) << "AAPL alone";

    // Inside a spread request the row is written as the future it is.
    auto [text, bag] = repopulate("BUY 1 :0 SELL 1 AAPL");
    EXPECT_EQ(text, "BUY 1 /ESH7 SELL 1 AAPL");
    ASSERT_TRUE(bag);
    EXPECT_EQ(bag->comboLegs.at(0).conId, 351);

    // A spread whose leg does not qualify names the spread's text.
    unresolved.clear();
    runSync(watch.addQuotes({"buy 1 AAPL sell 1 ZZZZ"}, &unresolved));
    EXPECT_EQ(unresolved, std::vector<std::string>{"BUY 1 AAPL SELL 1 ZZZZ"});
}

}  // namespace
}  // namespace kx::app::watchlist
