// The record's tick-grid compliance, decimals and current quote over its
// instrument database and live quotes, against kx-gateway-sim.

#include <regex>

#include <gtest/gtest.h>

#include "app/instruments/instrumentdb.hpp"
#include "app/record/sources.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "tests/app/core/logcapture.hpp"
#include "tests/app/placement/record_sim.hpp"

namespace kx::app {
namespace {

using util::Decimal;

// Each test gets a new fixture, and with it its own simulator, connection and empty contract
// cache. A price rule fetched in one test is therefore unknown again in the next, which the checks
// on decimals before and after a fetch depend on.
class RecordComply : public ::testing::Test {
  protected:
    RecordComply() { r.idb = std::make_unique<IInstrumentDatabase>(r.instrumentState); }
    // The size check only records a failure and goes on. It is at(0) and value() that throw on a
    // missing or unqualified answer, so no test continues with an unusable contract.
    broker::Contract qualified(broker::Contract c) {
        auto got = s.run(r.qualify({c}));
        EXPECT_EQ(got.size(), 1u);
        return got.at(0).value();
    }
    // Turns an empty answer into the word none, so a missing price fails as a readable mismatch
    // and an empty optional is not dereferenced.
    std::string text(const std::optional<Decimal>& d) { return d ? d->toString() : "none"; }

    // Must stay declared before r, which binds to the record that s builds. Members are
    // initialised in declaration order, and the constructor body above already uses r.
    testing::RecordOnSim s;
    AppRecord& r = *s.record;
};

TEST_F(RecordComply, PricesGoOntoEachInstrumentsGridAndDecimalsFollowIt) {
    const auto aapl = qualified(broker::Stock("AAPL"));
    // Only the id is set; the symbol, exchange and the rest are filled in by qualification.
    broker::Contract esById;
    esById.conId = 600000001;
    const auto es = qualified(esById);
    const auto eur = qualified(broker::Forex("EURUSD"));

    // Has to run before any awaited lookup for eur. The call cannot wait, so it answers 2 at once,
    // and the tickIncrement call further down is what makes the real value certain to be known.
    EXPECT_EQ(r.decimals(eur), 2) << "unknown yet: 2 at once, fetched in the background";
    // On a 0.01 grid 1.234 lies between 1.23 and 1.24. Up takes 1.24 and down takes 1.23; near
    // also takes 1.23, being 0.004 away from it and 0.006 from 1.24.
    EXPECT_EQ(text(s.run(r.complyUp(aapl, Decimal("1.234")))), "1.24");
    EXPECT_EQ(text(s.run(r.complyDown(aapl, Decimal("1.234")))), "1.23");
    EXPECT_EQ(text(s.run(r.complyNear(aapl, Decimal("1.234")))), "1.23");
    EXPECT_EQ(text(s.run(r.comply(aapl, Decimal("1.234"), util::ROUND::UP))), "1.24");
    // The grid here is 0.25, so the neighbours of 5010.1 are 5010.00 and 5010.25. Rounding to two
    // decimals alone would have left 5010.10, which is not on the grid.
    EXPECT_EQ(text(s.run(r.complyUp(es, Decimal("5010.1")))), "5010.25");
    EXPECT_EQ(text(s.run(r.tickIncrement(es))), "0.25");
    EXPECT_EQ(text(s.run(r.tickIncrement(aapl))), "0.01");
    EXPECT_EQ(text(s.run(r.tickIncrement(eur))), "0.00005");
    // An increment of 0.01 gives the same 2 as the answer for an unknown rule, so it is the eur
    // check below, with 0.00005 and five places, that proves the rule is used.
    EXPECT_EQ(r.decimals(aapl), 2);
    EXPECT_EQ(r.decimals(eur), 5) << "known now: the rule's own decimals";
}

TEST_F(RecordComply, CurrentQuoteAnswersBidAndAskAndLogsTheQuote) {
    auto aapl = qualified(broker::Stock("AAPL"));
    QuoteKey key = r.addQuoteFromContract(aapl);
    // Ticks arrive only while the loop runs, and a side not yet received is NaN. Each pass runs
    // the loop for up to 50 ms, so the wait ends at the first ask or after about 15 seconds.
    for (int i = 0; i < 300 && std::isnan(r.quotes.find(key)->quote().ask); ++i) s.drain();
    // Capturing starts after the wait, so lines logged while the quote was being set up do not
    // enter the counts below.
    kx::test::LogCapture logs;
    auto [bid, ask] = r.currentQuote(key);
    ASSERT_TRUE(bid && ask);
    // The quote's own two sides. Bid and ask arrive as separate ticks, so a
    // moving feed can be seen crossed between the two: their order is not checked.
    const auto held = r.quotes.find(key)->quote();
    // The loop does not run between currentQuote and the read of held, so no tick handled on it
    // can make the two differ.
    EXPECT_EQ(*bid, held.bid);
    EXPECT_EQ(*ask, held.ask);
    ASSERT_EQ(logs.count("STK :: AAPL:    bid "), 1u) << logs.lines().size();
    EXPECT_EQ(logs.count("    updated "), 1u);
    logs.clear();
    r.currentQuote(key, false);
    EXPECT_EQ(logs.records().size(), 0u) << "no line without show";

    try {
        // The key itself must appear in the error text. If nothing is thrown, the next line
        // records the failure, since the handler would then not run.
        r.currentQuote(QuoteKey("NOPE"));
        ADD_FAILURE() << "a key without a quote must fail";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Why doesn't NOPE exist in the quote state?");
    }
}

TEST_F(RecordComply, CurrentQuoteLineShowsEachPartOrItsAbsence) {
    auto aapl = qualified(broker::Stock("AAPL"));
    QuoteKey key = r.addQuoteFromContract(aapl);
    // Lets the feed deliver its first ask before the test overwrites the ticker with its own
    // values.
    for (int i = 0; i < 300 && std::isnan(r.quotes.find(key)->quote().ask); ++i) s.drain();
    ASSERT_FALSE(std::isnan(r.quotes.find(key)->quote().ask));
    // Times ahead of the clock read "now" at any hour.
    const auto ahead = std::chrono::system_clock::now() + std::chrono::hours(1);
    const double nan = std::nan("");
    // NaN in a number field stands for a value that has not arrived. The times flag sets or clears
    // both timestamps together.
    struct Case {
        double bid, ask, bidSize, askSize, last, lastSize;
        bool times;
        std::string line;
    };
    // In the first row the midpoint is (1187.50 + 1187.52) / 2 = 1187.51. In the second there is
    // no bid, so the ask of 42.25 stands in for the midpoint, and each absent part prints its own
    // placeholder.
    const Case cases[] = {
        {1187.5, 1187.52, 300, 200, 1187.51, 100, true,
         "STK :: AAPL:    bid 1,187.50 x 300.0    mid 1,187.51    ask 1,187.52 x 200.0    "
         "last 1,187.51 x 100.0    last trade now    updated now"},
        {nan, 42.25, nan, 7, nan, nan, false,
         "STK :: AAPL:    bid NONE    mid 42.25    ask 42.25 x 7.0    (no last trade)    "
         "(no last trade timestamp)    (no last update time)"},
    };
    for (const auto& c : cases) {
        // Both cases write to the same live ticker, so every field is set each time or the first
        // case would show through in the second. Running the loop between here and currentQuote
        // would let the feed overwrite these values.
        broker::Ticker& t = r.quotes.find(key)->ticker();
        t.bid = c.bid;
        t.ask = c.ask;
        t.bidSize = c.bidSize;
        t.askSize = c.askSize;
        t.last = c.last;
        t.lastSize = c.lastSize;
        t.lastTimestamp = c.times ? std::optional(ahead) : std::nullopt;
        t.time = c.times ? std::optional(ahead) : std::nullopt;
        kx::test::LogCapture logs;
        r.currentQuote(key);
        EXPECT_EQ(logs.count(c.line), 1u) << c.line << "\n"
                                          << ::testing::PrintToString(logs.lines());
    }
}

// A past time reads as its age: seconds under a minute, the larger units past it.
TEST_F(RecordComply, CurrentQuoteLineGivesTheAgeOfPastTimes) {
    auto aapl = qualified(broker::Stock("AAPL"));
    QuoteKey key = r.addQuoteFromContract(aapl);
    for (int i = 0; i < 300 && std::isnan(r.quotes.find(key)->quote().ask); ++i) s.drain();
    ASSERT_FALSE(std::isnan(r.quotes.find(key)->quote().ask));
    broker::Ticker& t = r.quotes.find(key)->ticker();
    const auto now = std::chrono::system_clock::now();
    t.lastTimestamp = now - std::chrono::milliseconds(5250);
    t.time = now - std::chrono::hours(2);
    kx::test::LogCapture logs;
    r.currentQuote(key);
    // The age is measured a little after now was read, so exact digits cannot be expected. The
    // single digit before the point accepts 5.25 seconds plus a delay that keeps it under ten, and
    // the optional minutes and seconds cover what is left over after the two hours.
    const std::regex ages(
        "    last trade \\d+\\.\\d\\d s    updated 2 hr( \\d+ min)?( \\d+\\.\\d\\d s)?$");
    size_t matched = 0;
    for (const auto& line : logs.lines())
        if (line.find("STK :: AAPL:") != std::string::npos && std::regex_search(line, ages))
            ++matched;
    EXPECT_EQ(matched, 1u) << ::testing::PrintToString(logs.lines());
}

TEST_F(RecordComply, CurrentQuoteLineTakesTheInstrumentsDecimalsAndGridOnceKnown) {
    broker::Contract esById;
    esById.conId = 600000001;
    const auto es = qualified(esById);
    const auto eur = qualified(broker::Forex("EURUSD"));
    // Builds the start of the expected line by the rule the log line follows: the local symbol if
    // there is one, otherwise the symbol.
    auto head = [](const broker::Contract& c) {
        return fmt::format("{} :: {}:    ", c.secType,
                           c.localSymbol.empty() ? c.symbol : c.localSymbol);
    };
    // Puts fixed prices on the contract's quote and returns the logged line from its head onward.
    // The last price and both times are cleared so that each line ends in the same tail, and a
    // missing line comes back as text that fails the comparison.
    auto line = [&](broker::Contract c, double bid, double ask) {
        QuoteKey key = r.addQuoteFromContract(c);
        broker::Ticker& t = r.quotes.find(key)->ticker();
        t.bid = bid;
        t.ask = ask;
        t.bidSize = 1;
        t.askSize = 2;
        t.last = std::nan("");
        t.lastTimestamp.reset();
        t.time.reset();
        kx::test::LogCapture logs;
        r.currentQuote(key);
        for (const auto& l : logs.lines())
            if (l.find(head(c)) != std::string::npos) return l.substr(l.find(head(c)));
        return std::string("no line");
    };
    const std::string tail =
        "    (no last trade)    (no last trade timestamp)    (no last update time)";
    // Unknown yet: two places and the plain midpoint; then the rule's own places
    // and the midpoint on its grid, from the second line on as from the first.
    EXPECT_EQ(line(eur, 1.08502, 1.08509),
              head(eur) + "bid 1.09 x 1.0    mid 1.09    ask 1.09 x 2.0" + tail);
    // These two lookups bring in the price rules, so they must come after the check for the
    // unknown state and before the loop below.
    ASSERT_EQ(text(s.run(r.tickIncrement(eur))), "0.00005");
    ASSERT_EQ(text(s.run(r.tickIncrement(es))), "0.25");
    for (int i = 0; i < 2; ++i) {
        // The plain midpoint is 1.085055, and the nearest step of 0.00005 is 1.08505. For es the
        // midpoint 5010.30 goes to 5010.25, while the ask of 5010.60 is shown as it is: only the
        // midpoint is moved onto the grid.
        EXPECT_EQ(line(eur, 1.08502, 1.08509),
                  head(eur) + "bid 1.08502 x 1.0    mid 1.08505    ask 1.08509 x 2.0" + tail);
        EXPECT_EQ(line(es, 5010, 5010.6),
                  head(es) + "bid 5,010.00 x 1.0    mid 5,010.25    ask 5,010.60 x 2.0" + tail);
    }
    EXPECT_EQ(r.decimals(es), 2);
    EXPECT_EQ(r.decimals(eur), 5);
}

}  // namespace
}  // namespace kx::app
