// Purchase intent: quantity kinds, credit test, real bracket prices, fractions.

#include <gtest/gtest.h>

#include "trading/orderlang.hpp"
#include "trading/orderlang_errors.hpp"

using namespace kx::trading;
using kx::util::Decimal;

namespace {

// Checks what an OrderIntent answers about itself, on intents built field by field and on ones
// parsed by OrderLang. Direction and kind come from the class of the quantity, credit from the
// sign of the limit, and real bracket prices are worked out from limit, offsets and direction when
// asked. Questions that lack the field they need throw instead of guessing. The last tests fix the
// exact debug text, which also shows how parsed words end up as typed values.
TEST(OrderIntent, DefaultsAndTheirQuestions) {
    OrderIntent b;
    EXPECT_EQ(b.bracketProfitAlgo, "LMT");
    EXPECT_EQ(b.bracketLossAlgo, "STP");
    EXPECT_FALSE(b.preview);
    EXPECT_TRUE(b.config.empty());
    EXPECT_TRUE(b.isLive());
    // With no quantity, the questions about its kind simply answer false, while the questions
    // about direction below throw.
    EXPECT_FALSE(b.isShares() || b.isMoney());
    EXPECT_FALSE(b.isBracketProfitPercent() || b.isBracketLossPercent());
    EXPECT_FALSE(b.bracketProfitReal() || b.bracketLossReal());
    EXPECT_THROW(b.isLong(), PreconditionError);
    EXPECT_THROW(b.isShort(), PreconditionError);
    EXPECT_THROW(b.shortFix(), PreconditionError);
    EXPECT_THROW(b.isCredit(), OrderTypeError);

    // Each intent has its own settings map, so a write to one must not show in another.
    OrderIntent other;
    b.config["x"] = true;
    EXPECT_TRUE(other.config.empty());
}

TEST(OrderIntent, QuantityClasses) {
    // The amounts are all positive: long or short lives in the type of the quantity, not in the
    // sign of its number.
    struct Row {
        TypedDecimal qty;
        bool isLong, shares;
    } rows[] = {
        {DecimalLongShares(Decimal(1)), true, true},
        {DecimalShortShares(Decimal(1)), false, true},
        {DecimalLongCash(Decimal(1)), true, false},
        {DecimalShortCash(Decimal(1)), false, false},
    };
    for (const auto& r : rows) {
        OrderIntent b;
        b.qty = r.qty;
        EXPECT_EQ(b.isLong(), r.isLong) << r.qty.repr();
        EXPECT_EQ(b.isShort(), !r.isLong);
        // A multiplier of 1 or -1 that turns an unsigned amount into a signed one.
        EXPECT_EQ(b.shortFix(), r.isLong ? 1 : -1);
        EXPECT_EQ(b.isShares(), r.shares);
        EXPECT_EQ(b.isMoney(), !r.shares);
    }
}

TEST(OrderIntent, CreditIsANegativeLimit) {
    OrderIntent b;
    // Only a limit strictly below zero is a credit, so zero is the boundary case.
    b.limit = DecimalPrice(Decimal(0));
    EXPECT_FALSE(b.isCredit());
    b.limit = DecimalPrice(std::string_view("-0.01"));
    EXPECT_TRUE(b.isCredit());
    // A calculation has no number yet, so its sign cannot be asked for.
    b.limit = Calculation{"(+ live 1)"};
    EXPECT_THROW(b.isCredit(), OrderTypeError);
}

// An empty qty stands for an "all" order, which has no direction. The expected prices are compared
// as text, so trailing zeros count: "1.50" does not match "1.5".
struct Brackets {
    const char* name;
    std::optional<TypedDecimal> qty;
    const char* limit;
    TypedDecimal profit, loss;
    const char* profitReal;
    const char* lossReal;
};

TEST(OrderIntent, RealBracketPrices) {
    auto pts = [](const char* t) { return TypedDecimal(DecimalPrice(std::string_view(t))); };
    auto pct = [](const char* t) { return TypedDecimal(DecimalPercent(std::string_view(t))); };
    TypedDecimal longQ = DecimalLongShares(Decimal(1)), shortQ = DecimalShortShares(Decimal(1));
    // For a long order at 10, profit is 10 + 3 = 13 and loss 10 - 2 = 8; a short swaps the signs
    // to 7 and 12. Ten percent of 50 moves the price by 5. A credit gives positive prices and
    // ignores direction: from -2.00, a profit of 0.50 gives 1.50 and a loss of 1.00 gives 3.00.
    Brackets rows[] = {
        {"long points", longQ, "10", pts("3"), pts("2"), "13", "8"},
        {"short points", shortQ, "10", pts("3"), pts("2"), "7", "12"},
        {"long percent", longQ, "50", pct("10"), pct("10"), "55", "45"},
        {"short percent", shortQ, "50", pct("10"), pct("10"), "45", "55"},
        {"credit points, long", longQ, "-2.00", pts("0.50"), pts("1.00"), "1.50", "3.00"},
        {"credit points, short", shortQ, "-2.00", pts("0.50"), pts("1.00"), "1.50", "3.00"},
        {"credit points, all", std::nullopt, "-2.00", pts("0.50"), pts("1.00"), "1.50", "3.00"},
        // Percent brackets on a credit: take-profit below the credit, stop-loss above it.
        {"credit percent", longQ, "-2.00", pct("50"), pct("50"), "1.00", "3.00"},
        {"credit percent, all", std::nullopt, "-2.00", pct("25"), pct("50"), "1.50", "3.00"},
    };
    for (const auto& r : rows) {
        OrderIntent b;
        b.qty = r.qty;
        b.limit = TypedDecimal(DecimalPrice(std::string_view(r.limit)));
        b.bracketProfit = r.profit;
        b.bracketLoss = r.loss;
        // Both results are dereferenced, so every row must give two non-zero brackets; a zero one
        // yields an empty result.
        EXPECT_EQ(b.bracketProfitReal()->toString(), r.profitReal) << r.name;
        EXPECT_EQ(b.bracketLossReal()->toString(), r.lossReal) << r.name;
    }
}

TEST(OrderIntent, BracketPricesFollowTheLimitAndRefuseWhatIsNoNumber) {
    OrderLang ol;
    OrderIntent b = ol.parse("AAPL 10 LMT @ 10 + 3 - 0");
    EXPECT_EQ(*b.bracketProfitReal(), Decimal(13));
    EXPECT_FALSE(b.bracketLossReal().has_value());  // a zero bracket
    // The intent keeps the offset of 3, not the price of 13, so changing the limit moves the
    // bracket: 20 + 3 = 23.
    b.limit = DecimalPrice(Decimal(20));
    EXPECT_EQ(*b.bracketProfitReal(), Decimal(23));

    b.limit.reset();
    EXPECT_THROW(b.bracketProfitReal(), OrderTypeError);
    b.limit = Calculation{"(+ live 1)"};
    EXPECT_THROW(b.bracketProfitReal(), OrderTypeError);

    // With a positive limit the side of the bracket depends on direction, which "all" does not
    // have. The credit rows above get by without a quantity.
    OrderIntent all = ol.parse("AAPL all LMT @ 10 + 3");
    EXPECT_THROW(all.bracketProfitReal(), PreconditionError);

    // Here the limit is a number but the offset is a calculation, which is refused just the same.
    OrderIntent calc = ol.parse("AAPL 1 LMT @ 10 + (+ 1 2)");
    EXPECT_THROW(calc.bracketProfitReal(), OrderTypeError);
}

TEST(OrderIntent, QtyPercentKeepsTheClass) {
    // The debug text pins both class and digits. 20 times 0.1 gives 2.0, with no trace of the
    // binary form of 0.1, and a third of 100 is rounded to eight places. The fraction is not
    // capped at one: 1.5 of 10 gives 15.0.
    struct Row {
        TypedDecimal qty;
        double pct;
        const char* repr;
    } rows[] = {
        {DecimalLongShares(Decimal(20)), 0.1, "DecimalLongShares('2.0')"},
        {DecimalShortCash(Decimal(1000)), 0.25, "DecimalShortCash('250.00')"},
        {DecimalLongShares(Decimal(7)), 0.5, "DecimalLongShares('3.5')"},
        {DecimalLongShares(Decimal(100)), 1.0 / 3.0, "DecimalLongShares('33.33333333')"},
        {DecimalLongShares(Decimal(10)), 1.5, "DecimalLongShares('15.0')"},
    };
    for (const auto& r : rows) {
        OrderIntent b;
        b.qty = r.qty;
        EXPECT_EQ(b.qtyPercent(r.pct).repr(), r.repr);
    }
    // Without a quantity there is nothing to take a part of.
    EXPECT_THROW(OrderIntent().qtyPercent(0.5), OrderTypeError);
}

}  // namespace

namespace {

TEST(OrderIntent, DebugTextListsEveryFieldInOrder) {
    OrderLang ol;
    // The minus sign turns into the short class with a positive 5, and 10.50 keeps its last zero.
    // The bracket percent stays 5 instead of becoming 0.05.
    OrderIntent b = ol.parse("AAPL -5 LMT @ 10.50 + 5% preview c tif=gtc");
    EXPECT_EQ(b.repr(),
              "OrderIntent(symbol='AAPL', algo='LMT', exchange=None, spread=None, "
              "qty=DecimalShortShares('5'), bracketProfitAlgo='LMT', bracketLossAlgo='STP', "
              "limit=DecimalPrice('10.50'), bracketProfit=DecimalPercent('5'), bracketLoss=None, "
              "preview=True, config={'tif': 'gtc'}, scaleDesc=None)");
}

// The debug text of each kind of value a field can hold, written out whole.
TEST(OrderIntent, DebugTextOfEachKindOfValue) {
    struct Row {
        const char* text;
        const char* repr;
    };
    // Symbols and algos come out in upper case, commas vanish from amounts, and the underscore in
    // adaptive_slow becomes a space. Setting values are typed: "no" is False, "none" is None, 0.25
    // is a price. The scale percent is stored as a fraction, 0.5% as 0.005, and the scale keys
    // print in alphabetical order. A limit of 0.0000001 prints as 100E-9 because exponents are
    // kept to multiples of three.
    const Row rows[] = {
        {"AAPL 100 MKT",
         "OrderIntent(symbol='AAPL', algo='MKT', exchange=None, spread=None, "
         "qty=DecimalLongShares('100'), bracketProfitAlgo='LMT', bracketLossAlgo='STP', "
         "limit=None, bracketProfit=None, bracketLoss=None, preview=False, config={}, "
         "scaleDesc=None)"},
        {"aapl $-2,500.50 lmt on arca @ credit-1.05 - 3% adaptive_slow",
         "OrderIntent(symbol='AAPL', algo='LMT', exchange='ARCA', spread=None, "
         "qty=DecimalShortCash('2500.50'), bracketProfitAlgo='LMT', "
         "bracketLossAlgo='ADAPTIVE SLOW', limit=Decimal('-1.05'), bracketProfit=None, "
         "bracketLoss=DecimalPercent('3'), preview=False, config={}, scaleDesc=None)"},
        {"/MES 2 LMT @ (+ live 1.25) config tif=gtc x=(+1) adaptive=no y=none z=0.25",
         "OrderIntent(symbol='/MES', algo='LMT', exchange=None, spread=None, "
         "qty=DecimalLongShares('2'), bracketProfitAlgo='LMT', bracketLossAlgo='STP', "
         "limit=Calculation('(+ live 1.25)'), bracketProfit=None, bracketLoss=None, "
         "preview=False, config={'tif': 'gtc', 'x': Calculation('(+ 1)'), 'adaptive': False, "
         "'y': None, 'z': DecimalPrice('0.25')}, scaleDesc=None)"},
        {"SPY 100 LMT @ 0.0000001 scale steps 5 grow 10 0.5%",
         "OrderIntent(symbol='SPY', algo='LMT', exchange=None, spread=None, "
         "qty=DecimalLongShares('100'), bracketProfitAlgo='LMT', bracketLossAlgo='STP', "
         "limit=DecimalPrice('100E-9'), bracketProfit=None, bracketLoss=None, preview=False, "
         "config={}, scaleDesc={'growth': DecimalPrice('10'), 'percent': Decimal('0.005'), "
         "'steps': DecimalPrice('5')})"},
        {"'buy 1 AAPL sell 1 MSFT' 3 LMT @ 1.05 preview",
         "OrderIntent(symbol='BUY 1 AAPL SELL 1 MSFT', algo='LMT', exchange=None, "
         "spread=OrderRequest(orders=[Order(side=Side.BUY, multiplier=1, symbol='AAPL', "
         "limit=None), "
         "Order(side=Side.SELL, multiplier=1, symbol='MSFT', limit=None)], size=1, start=None, "
         "end=None), qty=DecimalLongShares('3'), bracketProfitAlgo='LMT', "
         "bracketLossAlgo='STP', limit=DecimalPrice('1.05'), bracketProfit=None, "
         "bracketLoss=None, preview=True, config={}, scaleDesc=None)"},
    };
    OrderLang ol;
    for (const auto& r : rows) {
        EXPECT_EQ(ol.parse(r.text).repr(), r.repr) << r.text;
    }

    // Exponents the parser does not write: engineering text, and NaN.
    OrderIntent b;
    // Coefficient 12 with exponent 4 is 120000, written 120E+3. The 5E-9 below already has an
    // exponent divisible by three and stays as it is.
    b.qty = DecimalLongShares(Decimal(kx::util::Decimal::Coefficient(12), 4));
    b.limit = DecimalPrice(Decimal::nan());
    b.bracketProfit = DecimalPrice(Decimal(kx::util::Decimal::Coefficient(5), -9));
    EXPECT_EQ(b.repr(),
              "OrderIntent(symbol=None, algo=None, exchange=None, spread=None, "
              "qty=DecimalLongShares('120E+3'), bracketProfitAlgo='LMT', bracketLossAlgo='STP', "
              "limit=DecimalPrice('NaN'), bracketProfit=DecimalPrice('5E-9'), bracketLoss=None, "
              "preview=False, config={}, scaleDesc=None)");
}

}  // namespace
