/*
 * Pins how PriceOrQuantity turns text or a number into a magnitude, a quantity or money kind, and
 * a long or short side. Text carries its own meaning: a dollar sign makes it money, a minus makes
 * it short, and separators are dropped. A bare number says nothing of its kind, so the caller must
 * set exactly one flag. Two tables drive the accepted and the refused texts, and plain tests cover
 * caller flags, numeric input, equality and the printed form. The printing test depends on the
 * process-wide money locale, so it sets that locale up before the checks that need it.
 */
#include <gtest/gtest.h>

#include "app/helpers/money.hpp"
#include "app/helpers/poq.hpp"
#include "tests/app/helpers/locale.hpp"
#include "tests/case_names.hpp"

namespace kx::app {
namespace {

using util::Decimal;
using Kind = PriceOrQuantityError::Kind;

struct TextCase {
    const char* text;
    // Text expected to be kept after cleaning: minus signs and separators go, the dollar sign
    // stays, so "-$300" keeps "$300".
    const char* value;
    // Magnitude without sign; the literal's type selects the variant alternative, so 300LL and
    // 300.0 are different expectations.
    PriceOrQuantity::Qty qty;
    bool isQuantity;
    bool isMoney;
    bool isLong;
};

class AmountText : public ::testing::TestWithParam<TextCase> {};

TEST_P(AmountText, ReadsSideKindAndSize) {
    const auto& c = GetParam();
    PriceOrQuantity p(c.text);
    EXPECT_EQ(std::get<std::string>(p.value), c.value);
    EXPECT_EQ(p.qty, c.qty);
    // Variant equality already compares the alternative; checking the index separately makes a
    // failure say that the number type is wrong, not the amount.
    EXPECT_EQ(p.qty.index(), c.qty.index()) << "integer when whole, else double";
    EXPECT_EQ(p.is_quantity, c.isQuantity);
    EXPECT_EQ(p.is_money, c.isMoney);
    EXPECT_EQ(p.is_long, c.isLong);
    EXPECT_EQ(p.exchange, "SMART");
}

INSTANTIATE_TEST_SUITE_P(
    Texts, AmountText,
    ::testing::Values(TextCase{"300", "300", 300LL, true, false, true},
                      TextCase{"$300", "$300", 300LL, false, true, true},
                      TextCase{"-300", "300", 300LL, true, false, false},
                      TextCase{"$-300", "$300", 300LL, false, true, false},
                      TextCase{"-$300", "$300", 300LL, false, true, false},
                      TextCase{"1,000", "1000", 1000LL, true, false, true},
                      TextCase{"1_000", "1000", 1000LL, true, false, true},
                      TextCase{"$1_000.50", "$1000.50", 1000.5, false, true, true},
                      TextCase{"$1,234.5", "$1234.5", 1234.5, false, true, true},
                      TextCase{"2.5", "2.5", 2.5, true, false, true},
                      TextCase{"1e3", "1e3", 1000LL, true, false, true},
                      TextCase{"300.0", "300.0", 300LL, true, false, true},
                      TextCase{"--5", "5", 5LL, true, false, false}),
    test::NamedBy<&TextCase::text>());

TEST(AmountText, FlagsGivenByTheCallerStay) {
    // The flag from the caller and the one read from the dollar sign add up, so text may end with
    // both set, which numeric input refuses.
    PriceOrQuantity both("$300", /*is_quantity=*/true);
    EXPECT_TRUE(both.is_quantity);
    EXPECT_TRUE(both.is_money);
    // The text has no minus, yet the side stays short because the caller passed false.
    PriceOrQuantity shortSide("300", false, false, /*is_long=*/false, "NYSE");
    EXPECT_FALSE(shortSide.is_long);
    EXPECT_EQ(shortSide.exchange, "NYSE");
}

struct BadCase {
    const char* text;
    Kind kind;
};

class BadAmountText : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadAmountText, Fails) {
    try {
        PriceOrQuantity p(GetParam().text);
        // Reached only when the constructor did not throw; an exception of another type escapes
        // the handler and fails the test too.
        FAIL() << "accepted " << GetParam().text;
    } catch (const PriceOrQuantityError& e) {
        EXPECT_EQ(e.kind, GetParam().kind) << GetParam().text << ": " << e.what();
    }
}

// Empty means nothing is left once signs and separators are gone, as with "_,". A lone "$" still
// leaves a mark, so it counts as not a number. Hex is refused as a number, while "inf" and "nan"
// are recognised and refused for not being finite.
INSTANTIATE_TEST_SUITE_P(
    Texts, BadAmountText,
    ::testing::Values(BadCase{"", Kind::Empty}, BadCase{"-", Kind::Empty},
                      BadCase{"_,", Kind::Empty}, BadCase{"$", Kind::NotANumber},
                      BadCase{"abc", Kind::NotANumber}, BadCase{"$abc", Kind::NotANumber},
                      BadCase{"5-3", Kind::NotANumber}, BadCase{"0x10", Kind::NotANumber},
                      BadCase{"inf", Kind::NotFinite}, BadCase{"$nan", Kind::NotFinite}),
    test::NamedBy<&BadCase::text>());

TEST(AmountNumber, NeedsExactlyOneFlag) {
    PriceOrQuantity units(300, /*is_quantity=*/true);
    EXPECT_EQ(units.qty, PriceOrQuantity::Qty(300LL));
    EXPECT_TRUE(units.is_long);

    // A negative number sets the short side and stores 2.5 as the size, but value keeps -2.5,
    // unlike text, whose stored value loses the minus.
    PriceOrQuantity money(-2.5, false, /*is_money=*/true);
    EXPECT_EQ(money.qty, PriceOrQuantity::Qty(2.5));
    EXPECT_FALSE(money.is_long);
    EXPECT_EQ(std::get<double>(money.value), -2.5);

    // A whole Decimal collapses to an integer, while a fractional one stays a Decimal and keeps
    // its scale, so "1.50" does not become "1.5".
    PriceOrQuantity whole(Decimal("3.00"), true);
    EXPECT_EQ(std::get<long long>(whole.qty), 3);
    PriceOrQuantity frac(Decimal("1.50"), false, true);
    EXPECT_EQ(std::get<Decimal>(frac.qty).toString(), "1.50");

    PriceOrQuantity wholeDouble(300.0, true);
    // Index 0 is the integer alternative, so 300.0 is stored as 300.
    EXPECT_EQ(wholeDouble.qty.index(), 0u);

    for (auto [q, m] : {std::pair{true, true}, std::pair{false, false}}) {
        try {
            PriceOrQuantity bad(300, q, m);
            FAIL();
        } catch (const PriceOrQuantityError& e) {
            EXPECT_EQ(e.kind, Kind::Flags);
            // Searching backwards from position 0 can match only at the start, so this checks the
            // prefix and leaves the rest of the message free.
            EXPECT_EQ(std::string(e.what()).rfind("If you provided a direct quantity, you must "
                                                  "enable only one of quantity or money, but got: ",
                                                  0),
                      0u);
        }
    }
}

TEST(AmountNumber, EqualWhenAllFieldsAreEqual) {
    EXPECT_EQ(PriceOrQuantity("300"), PriceOrQuantity("300"));
    // Both hold the text "300" and the size 300; only the side differs.
    EXPECT_NE(PriceOrQuantity("300"), PriceOrQuantity("-300"));
    EXPECT_NE(PriceOrQuantity("300"), PriceOrQuantity("300", false, false, true, "NYSE"));
}

TEST(AmountText, TextForm) {
    EXPECT_EQ(PriceOrQuantity("1,000").text(), "1,000.00");
    EXPECT_EQ(PriceOrQuantity("2.5").text(), "2.50");
    {
        testing::MoneyLocale c("C");
        // A locale without money conventions must not stop an order at its log line.
        EXPECT_EQ(PriceOrQuantity("$300").text(), "$300.00");
    }
    // Must come before the locale is set, since it exports the LOCPATH that setlocale searches.
    // Skipping returns here, after the checks above have already run.
    if (!testing::ensureLocale("en_US")) GTEST_SKIP() << "no en_US locale sources";
    testing::MoneyLocale us("en_US.UTF-8");
    ASSERT_TRUE(us.ok());
    EXPECT_EQ(PriceOrQuantity("$1_000.50").text(), "$1,000.50");
    // The printed form has no sign, so a reader of the text alone cannot tell a short amount from
    // a long one.
    EXPECT_EQ(PriceOrQuantity("-$300").text(), "$300.00");
}

}  // namespace
}  // namespace kx::app
