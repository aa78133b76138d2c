// Position book records: trade and position arithmetic, summaries, and the
// plain text forms of book values.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "trading/ordermgr_records.hpp"
#include "util/clock.hpp"

using namespace kx::trading;
using kx::util::Decimal;
using namespace std::chrono;

namespace {

// Every time in these tests falls on one fixed day, so cases differ only by hour and minute and
// the order of two times can be read from the arguments.
Timestamp at(int h, int m) {
    return Timestamp(Timestamp::Micros(sys_days(2024y / 3 / 5) + hours(h) + minutes(m)));
}

// Numbers come in as text so that each Decimal holds exactly the digits written, with no binary
// rounding on the way.
Trade trade(BookId id, const char* price, const char* qty, const char* commission = "0",
            std::optional<Timestamp> when = std::nullopt) {
    return Trade(std::move(id), Decimal(price), Decimal(qty), Decimal(commission), when);
}

TEST(OrderMgrTrade, RefusesNegativePricesOnly) {
    EXPECT_NO_THROW(trade(1, "0", "10"));
    EXPECT_NO_THROW(trade(1, "10", "0", "-1"));  // zero qty, negative commission pass
    // The try block checks the message as well as the type. FAIL() returns from the test, so a
    // constructor that accepts the price cannot slip through without a report.
    try {
        trade(1, "-0.01", "10");
        FAIL();
    } catch (const OrderMgrValueError& e) {
        EXPECT_STREQ(e.what(),
                     "Negative prices are not allowed. Use negative quantities to indicate a "
                     "short sale.");
    }
}

// Commission takes the sign of the quantity, so it raises the average price on both sides: (1000 +
// 5) / 10 = 100.5 for the buy and (-1000 - 5) / -10 = 100.5 for the sale. A zero quantity gives
// 0.0 instead of a division by zero.
TEST(OrderMgrTrade, AveragePriceAddsCommissionPerUnitBothWays) {
    struct Case {
        const char *price, *qty, *commission, *avg;
    } cases[] = {
        {"100", "10", "5", "100.5"},   // buy
        {"100", "-10", "5", "100.5"},  // sale: (-1000 - 5) / -10
        {"100", "0", "5", "0.0"},      // no quantity
    };
    for (const auto& c : cases)
        EXPECT_EQ(floatText(trade(1, c.price, c.qty, c.commission).average_price()), c.avg)
            << c.qty;
}

TEST(OrderMgrTrade, DefaultTimeIsNowInUtc) {
    // The manual clock must be in force before the Trade is built, since the default time is taken
    // during construction. The guard is declared after the clock and so is destroyed before it.
    kx::util::ManualClock clock(system_clock::time_point(sys_days(2024y / 3 / 5) + hours(14)));
    kx::util::ScopedClock scoped(clock);
    const Trade t(7);
    EXPECT_EQ(t.timestamp.iso(), "2024-03-05T14:00:00.000000+00:00");
    EXPECT_EQ(t.price, Decimal(0));
    EXPECT_EQ(floatText(t.price), "0.0");
    EXPECT_EQ(qtyText(t.qty), "0");
}

// add_trade returns false in two different situations: a refused trade, which leaves the position
// as it was, and a trade that brings the quantity to zero, which is applied and then clears the
// history. The return value alone does not tell a caller which one happened.
TEST(OrderMgrPosition, AddTradeIsUniqueByOrderIdAndResetsWhenFlat) {
    Position p(12345);
    EXPECT_TRUE(p.add_trade(trade("A", "100", "10")));
    EXPECT_EQ(p.qty(), Decimal(10));
    // A full copy taken before the call lets one comparison show that a refused trade changed
    // nothing, although its price, quantity and commission all differ from the stored ones.
    const Position before = p;
    EXPECT_FALSE(p.add_trade(trade("A", "1", "99", "3")));  // same order id: refused
    EXPECT_EQ(p, before);
    EXPECT_FALSE(p.add_trade(trade("B", "105", "-10")));  // flat: history dropped
    EXPECT_TRUE(p.trades.empty());
    EXPECT_TRUE(p.empty());
    EXPECT_FALSE(p.is_long());
    EXPECT_EQ(floatText(p.average_price()), "0.0");
    EXPECT_EQ(p.total_commission(), Decimal(0));
}

Trade fill(BookId id, const char* price, const char* qty, const char* commission,
           std::vector<std::string> execids, std::optional<Timestamp> when = std::nullopt) {
    Trade t = trade(std::move(id), price, qty, commission, when);
    t.execids = std::move(execids);
    return t;
}

// Fills that share an order id and bring a new execution id become one trade: quantities and
// commissions add up, the price is weighted by quantity, the earliest time is kept and the
// execution ids are collected in order of arrival.
TEST(OrderMgrPosition, PartialFillsOfOneOrderMergeByExecutionId) {
    Position p(12345);
    EXPECT_TRUE(p.add_trade(fill("A", "100", "10", "1", {"e1"}, at(10, 0))));
    // The second fill carries the earlier time, so the 9:00 expected below shows that the minimum
    // is kept and not the first or the last time seen.
    EXPECT_TRUE(p.add_trade(fill("A", "103", "30", "2", {"e2"}, at(9, 0))));
    ASSERT_EQ(p.trades.size(), 1u);
    // This refers into p.trades, which the closing fills at the end of the test empty, so it may
    // be read only before them.
    const Trade& t = p.trades.at(BookId("A"));
    EXPECT_EQ(t.qty, Decimal(40));
    EXPECT_EQ(t.price, Decimal("102.25"));  // (100 x 10 + 103 x 30) / 40
    EXPECT_EQ(t.commission, Decimal(3));
    EXPECT_EQ(t.timestamp, at(9, 0));
    EXPECT_EQ(t.execids, (std::vector<std::string>{"e1", "e2"}));
    EXPECT_EQ(p.average_price(), Decimal("102.325"));  // (4090 + 3) / 40

    // Each entry breaks one merge rule. A known execution id is refused even under another order
    // id, so ids are checked across the whole position. A new id does not help when the sign of
    // the quantity differs from the stored trade of that order.
    struct Refused {
        const char* what;
        Trade trade;
    } refused[] = {
        {"a replayed execution", fill("A", "100", "10", "1", {"e1"})},
        {"a replay under another order id", fill("B", "100", "10", "1", {"e2"})},
        {"a fill of the order without an execution id", trade("A", "100", "10")},
        {"a fill on the other side", fill("A", "100", "-10", "1", {"e3"})},
    };
    for (const auto& r : refused) {
        const Position before = p;
        EXPECT_FALSE(p.add_trade(r.trade)) << r.what;
        EXPECT_EQ(p, before) << r.what;
    }
    // A later closing order's partial fills close the position.
    EXPECT_TRUE(p.add_trade(fill("C", "110", "-15", "1", {"e4"})));
    // The position held 40 and the first fill of C took 15, so this fill of -25 brings it to zero.
    // It therefore returns false and empties the history, although it was applied.
    EXPECT_FALSE(p.add_trade(fill("C", "111", "-25", "1", {"e5"})));
    EXPECT_TRUE(p.trades.empty());
}

TEST(OrderMgrPosition, TradesWithoutExecutionIdsKeepOnePerOrder) {
    Position p(1);
    EXPECT_TRUE(p.add_trade(trade("A", "100", "10")));
    // The stored trade has no execution id, so a later fill of the same order cannot be told from
    // a repeat of it. It is refused even with an id of its own, and the quantity stays 10 instead
    // of becoming 20.
    EXPECT_FALSE(p.add_trade(fill("A", "100", "10", "0", {"e9"})));
    EXPECT_EQ(p.qty(), Decimal(10));
}

// The average price is the sum of signed costs, commissions included, over the net quantity. In
// the partial close, 100 x 10 + 1 = 1001 and 110 x -5 - 1 = -551 leave 450, and 450 / 5 = 90.
// Through zero, 1000 - 1650 = -650 over -5 gives 130.
TEST(OrderMgrPosition, DerivedFiguresFollowTheTrades) {
    struct Case {
        const char* name;
        std::vector<Trade> trades;
        const char *qty, *avg, *commission;
        bool isLong;
    } cases[] = {
        {"partial close moves proceeds into cost",
         {trade(1, "100", "10", "1"), trade(2, "110", "-5", "1")},
         "5",
         "90.0",
         "2",
         true},
        {"short sale", {trade(1, "100", "-10", "5")}, "-10", "100.5", "5", false},
        {"through zero keeps both trades",
         {trade(1, "100", "10"), trade(2, "110", "-15")},
         "-5",
         "130.0",
         "0",
         false},
        {"long with commission", {trade(1, "100", "10", "5")}, "10", "100.5", "5", true},
    };
    for (const auto& c : cases) {
        Position p(1);
        // No case nets to zero at any step, so the history is never cleared and the size check
        // below can expect every trade to be there.
        for (const auto& t : c.trades) p.add_trade(t);
        EXPECT_EQ(qtyText(p.qty()), c.qty) << c.name;
        EXPECT_EQ(floatText(p.average_price()), c.avg) << c.name;
        EXPECT_EQ(p.total_commission(), Decimal(c.commission)) << c.name;
        EXPECT_EQ(p.is_long(), c.isLong) << c.name;
        EXPECT_EQ(p.trades.size(), c.trades.size()) << c.name;
    }
}

TEST(OrderMgrPosition, CommissionReplacesAndUnknownOrderIdFails) {
    Position p(42);
    p.add_trade(trade(BookId(std::pair<int64_t, int64_t>{1, 234}), "10", "1"));
    p.add_commission(std::pair<int64_t, int64_t>{1, 234}, Decimal("2.5"));
    // A second commission for the same order overwrites the first: the total is 3.0, not 5.5.
    p.add_commission(std::pair<int64_t, int64_t>{1, 234}, Decimal("3.0"));
    EXPECT_EQ(p.total_commission(), Decimal("3.0"));
    const Position before = p;
    try {
        // This id differs from the stored one only in its second part, so both parts must take
        // part in the lookup. The failed call must leave the position untouched.
        p.add_commission(std::pair<int64_t, int64_t>{1, 235}, Decimal(1));
        FAIL();
    } catch (const OrderMgrKeyError& e) {
        EXPECT_STREQ(e.what(),
                     "Cannot add commission for orderid (1, 235) - no such trade exists in "
                     "position 42");
    }
    EXPECT_EQ(p, before);
}

TEST(OrderMgrPosition, StartedIsTheEarliestTrade) {
    Position p(1);
    p.add_trade(trade(1, "10", "1", "0", at(10, 0)));
    // The earlier trade is added second, so returning the first one added would fail here.
    p.add_trade(trade(2, "10", "1", "0", at(9, 30)));
    EXPECT_EQ(p.started(), at(9, 30));
    try {
        Position(2).started();
        FAIL();
    } catch (const OrderMgrValueError& e) {
        EXPECT_STREQ(e.what(), "Cannot get start time for position with no trades");
    }
}

// The hash depends on the key alone, so adding trades does not change it, while equality also
// looks at the trades. Equal positions thus always hash alike, but an equal hash does not mean
// equal positions.
TEST(OrderMgrPosition, HashesByKeyButComparesTrades) {
    Position a(5), b(5);
    a.add_trade(trade(1, "10", "1", "0", at(9, 0)));
    b.add_trade(trade(2, "10", "1", "0", at(9, 0)));
    EXPECT_EQ(std::hash<Position>{}(a), std::hash<Position>{}(b));
    EXPECT_FALSE(a == b);
    // Trade order does not matter to equality.
    Position c(5), d(5);
    c.add_trade(trade(1, "10", "1", "0", at(9, 0)));
    c.add_trade(trade(2, "11", "1", "0", at(9, 0)));
    d.add_trade(trade(2, "11", "1", "0", at(9, 0)));
    d.add_trade(trade(1, "10", "1", "0", at(9, 0)));
    EXPECT_EQ(c, d);
}

// The sign of the average price carries the direction; the quantity is 10 in every case. Stop
// points are the stop less the unsigned average: 90 - 100 = -10 for the long, 110 - 100 = 10 for
// the short. The stop percentage is positive when the stop lies on the losing side. Profit at 105
// is 5 for the long and -5 for the short.
TEST(OrderMgrSummary, DerivedFields) {
    kx::util::ManualClock clock(system_clock::time_point(sys_days(2024y / 3 / 5) + hours(10)));
    kx::util::ScopedClock scoped(clock);
    struct Case {
        const char *avg, *stop;
        std::optional<const char*> market;
        const char *stopPct, *stopPts;
        std::optional<const char*> profit;
        bool isLong;
    } cases[] = {
        {"100", "90", std::nullopt, "0.1", "-10", std::nullopt, true},
        {"-100", "110", std::nullopt, "0.1", "10", std::nullopt, false},
        {"100", "90", "105", "0.1", "-10", "5", true},
        {"-100", "110", "105", "0.1", "10", "-5", false},
        {"100", "90", "0", "0.1", "-10", std::nullopt, true},            // a zero price is no price
        {"100", "110", std::nullopt, "-0.1", "10", std::nullopt, true},  // stop on the winning side
        {"0", "1", std::nullopt, "0.0", "1", std::nullopt, false},
    };
    for (const auto& c : cases) {
        std::optional<Decimal> market;
        if (c.market) market = Decimal(*c.market);
        const PositionSummary s(Decimal(10), Decimal(c.avg), Decimal(c.stop), Decimal(1), at(9, 0),
                                market);
        EXPECT_EQ(s.stopPct, Decimal(c.stopPct)) << c.avg << " " << c.stop;
        EXPECT_EQ(s.stopPts, Decimal(c.stopPts)) << c.avg << " " << c.stop;
        EXPECT_EQ(s.profit.has_value(), c.profit.has_value()) << c.avg;
        // Both sides are tested before either is dereferenced, so a mismatch is reported by the
        // check above and never reads an empty optional.
        if (c.profit && s.profit) {
            EXPECT_EQ(*s.profit, Decimal(*c.profit)) << c.avg;
        }
        EXPECT_EQ(s.is_long(), c.isLong) << c.avg;
        EXPECT_EQ(s.age, hours(1));
    }
}

TEST(OrderMgrSummary, RoundsPricesAfterDerivingAndIgnoresAgeInEquality) {
    kx::util::ManualClock clock(system_clock::time_point(sys_days(2024y / 3 / 5) + hours(10)));
    kx::util::ScopedClock scoped(clock);
    const PositionSummary s(Decimal(1), Decimal("2.987654329"), Decimal("2.5000000049"), Decimal(0),
                            at(9, 0));
    EXPECT_EQ(s.average_price.toString(), "2.98765433");
    EXPECT_EQ(s.stop.toString(), "2.50000000");
    // The last digit shows the order of the steps: the unrounded difference -0.4876543241 rounds
    // to -0.48765432, while subtracting the already rounded prices would give -0.48765433.
    EXPECT_EQ(s.stopPts, Decimal("-0.48765432"));  // from 2.5000000049 - 2.987654329
    // About 0.1632 before rounding; the percentage keeps two places where prices keep eight.
    EXPECT_EQ(s.stopPct, Decimal("0.16"));
    // Moving the clock makes the second summary's age six hours instead of one, with all its other
    // inputs the same.
    clock.advance(hours(5));
    const PositionSummary later(Decimal(1), Decimal("2.987654329"), Decimal("2.5000000049"),
                                Decimal(0), at(9, 0));
    EXPECT_NE(later.age, s.age);
    EXPECT_EQ(later, s);
    // Ties go to even.
    EXPECT_EQ(PositionSummary(Decimal(1), Decimal("1.000000005"), Decimal(1), Decimal(0), at(9, 0))
                  .average_price.toString(),
              "1.00000000");
}

// floatText gives a whole number a trailing ".0", while qtyText keeps the form it was given, so
// "100" and "100.0" stay apart. Both drop the padding zeros of 2.86000000 and switch to an
// exponent below 0.0001. Large whole values differ: 1E+16 keeps its exponent as a float but is
// written out in digits as a quantity.
TEST(OrderMgrValues, PlainTextForms) {
    struct Case {
        const char* value;
        const char *asFloat, *asQty;
    } cases[] = {
        {"100", "100.0", "100"},        {"100.0", "100.0", "100.0"},
        {"2.86000000", "2.86", "2.86"}, {"0.00005", "5e-05", "5e-05"},
        {"0.0001", "0.0001", "0.0001"}, {"1E+16", "1e+16", "10000000000000000"},
        {"-2.5", "-2.5", "-2.5"},       {"0", "0.0", "0"},
        {"-0.0", "-0.0", "-0.0"},       {"1.5E-7", "1.5e-07", "1.5e-07"},
        {"NaN", "nan", "nan"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(floatText(Decimal(c.value)), c.asFloat) << c.value;
        EXPECT_EQ(qtyText(Decimal(c.value)), c.asQty) << c.value;
    }
    EXPECT_EQ(BookId(12345).text(), "12345");
    EXPECT_EQ(BookId("ABC").text(), "ABC");
    EXPECT_EQ(BookId(std::pair<int64_t, int64_t>{1, 234}).text(), "(1, 234)");
    EXPECT_EQ(BookId::tuple({"a", 1}).text(), "('a', 1)");
    // A tuple of one element keeps its trailing comma, as in Python, which sets it apart from a
    // plain value in parentheses.
    EXPECT_EQ(BookId::tuple({1}).text(), "(1,)");
    // The kind of an id is part of its identity: the number 5 and the text "5" are different keys.
    EXPECT_FALSE(BookId(5) == BookId("5"));
    EXPECT_EQ(boolText(true), "True");
}

// Days are rounded down and the rest stays positive, so minus one minute reads as -1 day plus
// 23:59:00. A fraction appears only when there is one, always with six digits, and "day" is
// singular for both 1 and -1.
TEST(OrderMgrValues, DurationTexts) {
    struct Case {
        microseconds d;
        const char* text;
    } cases[] = {
        {minutes(5), "0:05:00"},
        {days(1) + hours(2) + minutes(3) + seconds(4) + milliseconds(500), "1 day, 2:03:04.500000"},
        {days(3) + seconds(1), "3 days, 0:00:01"},
        {-minutes(1), "-1 day, 23:59:00"},
        {-days(2), "-2 days, 0:00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(durationText(c.d), c.text);
}

// The constructor takes the UTC instant and the offset in minutes separately. 19:07 UTC at -300
// minutes prints as 14:07 with -05:00, and format() uses the same local time.
TEST(OrderMgrValues, TimestampsRoundTripWithTheirOffset) {
    const Timestamp t(
        Timestamp::Micros(sys_days(2024y / 3 / 5) + hours(19) + minutes(7) + microseconds(250)),
        minutes(-300));
    EXPECT_EQ(t.iso(), "2024-03-05T14:07:00.000250-05:00");
    EXPECT_EQ(t.format("%Y-%m-%d %H:%M"), "2024-03-05 14:07");
    const Timestamp back = Timestamp::parse(t.iso());
    EXPECT_EQ(back, t);
    EXPECT_EQ(back.offset, minutes(-300));
    // This is the shape format() produced above. It has neither seconds nor an offset, and parse()
    // throws instead of assuming them.
    EXPECT_THROW(Timestamp::parse("2024-03-05 14:07"), OrderMgrValueError);
}

}  // namespace
