/*
 * Checks the texts that formatTicker builds for waiting, stock, index, option and spread quotes,
 * and the size column that sizeText gives. The fixture gathers a fixed time, a contract lookup and
 * a decimals callback into one RowContext. A test makes a quote, fills its ticker through prices()
 * or by hand, and compares the rendered text whole or in part. Tests also change fixture members
 * between two renders and expect the next formatTicker call to pick the change up.
 */
#include <chrono>
#include <string>
#include <vector>

#include <date/date.h>
#include <gtest/gtest.h>

#include "app/watchlist/quoterow.hpp"
#include "app/watchlist/sortorder.hpp"
#include "tests/app/watchlist/fixture.hpp"

namespace kx::app::watchlist {
namespace {

using namespace date::literals;
using broker::Contract;
using namespace testing;

// Monday 1 December 2025, 10:00 US/Eastern.
util::Clock::WallTime mondayTen() {
    return date::zoned_time<std::chrono::seconds>(
               "US/Eastern", date::local_days(2025_y / 12 / 1) + std::chrono::hours(10))
        .get_sys_time();
}

class WatchlistRows : public ::testing::Test {
  protected:
    void SetUp() override { clearSortMemosForTesting(); }
    void TearDown() override { clearSortMemosForTesting(); }

    quote::testing::QuoteEnv env;
    // Members are initialised in declaration order, so clock has to stay above cal, and cal and
    // cache above ctx, which is built from them.
    util::ManualClock clock{mondayTen()};
    MarketCal cal{clock};
    MapContractLookup cache;
    std::optional<int> decimalsAnswer = 2;
    bool decimalsThrow = false;
    // The callback captures this and reads decimalsAnswer and decimalsThrow at each call, so a
    // test can switch to a missing or throwing answer without rebuilding ctx.
    RowContext ctx{
        [this](const Contract&) -> std::optional<int> {
            if (decimalsThrow) throw util::Error("boom");
            return decimalsAnswer;
        },
        cache, cal,
        EasternTime("US/Eastern",
                    std::chrono::time_point_cast<std::chrono::microseconds>(mondayTen())),
        mondayTen()};

    std::unique_ptr<quote::ITicker> quote(Contract c) { return env.make(std::move(c)); }
    void prices(quote::ITicker& q, double bid, double ask, double bidSize, double askSize) {
        auto& t = q.ticker();
        t.bid = bid;
        t.ask = ask;
        t.bidSize = bidSize;
        t.askSize = askSize;
        // The stamp lies five seconds before the time held by ctx, which gives the "( 5.00 s)" age
        // in the expected rows.
        t.time = mondayTen() - std::chrono::seconds(5);
    }
};

TEST(WatchlistSizes, SizeTexts) {
    struct Case {
        double size;
        std::string text;
    };
    // NaN and zero both read X. A quarter gets four decimals, larger sizes are cut and not rounded
    // (99999.9 gives 99,999), and from 100000 on the text counts thousands. Six characters is a
    // minimum width: 12,345k takes seven.
    for (const auto& c : std::vector<Case>{{std::nan(""), "     X"},
                                           {0, "     X"},
                                           {0.25, "0.2500"},
                                           {1, "     1"},
                                           {1234.7, " 1,234"},
                                           {99999.9, "99,999"},
                                           {100000, "  100k"},
                                           {1234567, "1,234k"},
                                           {12345678, "12,345k"},
                                           {-5, "    -5"}})
        EXPECT_EQ(sizeText(c.size), c.text) << c.size;
}

TEST_F(WatchlistRows, WaitingTexts) {
    broker::Future es("ES", "20260320", "CME");
    es.conId = 501;
    es.localSymbol = "ESH6";
    auto q = quote(es);
    decimalsAnswer.reset();
    // The metadata texts below appear although hideMissing is set, so a failed decimals lookup is
    // reported before a row without data can be hidden.
    ctx.hideMissing = true;
    EXPECT_EQ(formatTicker(*q, ctx), "WAITING TO POPULATE METADATA FOR: ESH6");
    // An exception from the lookup becomes part of the row text and does not leave formatTicker.
    decimalsThrow = true;
    EXPECT_EQ(formatTicker(*q, ctx), "METADATA LOOKUP FAILED boom, WAITING TO TRY AGAIN FOR: ESH6");
    decimalsThrow = false;
    // With the decimals known and still no prices, hideMissing takes effect and there is no row.
    decimalsAnswer = 2;
    EXPECT_EQ(formatTicker(*q, ctx), std::nullopt);
    ctx.hideMissing = false;
    q->ticker().bidSize = 100.0;
    q->ticker().high = 6000.25;
    EXPECT_EQ(
        formatTicker(*q, ctx),
        "WAITING FOR LIVE MARKET DATA:         ESH6  ::  bid=None x bidSize=100.0  ask=None x "
        "askSize=None  last=None close=None usePrice=None high=6000.25 low=None");
    // There is a bid now, but useLast is on and no last price has come, so the row still waits,
    // with a shorter text.
    q->ticker().bid = 6000;
    ctx.useLast = true;
    EXPECT_EQ(formatTicker(*q, ctx), "WAITING FOR DATA UPDATE: ESH6");
}

TEST_F(WatchlistRows, WaitingSpreadIsNamedByItsLegs) {
    auto q = quote(bagOf({{511, 1, "BUY"}, {512, 2, "SELL"}}));
    q->legs = {{1, nullptr}, {-2, nullptr}};  // linked, legs not quoted: no price
    // With one of the two legs in the lookup the name column stays blank; the legs are named once
    // both can be found.
    cache.add(optionContract(511, "C", 5800, "SPX   260116C05800000"));
    EXPECT_EQ(formatTicker(*q, ctx)->substr(0, 56),
              "WAITING FOR LIVE MARKET DATA:               ::  bid=None");
    cache.add(optionContract(512, "C", 5850, "SPX   260116C05850000"));
    EXPECT_EQ(formatTicker(*q, ctx)->substr(0, 120),
              "WAITING FOR LIVE MARKET DATA: BUY     1   SPX260116C05800000 :: SELL    2   "
              "SPX260116C05850000  ::  bid=None x bidSize=N");
}

TEST_F(WatchlistRows, StockRow) {
    broker::Stock s("AAPL");
    s.conId = 521;
    auto q = quote(s);
    prices(*q, 100, 100.10, 200, 300);
    q->ticker().high = 101;
    q->ticker().low = 99;
    q->ticker().close = 99.5;
    q->ticker().vwap = 100.05;
    // Differences are taken from the midpoint, 100.05. The high of 101 gives -0.95 and -0.95 / 101
    // = -0.94%, the low of 99 gives 1.05 and 1.06%, and the close of 99.5 gives 0.55 and 0.55%.
    auto row = formatTicker(*q, ctx);
    ASSERT_TRUE(row);
    EXPECT_EQ(*row,
              "AAPL            0.00 (      ) =       0.00 (      )     100.05 ±  0.05 "
              "(<aaa bg='#F00000'> -0.94%</aaa> <aaa bg='#F00000'>   -0.95</aaa>) "
              "(<aaa bg='ansibrightblue'> 1.06%</aaa> <aaa bg='ansibrightblue'>  1.05</aaa>) "
              "(<aaa bg='#003300'>  0.55%</aaa> <aaa bg='#003300'>    0.55</aaa>)     101.00      "
              "99.00 <aaa bg='purple'>    100.00 x    200     100.10 x    300</aaa> ( 0.00) "
              "(  0.00%     0.00)      99.50 ( 5.00 s)  ");

    // TICK-NYSE shows no differences; a halted quote says so; no amounts blank the columns.
    broker::Index tick("TICK-NYSE", "NYSE");
    tick.conId = 522;
    auto t = quote(tick);
    prices(*t, 500, 510, 1, 1);
    t->ticker().halted = 1;
    // 3725.5 seconds are 1 hr 2 min 5.50 s, the age printed after the @.
    t->ticker().lastTimestamp =
        mondayTen() - std::chrono::seconds(3725) - std::chrono::milliseconds(500);
    row = formatTicker(*t, ctx);
    EXPECT_EQ(
        *row,
        "TICK-NYSE       0.00 (      ) =       0.00 (      )     505.00 ±  5.00 (" +
            std::string(16, ' ') + ") (" + std::string(13, ' ') + ") (" + std::string(16, ' ') +
            ")        nan        nan <aaa bg='purple'>    500.00 x      1     510.00 x      "
            "1</aaa> ( 0.00) (" +
            std::string(16, ' ') + ")        nan ( 5.00 s) @ (1 hr 2 min 5.50 s)      HALTED!");
}

TEST_F(WatchlistRows, OptionRow) {
    broker::Option o("SPX", "20251205", 6000, "C", "SMART");
    o.conId = 531;
    o.localSymbol = "SPXW  251205C06000000";
    auto q = quote(o);
    prices(*q, 10, 10.4, 5, 7);
    q->ticker().high = 12;
    q->ticker().close = 9;
    broker::OptionComputation g;
    g.impliedVol = 0.15;
    g.delta = 0.5;
    g.undPrice = 6010;
    g.optPrice = 10.1;
    q->ticker().modelGreeks = g;
    // The strike plus the midpoint is 6000 + 10.20 = 6,010.20, which is 0.20 above the underlying
    // at 6010. Friday 16:00 lies 4 days and 6 hours after Monday 10:00, hence 4.25 d. No low is
    // set, so its column is blank.
    auto row = formatTicker(*q, ctx);
    ASSERT_TRUE(row);
    EXPECT_EQ(
        *row,
        "SPXW  251205C06000000: [u 6,010.00 (I    0.17%)] [iv 0.15] [d  0.50]    nan =    nan  "
        "10.20 ± 0.20 (<aaa bg='#8B0000'> -15.00%</aaa> <aaa bg='#8B0000'>  -1.80</aaa>  "
        "12.00) (" +
            std::string(23, ' ') +
            ") (<aaa bg='ansibrightblue'>  13.33%</aaa> <aaa bg='ansibrightblue'>   "
            "1.20</aaa>   9.00)   10.00 x      5    10.40 x      7         ( 5.00 s)  (s "
            "6,010.20 @   0.20)  (4.25 d) ");
    ctx.hideSingleLegs = true;
    EXPECT_EQ(formatTicker(*q, ctx), std::nullopt);
}

TEST_F(WatchlistRows, SpreadRow) {
    Contract c1 = optionContract(541, "C", 5800), c2 = optionContract(542, "C", 5850);
    cache.add(c1);
    cache.add(c2);
    // The spread's legs hold raw pointers to these quotes. Being declared before q, they are
    // destroyed after it.
    auto l1 = quote(c1), l2 = quote(c2);
    prices(*l1, 20, 21, 1, 1);
    prices(*l2, 18, 18.5, 1, 1);
    // The sold leg comes first here, yet the row lists the bought 5,800 call first. The legs set
    // on the next line follow the order of this bag.
    auto q = quote(bagOf({{542, 1, "SELL"}, {541, 1, "BUY"}}));
    q->legs = {{-1, l2.get()}, {1, l1.get()}};
    q->width = 50;
    q->updateGreeks();
    // The range is 6 - 1 = 5, and the sample deviation is sqrt(17.5 / 5) = 1.87. The [X] stands
    // between 2.00 and 3.00, where the midpoint of 2.25 falls.
    for (double p : {1.0, 2.0, 3.0, 4.0, 5.0, 6.0}) q->history.push_back(p);
    auto row = formatTicker(*q, ctx);
    ASSERT_TRUE(row);
    EXPECT_EQ(*row,
              "B C  1 SPX  20260116 C <aaa bg='ansibrightblue'>5,800</aaa>\n    S C  1 SPX  "
              "20260116 C 5,850 [iv   nan] [d   nan] [t    nan] [v   nan] [w nan]    nan =    nan "
              "  2.25 ± 0.25  (" +
                  std::string(23, ' ') + ") (" + std::string(23, ' ') +
                  ")    2.00 x      1     2.50 x      1         (NO LIVE DATA)   ::    2.00, [X],  "
                  "  3.00,    4.00,    5.00  (r 5.00) (s 1.87) (w nan; nanx) ");

    // Combined greeks and the payoff figures of the width.
    q->ticker().bid = 1.4;
    q->ticker().ask = 1.6;
    broker::OptionComputation g;
    g.delta = 0.25;
    g.theta = -1.5;
    g.vega = 2;
    q->ticker().modelGreeks = g;
    // The midpoint of 1.4 and 1.6 is 1.50, so a width of 5 leaves 5 - 1.50 = 3.50 and pays 5 /
    // 1.50 = 3.3 times the price.
    q->width = 5;
    row = formatTicker(*q, ctx);
    EXPECT_NE(row->find("[iv  0.00] [d  0.25] [t  -1.50] [v  2.00] [w   5]"), std::string::npos)
        << *row;
    EXPECT_NE(row->find("(w 3.50; 3.3x) "), std::string::npos) << *row;
    // A fractional width is printed with two decimals, a whole one with none.
    q->width = 2.5;
    EXPECT_NE(formatTicker(*q, ctx)->find("[w 2.50]"), std::string::npos);

    // Both legs have live quotes, but contract 549 is not in the lookup, so the text names that
    // leg and no price row is built.
    auto broken = quote(bagOf({{541, 1, "BUY"}, {549, 1, "SELL"}}));
    broken->legs = {{1, l1.get()}, {-1, l2.get()}};
    EXPECT_EQ(formatTicker(*broken, ctx)->substr(0, 40),
              "[CACHE BROKEN FOR x=ComboLeg(conId=549, ");
}

}  // namespace
}  // namespace kx::app::watchlist
