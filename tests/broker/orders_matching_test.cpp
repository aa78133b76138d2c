// How the simulated gateway prices orders against its quotes. The simulator
// is an executable, so its pricing sources are compiled into this test.

#include "tools/gateway-sim/matching.cpp"
#include "tools/gateway-sim/world.cpp"
#include "tools/gateway-sim/world_fills.cpp"

#include <gtest/gtest.h>

namespace kx::sim {
namespace {

using broker::Decimal;

// A price left null is never assigned, so a row can tell "no limit given" from a limit that
// happens to be low. The limit comes before the aux price, which is why rows with only a stop
// price pass nullptr in between.
broker::Order order(const char* action, const char* type, const char* lmt = nullptr,
                    const char* aux = nullptr) {
    broker::Order o;
    o.action = action;
    o.orderType = type;
    o.totalQuantity = Decimal(1);
    if (lmt) o.lmtPrice = Decimal(lmt);
    if (aux) o.auxPrice = Decimal(aux);
    return o;
}

TEST(OrdersMatching, EachOrderTypeFillsWhenItsPriceIsMet) {
    // The bid, the ask and the midpoint (99.9 + 100.1) / 2 = 100.0 all differ, so an expected
    // price shows which of them the fill used.
    const Touch t{.bid = 99.9, .ask = 100.1, .last = 100.0};
    struct Row {
        const char* what;
        broker::Order order;
        std::optional<double> price;
    };
    // Stops are judged by the side the order would trade on, not by the last price: the buy stop
    // at 100.05 triggers because the ask is 100.1, though the last is only 100.0. In the same way
    // the sell stop at 99.95 triggers on the bid of 99.9. Its limit is then a separate test: 99.9
    // is met by the bid, 99.95 is not.
    const Row rows[] = {
        {"a market buy takes the ask", order("BUY", "MKT"), 100.1},
        {"a market sell takes the bid", order("SELL", "MKT"), 99.9},
        {"a buy limit above the ask fills at the ask", order("BUY", "LMT", "100.2"), 100.1},
        {"a buy limit below the ask waits", order("BUY", "LMT", "100"), std::nullopt},
        {"a sell limit below the bid fills at the bid", order("SELL", "LMT", "99.8"), 99.9},
        {"a sell limit above the bid waits", order("SELL", "LMT", "100"), std::nullopt},
        {"a buy stop at or below the market triggers", order("BUY", "STP", nullptr, "100.05"),
         100.1},
        {"a sell stop below the market waits", order("SELL", "STP", nullptr, "99"), std::nullopt},
        {"a stop limit triggers, then fills at its limit",
         order("SELL", "STP LMT", "99.9", "99.95"), 99.9},
        {"a stop limit triggered above its limit waits", order("SELL", "STP LMT", "99.95", "99.95"),
         std::nullopt},
        {"a buy if touched below the ask triggers", order("BUY", "MIT", nullptr, "100.2"), 100.1},
        {"a buy if touched above the ask waits", order("BUY", "MIT", nullptr, "100"), std::nullopt},
        {"a sell limit if touched fills at the bid", order("SELL", "LIT", "99.8", "99.8"), 99.9},
        {"a midprice buy fills at the midpoint", order("BUY", "MIDPRICE", "100.05"), 100.0},
        {"a midprice buy capped below the midpoint waits", order("BUY", "MIDPRICE", "99.95"),
         std::nullopt},
        {"a peg to midpoint without a cap fills at the midpoint", order("SELL", "PEG MID"), 100.0},
        {"a relative order with a limit is a limit", order("BUY", "REL", "100.0"), std::nullopt},
        {"a relative order without a limit is a market", order("BUY", "REL"), 100.1},
        {"snap to market", order("SELL", "SNAP MKT"), 99.9},
        {"market on close", order("BUY", "MOC"), 100.1},
        {"market to limit", order("BUY", "MTL"), 100.1},
        {"market with protection", order("SELL", "MKT PRT"), 99.9},
        {"a spread limit", order("BUY", "LMT + MKT", "100.1"), 100.1},
    };
    for (const auto& row : rows) {
        // fillPrice writes to the state it is given, so each row needs a new one; a shared state
        // could carry one order's progress into the next row.
        MatchState s;
        EXPECT_EQ(fillPrice(row.order, s, t), row.price) << row.what;
    }
}

// Unlike the table above, successive quotes here go through one MatchState, because the stop
// reached so far is kept there between calls.
TEST(OrdersMatching, TrailingStopsFollowTheMarketThenTrigger) {
    // A sell trailing 0.5 below the bid: the stop rises with the bid, never falls.
    broker::Order sell = order("SELL", "TRAIL", nullptr, "0.5");
    MatchState s;
    EXPECT_FALSE(fillPrice(sell, s, {.bid = 100, .ask = 100.2, .last = 100.1}));
    EXPECT_DOUBLE_EQ(s.trailStop, 99.5);
    EXPECT_FALSE(fillPrice(sell, s, {.bid = 101, .ask = 101.2, .last = 101.1}));
    EXPECT_DOUBLE_EQ(s.trailStop, 100.5);
    // A bid of 100.6 would put the stop at 100.1, below the 100.5 already reached, so the higher
    // stop stands; the bid is still above it and nothing fills.
    EXPECT_FALSE(fillPrice(sell, s, {.bid = 100.6, .ask = 100.8, .last = 100.7}));
    EXPECT_DOUBLE_EQ(s.trailStop, 100.5);
    // The bid of 100.4 is now under the stop of 100.5. The fill is at the bid, not at the stop
    // price.
    EXPECT_EQ(fillPrice(sell, s, {.bid = 100.4, .ask = 100.6, .last = 100.5}), 100.4);

    // A buy trailing 1 percent with a limit 0.1 past its stop.
    broker::Order buy = order("BUY", "TRAIL LIMIT");
    // One percent above 100 places the stop at 101, and the offset then puts the limit at 101.1.
    buy.trailingPercent = 1;
    buy.lmtPriceOffset = Decimal("0.1");
    MatchState b;
    EXPECT_FALSE(fillPrice(buy, b, {.bid = 99.9, .ask = 100, .last = 100}));
    EXPECT_DOUBLE_EQ(b.trailStop, 101);
    // An ask of 101.05 has passed the stop of 101 and is still within the limit of 101.1, so the
    // order triggers and fills in the same call. With an ask above 101.1 it would trigger without
    // meeting its limit.
    auto p = fillPrice(buy, b, {.bid = 100.9, .ask = 101.05, .last = 101});
    ASSERT_TRUE(p);
    EXPECT_DOUBLE_EQ(*p, 101.05);
}

TEST(OrdersMatching, TickGridsCommissionsAndBookedFills) {
    World w("DU1234567");
    const Instrument& stock = *w.byConId(265598);
    EXPECT_DOUBLE_EQ(priceIncrement(w, stock, 189.5), 0.01);
    // Neither 189.51 nor 0.01 is exact in binary, so the grid check must accept a cent price in
    // spite of rounding, yet still refuse the half cent below.
    EXPECT_TRUE(onGrid(189.51, 0.01));
    EXPECT_FALSE(onGrid(189.505, 0.01));
    const Instrument& option = *w.byConId(500000001);  // 0.01 below 3, 0.05 above
    EXPECT_DOUBLE_EQ(priceIncrement(w, option, 2.5), 0.01);
    EXPECT_DOUBLE_EQ(priceIncrement(w, option, 3.5), 0.05);
    // The increment depends on the price itself: 3.52 would lie on the 0.01 grid, but above 3 its
    // neighbours are 3.50 and 3.55.
    EXPECT_FALSE(onGrid(3.52, priceIncrement(w, option, 3.52)));

    // The front future's id names the future, not the continuous future sharing it.
    const Instrument& future = *w.byConId(600000001);
    EXPECT_EQ(future.details.contract.secType, "FUT");
    struct Row {
        // Copies of a Row still refer to the instrument inside the world, so the world has to
        // outlive the table.
        const Instrument& i;
        double shares, price, mult, commission;
    };
    // The stock rows agree with 0.005 a share and a minimum of 1: 1000 shares cost 5.0, while 30
    // shares would come to 0.15 and are raised to 1.0. The option rows agree with 0.65 a contract
    // and the same minimum, so three cost 1.95 and one costs 1.0. Two futures at 0.85 make 1.7.
    for (Row row : {Row{stock, 30, 200, 1, 1.0}, Row{stock, 1000, 200, 1, 5.0},
                    Row{stock, 100, 0.5, 1, 1.0}, Row{option, 3, 2, 100, 1.95},
                    Row{option, 1, 2, 100, 1.0}, Row{future, 2, 5000, 50, 1.7}}) {
        EXPECT_DOUBLE_EQ(commissionOf(row.i, row.shares, row.price, row.mult), row.commission)
            << row.i.details.contract.symbol << " " << row.shares;
    }

    // 100 AAPL held at 150.25: selling 40 at 160 realizes 40 * 9.75 less the commission.
    auto realized = w.applyFill(265598, -40, 160, 1);
    ASSERT_TRUE(realized);
    // 40 * (160 - 150.25) is 390, and the commission of 1 leaves 389.
    EXPECT_DOUBLE_EQ(*realized, 389.0);
    // Taking the front relies on this stock being the first holding of a new world.
    EXPECT_EQ(w.holdings().front().position, 60);
    // A fill that only opens a position has nothing to realize, so the answer is empty rather than
    // zero.
    EXPECT_FALSE(w.applyFill(272093, 10, 400, 1));  // opening
    EXPECT_TRUE(w.applyFill(265598, -60, 160, 1));
    // Selling the remaining 60 must remove the holding, not leave a row with position zero.
    EXPECT_TRUE(std::none_of(w.holdings().begin(), w.holdings().end(),
                             [](const Holding& h) { return h.conId == 265598; }));
}

TEST(SimulatedQuotes, PricesAreTheDoublesOfTheirDecimalText) {
    // As a real gateway's are: a cent price is 100.13, never 100.13000000000001,
    // so a client may keep it as whole ten-thousandths.
    World w("DU1234567", 7, 20);
    // Printing to six decimals and parsing again must give back the identical double.
    // 100.13000000000001 prints as 100.130000, which parses to 100.13, so it fails the comparison.
    auto decimal = [](double v) { return std::stod(fmt::format("{:.6f}", v)) == v; };
    // Many steps are needed because rounding errors that build up from one price to the next may
    // not show in the first few.
    for (int step = 0; step < 500; ++step) {
        w.step();
        for (const Instrument& i : w.instruments()) {
            const auto& q = i.quote;
            ASSERT_TRUE(decimal(q.bid) && decimal(q.ask) && decimal(q.last))
                << i.details.contract.symbol << " step " << step << ": " << q.bid << " "
                << q.ask << " " << q.last;
        }
    }
}

}  // namespace
}  // namespace kx::sim
