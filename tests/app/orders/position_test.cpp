// IPosition: per-leg quantities and costs, their completeness, the average
// cost, closing quantities and prices, goal progress and order lines.

#include <gtest/gtest.h>

#include "app/orders/position.hpp"
#include "trading/orderlang_errors.hpp"

namespace kx::app {
namespace {

using trading::PreconditionError;

// Builds stocks, options and spreads with fixed ids, reports leg quantities and costs to an
// IPosition through update, and checks the figures it derives from them. Sums, averages, closing
// prices, goal progress and order lines all rest on the last quantity and cost of each leg, and a
// spread answers only while its legs have been updated equally often. Two kinds of refusal are
// kept apart: an empty answer while a spread's data is incomplete, and a PreconditionError when
// the position cannot support the question at all.
broker::Contract stock(const char* sym, int64_t conId) {
    broker::Stock s(sym);
    s.conId = conId;
    s.localSymbol = sym;
    return s;
}

// The options made here share all their terms, so conId and localSymbol are what tell two legs
// apart. The multiplier of 100 is what turns a cost of 250 per contract into a price of 2.50.
broker::Contract option(int64_t conId, const char* localSymbol) {
    broker::Option o("SPY", "20260116", 500, "C", "SMART", "100");
    o.conId = conId;
    o.localSymbol = localSymbol;
    return o;
}

// A spread of the given legs, each bought or sold once; no multiplier of its own.
broker::Contract bag(std::vector<broker::Contract> legs) {
    // A combo leg is tied to its contract by conId alone. Actions and ratios describe the spread,
    // while the sums follow the signed quantities given to update: the ratio case below holds 2
    // and -4 although both ratios are 1.
    std::vector<broker::ComboLeg> combo;
    for (size_t i = 0; i < legs.size(); ++i) {
        broker::ComboLeg leg;
        leg.conId = legs[i].conId;
        leg.ratio = 1;
        leg.action = i ? "SELL" : "BUY";
        combo.push_back(leg);
    }
    return broker::Bag("SPY", combo);
}

trading::OrderIntent goal(std::optional<trading::TypedDecimal> qty) {
    trading::OrderIntent oi;
    if (qty) oi.qty = *qty;
    return oi;
}

TEST(PositionIPosition, LongStockOneLeg) {
    IPosition p(stock("AAPL", 1));
    p.update(p.contract, 200, 50);
    EXPECT_EQ(p.averageCost(), 50.0);
    EXPECT_EQ(p.totalSpend(), 10000.0);
    EXPECT_EQ(p.totalQty(), 200.0);
    EXPECT_EQ(p.closeQty(), -200.0);
    EXPECT_EQ(p.isLong(), true);
    // closePercent scales the average, 50 * 1.1 = 55, while closeCash spreads an amount over the
    // whole quantity, 50 + 500 / 200 = 52.5.
    EXPECT_EQ(p.closePercent(0.1), 55.0);
    EXPECT_EQ(p.closePercent(-0.05), 47.5);
    EXPECT_EQ(p.limitLoss(0.1), 55.0);
    EXPECT_EQ(p.limitLoss(-0.05), 47.5);
    EXPECT_EQ(p.closeCash(500), 52.5);
    EXPECT_EQ(p.closeCash(-500), 47.5);
}

TEST(PositionIPosition, ShortOptionHeldAlone) {
    IPosition p(option(2, "SPY   260116C00500000"));
    p.update(p.contract, -1, 250);
    // A short position carries its sign into the price: -1 * 250 / 100 = -2.5. A gain therefore
    // moves the price towards zero, -2.5 * (1 - 0.5) = -1.25, and 50 in cash gives -2.5 + 50 / 100
    // = -2.0.
    EXPECT_EQ(p.averageCost(), -2.5);
    EXPECT_EQ(p.totalSpend(), -250.0);
    EXPECT_EQ(p.isLong(), false);
    EXPECT_EQ(p.closeQty(), 1.0);
    EXPECT_EQ(p.closePercent(0.5), -1.25);  // profit side: buy back cheaper
    EXPECT_EQ(p.closePercent(-0.5), -3.75);
    EXPECT_EQ(p.limitLoss(0.5), -1.25);
    EXPECT_EQ(p.limitLoss(-0.5), -3.75);
    EXPECT_EQ(p.closeCash(50), -2.0);
}

TEST(PositionIPosition, SpreadsAreSignedSumsOverTheSmallestLeg) {
    broker::Contract longLeg = option(11, "L"), shortLeg = option(12, "S");
    IPosition debit(bag({longLeg, shortLeg}));
    debit.update(longLeg, 1, 500);
    debit.update(shortLeg, -1, 300);
    // The spend is 1 * 500 - 1 * 300 = 200, and dividing by the legs' multiplier of 100 and the
    // smallest quantity of 1 gives 2.0. closeCash does not divide by that 100 for a spread, hence
    // 2 + 100 / 1 = 102.
    EXPECT_EQ(debit.averageCost(), 2.0);
    EXPECT_EQ(debit.totalSpend(), 200.0);
    EXPECT_EQ(debit.totalQty(), 1.0);
    EXPECT_EQ(debit.closeCash(100), 102.0);  // the spread's own multiplier counts as 1

    IPosition ratio(bag({longLeg, shortLeg}));
    ratio.update(longLeg, 2, 500);
    ratio.update(shortLeg, -4, 300);
    // 2 * 500 - 4 * 300 = -200, divided by 100 and by the smallest leg of 2, is -1.0. The net sign
    // makes the spread short even though its first leg is held long.
    EXPECT_EQ(ratio.averageCost(), -1.0);  // net credit per unit of the smallest leg
    EXPECT_EQ(ratio.totalQty(), 2.0);
    EXPECT_EQ(ratio.totalSpend(), -200.0);
    EXPECT_EQ(ratio.isLong(), false);
}

TEST(PositionIPosition, ASpreadIsSafeOnlyWhenEveryLegReportedAlike) {
    broker::Contract a = option(11, "A"), b = option(12, "B");
    IPosition p(bag({a, b}));
    EXPECT_TRUE(p.dataIsSafe());  // nothing reported yet
    struct Step {
        const broker::Contract* leg;
        bool safe;
    };
    // The update counts of the two legs run 1/0, 1/1, 2/1, 2/2, and the data is usable only where
    // they match. A second report for one leg makes the pair unusable again until the other leg
    // catches up.
    const Step steps[] = {{&a, false}, {&b, true}, {&a, false}, {&b, true}};
    for (const auto& s : steps) {
        p.update(*s.leg, s.leg == &a ? 1 : -1, 100);
        // A leg gets its entry in updates with its first report, so after the first step at(b)
        // would throw; contains supplies the 0 instead.
        SCOPED_TRACE(testing::Message() << "after updates " << p.updates.at(a) << "/"
                                        << (p.updates.contains(b) ? p.updates.at(b) : 0));
        EXPECT_EQ(p.dataIsSafe(), s.safe);
        if (!s.safe) {
            // Mismatched counts must give an empty answer and not an exception, since this state
            // passes as soon as the other leg reports.
            EXPECT_FALSE(p.totalSpend());
            EXPECT_FALSE(p.averageCost());
            EXPECT_FALSE(p.totalQty());
            EXPECT_FALSE(p.closeQty());
            EXPECT_FALSE(p.isLong());
            EXPECT_FALSE(p.closePercent(0.1));
            EXPECT_FALSE(p.limitLoss(0.1));
            EXPECT_FALSE(p.closeCash(10));
            EXPECT_FALSE(p.percentComplete(goal(trading::DecimalLongShares("1"))));
        }
    }
}

TEST(PositionIPosition, NoUpdatesReadAsAnEmptyPosition) {
    for (const broker::Contract& c : {stock("AAPL", 1), bag({option(11, "A"), option(12, "B")})}) {
        SCOPED_TRACE(c.secType);
        IPosition p(c);
        EXPECT_TRUE(p.dataIsSafe());
        // Totals of an empty position are a real 0, but it has no side and nothing to close. The
        // closing prices throw because there is no average cost to start from.
        EXPECT_EQ(p.totalSpend(), 0.0);
        EXPECT_EQ(p.averageCost(), 0.0);
        EXPECT_EQ(p.totalQty(), 0.0);
        EXPECT_FALSE(p.closeQty());
        EXPECT_FALSE(p.isLong());
        EXPECT_EQ(p.percentComplete(goal(std::nullopt)), 1.0);
        EXPECT_EQ(p.percentComplete(goal(trading::DecimalLongShares("100"))), 0.0);
        EXPECT_EQ(p.percentComplete(goal(trading::DecimalLongCash("1000"))), 0.0);
        EXPECT_THROW(p.closePercent(0.1), PreconditionError);
        EXPECT_THROW(p.limitLoss(0.1), PreconditionError);
        EXPECT_THROW(p.closeCash(10), PreconditionError);
    }
}

TEST(PositionIPosition, ZeroAverageCostHasNoSideAndNoClosingPrices) {
    broker::Contract a = option(11, "A"), b = option(12, "B");
    IPosition p(bag({a, b}));
    p.update(a, 1, 300);
    p.update(b, -1, 300);
    // The legs cancel, 300 - 300 = 0, although both are still held. The side comes from the sign
    // of the average cost, so a zero leaves no side and therefore no direction in which to close.
    EXPECT_EQ(p.averageCost(), 0.0);
    EXPECT_FALSE(p.isLong());
    EXPECT_FALSE(p.closeQty());
    EXPECT_THROW(p.closePercent(0.1), PreconditionError);
    EXPECT_THROW(p.limitLoss(0.1), PreconditionError);
    EXPECT_THROW(p.closeCash(10), PreconditionError);
}

TEST(PositionIPosition, AFlatLegGivesAZeroAverageNotADivisionByZero) {
    IPosition p(stock("AAPL", 1));
    p.update(p.contract, 100, 50);
    // Selling out is reported as a quantity of 0 and counts as an update like any other. The
    // quantity is the divisor of the average, so this case needs an answer of its own, 0.0.
    p.update(p.contract, 0, 50);  // sold out
    EXPECT_EQ(p.updates.at(p.contract), 2);
    EXPECT_EQ(p.averageCost(), 0.0);
    EXPECT_EQ(p.totalQty(), 0.0);
    EXPECT_FALSE(p.closeQty());
    EXPECT_EQ(p.percentComplete(goal(trading::DecimalLongShares("100"))), 0.0);
}

TEST(PositionIPosition, ASingleInstrumentWithTwoLegsFailsEveryReadingButName) {
    IPosition p(stock("AAPL", 1));
    p.update(p.contract, 1, 10);
    // update accepts the foreign leg without complaint; the mismatch with a single instrument
    // surfaces when a figure is asked for. The name comes from the contract itself and still
    // works.
    p.update(stock("MSFT", 2), 1, 10);
    EXPECT_THROW(p.dataIsSafe(), PreconditionError);
    EXPECT_THROW(p.totalSpend(), PreconditionError);
    EXPECT_THROW(p.averageCost(), PreconditionError);
    EXPECT_THROW(p.totalQty(), PreconditionError);
    EXPECT_THROW(p.closeQty(), PreconditionError);
    EXPECT_THROW(p.isLong(), PreconditionError);
    EXPECT_THROW(p.closePercent(0.1), PreconditionError);
    EXPECT_THROW(p.closeCash(1), PreconditionError);
    EXPECT_THROW(p.percentComplete(goal(std::nullopt)), PreconditionError);
    EXPECT_THROW(p.accumulate(1), PreconditionError);
    EXPECT_EQ(p.name(), "AAPL");
}

TEST(PositionIPosition, PercentCompleteOfAGoal) {
    struct Case {
        const char* what;
        double qty, cost;
        std::optional<trading::TypedDecimal> goal;
        std::optional<double> expected;
    };
    // A cash goal gets half a share's cost added to what was spent: 199 * 50 + 25 = 9975 gives
    // 0.9975, and 199.8 * 50 + 25 = 10015 gives 1.0015, so progress may exceed 1. Share goals
    // compare quantities directly, and a short position against a short goal comes out positive. A
    // missing or zero goal counts as reached, which also avoids dividing by zero.
    const Case cases[] = {
        {"half of a 100 share goal", 50, 10, trading::DecimalLongShares("100"), 0.5},
        {"half of a short 100 share goal", -50, 10, trading::DecimalShortShares("100"), 0.5},
        {"cash short of the goal by more than half a share", 199, 50,
         trading::DecimalLongCash("10000"), 0.9975},
        {"cash within half a share of the goal is complete", 199.8, 50,
         trading::DecimalLongCash("10000"), 1.0015},
        {"a goal without quantity is complete", 1, 10, std::nullopt, 1.0},
        {"a zero goal is complete", 1, 10, trading::DecimalLongShares("0"), 1.0},
        {"a quantity of another kind has no answer", 1, 10, trading::DecimalPrice("5"),
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        IPosition p(stock("AAPL", 1));
        p.update(p.contract, c.qty, c.cost);
        std::optional<double> got = p.percentComplete(goal(c.goal));
        // Both sides must agree on having a value before either is dereferenced; the check below
        // then skips the row in which both are empty.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_NEAR(*got, *c.expected, 1e-12);
        }
    }
}

TEST(PositionIPosition, OrderLinesFollowTheSideOfThePosition) {
    IPosition longPos(stock("AAPL", 1));
    longPos.update(longPos.contract, 100, 50);
    IPosition shortPos(stock("AAPL", 1));
    shortPos.update(shortPos.contract, -100, 50);

    struct Case {
        const char* what;
        const IPosition* pos;
        bool adding;
        PositionQty qty;
        const char* line;  // nullptr: refused
    };
    // The verb is "buy" in every line, and the sign of the quantity carries the direction.
    // accumulate wants the sign of the position and distribute the opposite one, so zero fits
    // neither. For a text quantity the leading minus decides, and the text goes into the line
    // unchanged. The type held by PositionQty shows in the result: 10 stays 10, while 10.0 keeps
    // its point.
    const Case cases[] = {
        {"adding to a long buys", &longPos, true, 10, "buy 'AAPL' 10 AF"},
        {"adding to a long refuses a sale", &longPos, true, -10, nullptr},
        {"reducing a long sells", &longPos, false, -10, "buy 'AAPL' -10 AF"},
        {"reducing a long refuses a purchase", &longPos, false, 10, nullptr},
        {"adding to a short sells", &shortPos, true, -10, "buy 'AAPL' -10 AF"},
        {"reducing a short buys", &shortPos, false, 10, "buy 'AAPL' 10 AF"},
        {"a zero quantity fits no side", &longPos, true, 0, nullptr},
        {"a float keeps its point", &longPos, true, 10.0, "buy 'AAPL' 10.0 AF"},
        {"a decimal keeps its digits", &longPos, true, util::Decimal("2.50"), "buy 'AAPL' 2.50 AF"},
        {"a text with a minus reduces a long", &longPos, false, "-$500", "buy 'AAPL' -$500 AF"},
        {"a text without a minus cannot reduce a long", &longPos, false, "$500", nullptr},
        {"a text without a minus adds to a long", &longPos, true, "$500", "buy 'AAPL' $500 AF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Wrapping the call delays it until the macro evaluates it, so an exception is raised
        // inside EXPECT_THROW and not before it.
        auto run = [&] { return c.adding ? c.pos->accumulate(c.qty) : c.pos->distribute(c.qty); };
        if (c.line) {
            EXPECT_EQ(run(), c.line);
        } else {
            EXPECT_THROW(run(), PreconditionError);
        }
    }
}

TEST(PositionIPosition, UpdatesReplaceTheLegAndCountIt) {
    IPosition p(stock("AAPL", 1));
    p.update(p.contract, 100, 50);
    p.update(p.contract, 150, 52);
    EXPECT_EQ(p.updates.at(p.contract), 2);
    EXPECT_EQ(p.qtycost.at(p.contract), (IPosition::QtyCost{150, 52}));
    // 150 * 52 = 7800: the second report replaces the first and is not added to it.
    EXPECT_EQ(p.totalSpend(), 7800.0);
}

}  // namespace
}  // namespace kx::app
