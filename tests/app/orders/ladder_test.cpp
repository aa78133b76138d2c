// Ladder: steps and exits from a purchase request, the derived average,
// stop and take-profit prices, and the refused steps.

#include <type_traits>

#include <gtest/gtest.h>

#include "app/orders/ladder.hpp"
#include "trading/orderlang_errors.hpp"

namespace kx::app {
namespace {

using trading::DecimalLongShares;
using trading::DecimalPercent;
using trading::DecimalPrice;
using trading::DecimalShortShares;
using trading::OrderIntent;
using util::Decimal;

// Two steps: 10 at 100, then 20 at 97 (growth 10, three points down).
OrderIntent scaled(trading::OrderQty qty) {
    OrderIntent oi;
    oi.symbol = "AAPL";
    oi.qty = qty;
    oi.limit = DecimalPrice("100");
    oi.scaleDesc = trading::ScaleDesc{{"steps", DecimalPrice("2")},
                                      {"growth", DecimalPrice("10")},
                                      {"points", DecimalPrice("-3")}};
    // Percentages are given in whole points: 10 and 5 here are read back from a long ladder as 0.1
    // and 0.05.
    oi.bracketProfit = DecimalPercent("10");
    oi.bracketLoss = DecimalPercent("5");
    return oi;
}

std::string text(const std::optional<Decimal>& d) {
    return d ? d->toString() : "none";
}

TEST(LadderFromOrderIntent, LongStepsAndPercentageExits) {
    Ladder l = Ladder::fromOrderIntent(scaled(DecimalLongShares("10")));
    ASSERT_TRUE(l);
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l.steps()[0].qty, Decimal(10));
    EXPECT_EQ(l.steps()[0].limit, Decimal(100));
    EXPECT_EQ(l.steps()[1].qty, Decimal(20));
    EXPECT_EQ(l.steps()[1].limit, Decimal(97));
    EXPECT_EQ(text(l.profitPct()), "0.1");
    EXPECT_EQ(text(l.stopPct()), "0.05");
    EXPECT_EQ(l.qty().toString(), "30");
    // The average is weighted by quantity: 10 at 100 and 20 at 97 make 2940, and divided by 30
    // that is 98. The exits start from this average, not from the first limit: 98 times 1.1 is
    // 107.8 and 98 times 0.95 is 93.10.
    EXPECT_EQ(l.avgPrice().toString(), "98");
    EXPECT_EQ(text(l.profit()), "107.8");
    // These are text comparisons, so the trailing zero counts: the product keeps both decimal
    // places.
    EXPECT_EQ(text(l.stop()), "93.10");
    EXPECT_EQ(l.profitAlgo(), "LMT");
    EXPECT_EQ(l.stopAlgo(), "STP");
}

TEST(LadderFromOrderIntent, AShortLadderTakesProfitBelowAndStopsAbove) {
    // A short request makes both fractions negative, so the same formulas work in both directions:
    // the profit is 98 times 0.9, or 88.2, and the stop is 98 times 1.05, or 102.90.
    Ladder l = Ladder::fromOrderIntent(scaled(DecimalShortShares("10")));
    EXPECT_EQ(text(l.profitPct()), "-0.1");
    EXPECT_EQ(text(l.stopPct()), "-0.05");
    EXPECT_EQ(text(l.profit()), "88.2");
    EXPECT_EQ(text(l.stop()), "102.90");
}

TEST(LadderFromOrderIntent, ARequestWithoutScaleGivesAnEmptyLadder) {
    OrderIntent oi = scaled(DecimalLongShares("10"));
    // Without a scale there are no steps, and the average is 0 instead of a division by zero. The
    // percentages are still taken over, so profit() holds a value, and that value is zero.
    oi.scaleDesc.reset();
    Ladder l = Ladder::fromOrderIntent(oi);
    EXPECT_FALSE(l);
    EXPECT_EQ(l.size(), 0u);
    EXPECT_EQ(l.begin(), l.end());
    EXPECT_EQ(l.qty(), Decimal(0));
    EXPECT_EQ(l.avgPrice(), Decimal(0));
    EXPECT_EQ(text(l.profitPct()), "0.1");
    ASSERT_TRUE(l.profit());
    EXPECT_EQ(*l.profit(), Decimal(0));
}

TEST(LadderFromOrderIntent, BracketsAndTheirOrderTypes) {
    struct Case {
        const char* what;
        std::optional<trading::PriceValue> profit, loss;
        const char* profitAlgo;
        const char* lossAlgo;
        const char *profitPct, *stopPct, *profitPrice, *stopPrice;
        const char *profitType, *stopType;
    };
    // Only percentages become exits of the ladder; a fixed price such as 95 is left out. A zero
    // percentage is remembered as "0" but gives no exit price. Abbreviations are translated
    // through a table, so AF and STPLMT become full order-type names, and one that is not in the
    // table gives an empty order type and not the default LMT or STP.
    const Case cases[] = {
        {"a price bracket leaves the ladder without that exit", std::nullopt, DecimalPrice("95"),
         "LMT", "STP", "none", "none", "none", "none", "LMT", "STP"},
        {"a zero percentage has no exit price", DecimalPercent("0"), DecimalPercent("0"), "LMT",
         "STP", "0", "0", "none", "none", "LMT", "STP"},
        {"abbreviations become order-type names", DecimalPercent("10"), std::nullopt, "AF",
         "STPLMT", "0.1", "none", "107.8", "none", "LMT + ADAPTIVE + FAST", "STP LMT"},
        {"an abbreviation the table lacks gives no order type", std::nullopt, std::nullopt, "lmt",
         "XYZ", "none", "none", "none", "none", "none", "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OrderIntent oi = scaled(DecimalLongShares("10"));
        oi.bracketProfit = c.profit;
        oi.bracketLoss = c.loss;
        oi.bracketProfitAlgo = c.profitAlgo;
        oi.bracketLossAlgo = c.lossAlgo;
        Ladder l = Ladder::fromOrderIntent(oi);
        EXPECT_EQ(text(l.profitPct()), c.profitPct);
        EXPECT_EQ(text(l.stopPct()), c.stopPct);
        EXPECT_EQ(text(l.profit()), c.profitPrice);
        EXPECT_EQ(text(l.stop()), c.stopPrice);
        EXPECT_EQ(l.profitAlgo().value_or("none"), c.profitType);
        EXPECT_EQ(l.stopAlgo().value_or("none"), c.stopType);
    }
}

TEST(LadderFromOrderIntent, ErrorsOfTheRequestPassOut) {
    OrderIntent calc = scaled(DecimalLongShares("10"));
    // The step prices are computed from the limit, so it must already be a number; a calculation
    // is refused with an error and not evaluated.
    calc.limit = trading::Calculation{"(+ live 1)"};
    try {
        Ladder::fromOrderIntent(calc);
        FAIL() << "a calculated limit made a ladder";
    } catch (const trading::LadderError& e) {
        EXPECT_STREQ(e.what(),
                     "To generate a ladder you must have a concrete limit price instead of a "
                     "Calculation!");
    }

    OrderIntent all;  // the whole position: neither long nor short
    all.bracketProfit = DecimalPercent("10");
    // The sign of a percentage depends on the direction, so a request with neither direction
    // cannot be turned into a ladder here.
    EXPECT_THROW(Ladder::fromOrderIntent(all), trading::PreconditionError);
    all.bracketProfit = DecimalPrice("110");  // isShort is read for percentages only
    EXPECT_NO_THROW(Ladder::fromOrderIntent(all));
}

TEST(Ladder, AverageRoundsToTheDecimalContext) {
    // The sum is 100 plus 202, and 302 divided by 3 has no finite decimal form. The result is cut
    // to ten significant digits with the last one rounded up. No exits are given, so their prices
    // are empty while the order types keep their defaults.
    Ladder l(
        {.steps = {LadderStep(Decimal(1), Decimal(100)), LadderStep(Decimal(2), Decimal(101))}});
    EXPECT_EQ(l.avgPrice().toString(), "100.6666667");
    EXPECT_EQ(l.qty(), Decimal(3));
    EXPECT_FALSE(l.stop());
    EXPECT_FALSE(l.profit());
    EXPECT_EQ(l.stopAlgo(), "STP");
    EXPECT_EQ(l.profitAlgo(), "LMT");
}

TEST(LadderStep, RefusesValuesThatAreNotDecimals) {
    // Doubles are kept out by the compiler, while NaN is a valid Decimal and can only be refused
    // when the step is constructed. The check covers the quantity and the limit.
    static_assert(!std::is_constructible_v<LadderStep, double, Decimal>);
    static_assert(!std::is_constructible_v<LadderStep, Decimal, double>);
    EXPECT_THROW(LadderStep(Decimal::nan(), Decimal(100)), trading::PreconditionError);
    EXPECT_THROW(LadderStep(Decimal(1), Decimal::nan()), trading::PreconditionError);
    try {
        LadderStep(Decimal(1), Decimal::nan());
    } catch (const trading::PreconditionError& e) {
        EXPECT_STREQ(e.what(), "");
    }
}

}  // namespace
}  // namespace kx::app
