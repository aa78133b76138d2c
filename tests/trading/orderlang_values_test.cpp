// Typed decimals: class membership, text forms, conversions.

#include <gtest/gtest.h>

#include "trading/orderlang_values.hpp"

using namespace kx::trading;
using kx::util::Decimal;

namespace {

// A class can sit under two parents at once: a direction (long or short) and a unit (shares or
// cash). Prices and percentages have neither, and a plain TypedDecimal is not even a NamedDecimal.
TEST(TypedDecimal, MembershipFollowsTheClassTree) {
    DecimalLongCash cash(Decimal("500"));
    EXPECT_TRUE(cash.is<DecimalLong>());
    EXPECT_TRUE(cash.is<DecimalCash>());
    EXPECT_TRUE(cash.is<NamedDecimal>());
    EXPECT_FALSE(cash.is<DecimalShares>());
    EXPECT_FALSE(cash.is<DecimalPrice>());

    DecimalPercent pct(Decimal("5"));
    EXPECT_FALSE(pct.is<DecimalLong>() || pct.is<DecimalShort>());
    EXPECT_FALSE(pct.is<DecimalShares>() || pct.is<DecimalCash>());

    DecimalShortShares shortShares(Decimal("1"));
    EXPECT_TRUE(shortShares.is<DecimalShort>() && shortShares.is<DecimalShares>());

    TypedDecimal plain(Decimal("1"));
    EXPECT_FALSE(plain.is<NamedDecimal>());
}

// Equality looks at the number and ignores the class, so 100 long equals 100 short. Code that
// cares about direction has to ask is<>() or kind(). Trailing zeros do not matter either.
TEST(TypedDecimal, ComparesAsItsNumber) {
    EXPECT_EQ(DecimalLongShares(Decimal(100)), DecimalShortShares(Decimal(100)));
    EXPECT_EQ(DecimalLongShares(Decimal(100)), Decimal(100));
    EXPECT_TRUE(DecimalPrice(Decimal("-1")) < Decimal(0));
    EXPECT_EQ(DecimalPrice(std::string_view("2.50")), DecimalPrice(std::string_view("2.5")));
}

// The sign comes from the class and stands before the dollar sign: a short cash amount of 250 is
// "-$250". A percentage is written without "%".
TEST(TypedDecimal, NiceWritesOrderLanguageText) {
    struct Row {
        TypedDecimal value;
        const char* nice;
    } rows[] = {
        {DecimalLongShares(Decimal(250)), "250"},
        {DecimalShortShares(Decimal(250)), "-250"},
        {DecimalLongCash(Decimal(250)), "$250"},
        {DecimalShortCash(Decimal(250)), "-$250"},
        {DecimalShortCash(std::string_view("25.50")), "-$25.50"},
        {DecimalLongShares(Decimal(1, 3)), "1E+3"},
        {DecimalLongShares(std::string_view("0.0000001")), "1E-7"},
        {DecimalPrice(std::string_view("12.5")), "12.5"},
        {DecimalPercent(Decimal(5)), "5"},
    };
    for (const auto& r : rows) EXPECT_EQ(r.value.nice(), r.nice) << r.value.repr();
}

// Engineering text keeps exponents at multiples of three: 1E+4 becomes 10E+3 and 1E-7 becomes
// 100E-9. No exponent is written when the number's own is at most zero and its leading digit is no
// lower than the sixth decimal place, so 1.5E-6 gives 0.0000015.
TEST(TypedDecimal, ReprUsesEngineeringText) {
    EXPECT_EQ(DecimalLongShares(Decimal(100)).repr(), "DecimalLongShares('100')");
    EXPECT_EQ(DecimalPrice(Decimal(1, 4)).repr(), "DecimalPrice('10E+3')");
    EXPECT_EQ(DecimalShortShares(std::string_view("2.50")).repr(), "DecimalShortShares('2.50')");
    EXPECT_EQ(DecimalLongCash(Decimal(500)).repr(), "DecimalLongCash('500')");
    EXPECT_EQ(engineeringString(Decimal("1E-7")), "100E-9");
    EXPECT_EQ(engineeringString(Decimal("0.005")), "0.005");
    const std::pair<const char*, const char*> texts[] = {
        {"100", "100"},
        {"-0", "-0"},
        {"-12.50", "-12.50"},
        {"0.00001", "0.00001"},
        {"0.000001", "0.000001"},
        {"0E-5", "0.00000"},
        {"1.5E-6", "0.0000015"},
        {"1E+3", "1E+3"},
        {"12345E+2", "1.2345E+6"},
        {"0E+2", "0.0E+3"},
        {"-7E-10", "-700E-12"},
        {"NaN", "NaN"},
    };
    for (const auto& [text, eng] : texts) EXPECT_EQ(engineeringString(Decimal(text)), eng) << text;
}

// 20 times 0.1 is 2.0, the decimal places of the factors added up. The product is a bare Decimal,
// so it must be wrapped again to get a direction.
TEST(TypedDecimal, ArithmeticDropsTheClass) {
    DecimalLongShares q(Decimal(20));
    Decimal product = q.value() * Decimal("0.1");
    EXPECT_EQ(product.toString(), "2.0");
    EXPECT_EQ(DecimalLongShares(product).nice(), "2.0");
}

TEST(BecomeDecimal, ConvertsThroughText) {
    EXPECT_EQ(becomeDecimal(0.1).value().toString(), "0.1");
    EXPECT_EQ(becomeDecimal(100.0).value().toString(), "100.0");
    EXPECT_EQ(becomeDecimal(7).value().toString(), "7");
    EXPECT_EQ(becomeDecimal(std::string_view("2.50")).value().toString(), "2.50");
    EXPECT_EQ(becomeDecimal(std::string_view("2.50")).kind(), DecimalKind::Plain);
    EXPECT_FALSE(becomeDecimal(std::optional<PriceValue>()).has_value());
    TypedDecimal pct = becomeDecimal(DecimalPercent(Decimal(5)));
    EXPECT_EQ(pct.kind(), DecimalKind::DecimalPercent);
    EXPECT_THROW(becomeDecimal(std::string_view("abc")), kx::util::DecimalError);
    EXPECT_THROW(DecimalLongShares(std::string_view("(+ 1 2)")), kx::util::DecimalError);
    EXPECT_EQ(D100().toString(), "100");
}

}  // namespace
