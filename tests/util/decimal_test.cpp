/*
 * Pins down the decimal type, mostly through tables of operand texts and expected result texts.
 * Comparing text checks sign, digits and exponent together, so 2.5 and 2.50 count as different
 * results although they are numerically equal. D() parses an operand without rounding it, and
 * apply() picks the operation from a character. Arithmetic then rounds to the current context, by
 * default 10 digits half-even, which a DecimalContextGuard replaces until the end of its scope.
 * Invalid and overflowing operations throw DecimalError, while results too small for the context
 * round towards zero's side or to the smallest step.
 */
#include "util/decimal.hpp"

#include <functional>
#include <tuple>
#include <unordered_set>

#include <gtest/gtest.h>

namespace kx::util {
namespace {

// Reads the literal exactly, however many digits it has; rounding happens only in the operation
// applied to it.
Decimal D(const char* s) {
    return Decimal(std::string_view(s));
}

struct TextCase {
    const char* in;
    const char* out;
};

TEST(Decimal, TextRoundTripsInScientificForm) {
    // Plain notation is used when the exponent is not positive and the leading digit stands no
    // lower than the sixth decimal place. So 0.000001 stays as it is, while 0.0000001 becomes
    // 1E-7. Trailing zeros are part of the value's form and survive. For 0.00E+3 the exponent is
    // -2 + 3 = 1, which gives 0E+1. The sign of a zero is kept, that of a NaN is dropped.
    const TextCase cases[] = {
        {"1E+3", "1E+3"},
        {"1.2E+3", "1.2E+3"},
        {"123.4560000", "123.4560000"},
        {"NaN", "NaN"},
        {"-0", "-0"},
        {"0E-7", "0E-7"},
        {"1.23E-7", "1.23E-7"},
        {"0.000001", "0.000001"},
        {"0.0000001", "1E-7"},
        {"1e3", "1E+3"},
        {"-.5", "-0.5"},
        {"5.", "5"},
        {"1000", "1000"},
        {"12E-2", "0.12"},
        {"0.00E+3", "0E+1"},
        {" 7 ", "7"},
        {"-NaN", "NaN"},
        {"1.5e+0", "1.5"},
        {"2.50", "2.50"},
        {"+0.010", "0.010"},
        {"nan", "NaN"},
        {"123456789012345678901234567890.5", "123456789012345678901234567890.5"},
    };
    for (const auto& c : cases) EXPECT_EQ(D(c.in).toString(), c.out) << c.in;
}

TEST(Decimal, RejectsTextThatIsNotANumber) {
    // There are no infinities in this type, so their names are refused like any other word. Blanks
    // are accepted around a number but not inside it.
    for (const char* bad : {"", " ", "abc", "1.2.3", "1e", "1e+", "--1", "1 2", ".", "e5", "0x10",
                            "Infinity", "-inf"}) {
        EXPECT_THROW(Decimal(std::string_view(bad)), DecimalError) << bad;
        // The 7 is there to show that a failed tryParse leaves its output untouched.
        Decimal out(7);
        EXPECT_FALSE(Decimal::tryParse(bad, out)) << bad;
        EXPECT_EQ(out.toString(), "7");
    }
    Decimal out;
    EXPECT_TRUE(Decimal::tryParse("-4.20", out));
    EXPECT_EQ(out.toString(), "-4.20");
}

TEST(Decimal, ConstructsExactlyFromIntegersAndDoubles) {
    EXPECT_EQ(Decimal(-42).toString(), "-42");
    // The magnitude of this value is one more than the largest long long, so it cannot be obtained
    // by negating within that type.
    EXPECT_EQ(Decimal(std::numeric_limits<long long>::min()).toString(), "-9223372036854775808");
    EXPECT_EQ(Decimal(18446744073709551615ull).toString(), "18446744073709551615");
    // The parts are coefficient, exponent and negative flag: 125 times 10^-2, negated, is -1.25.
    EXPECT_EQ(Decimal(Decimal::Coefficient(125), -2, true).toString(), "-1.25");
    // The exact binary value of the double is expected, with all its digits and no rounding to the
    // context; fromShortest is the one that gives 1.1.
    EXPECT_EQ(Decimal::fromDouble(1.1).toString(),
              "1.100000000000000088817841970012523233890533447265625");
    EXPECT_EQ(Decimal::fromDouble(0.5).toString(), "0.5");
    EXPECT_EQ(Decimal::fromDouble(100.0).toString(), "100");
    EXPECT_EQ(Decimal::fromDouble(-0.0).toString(), "-0");
    EXPECT_EQ(Decimal::fromDouble(1e300).adjusted(), 300);
    EXPECT_TRUE(Decimal::fromDouble(std::nan("")).isNaN());
    // An infinite double has no decimal counterpart and turns into NaN instead of throwing.
    EXPECT_TRUE(Decimal::fromDouble(HUGE_VAL).isNaN());
}

TEST(Decimal, FromShortestUsesTheFloatsReprText) {
    // The shortest text that reads back as the same double sets both digits and exponent. That is
    // why 2.0 keeps its ".0", and why 123456789012345680.0, whose shortest form has 17 digits,
    // gets exponent 1 and prints in scientific form.
    const std::pair<double, const char*> cases[] = {
        {0.1, "0.1"},
        {4500.13, "4500.13"},
        {2.0, "2.0"},
        {120.0, "120.0"},
        {1e16, "1E+16"},
        {1.5e-5, "0.000015"},
        {0.0001, "0.0001"},
        {0.0, "0.0"},
        {-2.5, "-2.5"},
        {0.3333333333333333, "0.3333333333333333"},
        {123456789012345680.0, "1.2345678901234568E+17"},
    };
    for (const auto& [v, s] : cases) EXPECT_EQ(Decimal::fromShortest(v).toString(), s) << v;
    EXPECT_TRUE(Decimal::fromShortest(std::nan("")).isNaN());
}

// One row of an operation table: op is the character that apply() understands, and out is the
// exact text expected.
struct OpCase {
    const char* a;
    char op;
    const char* b;
    const char* out;
};

Decimal apply(const Decimal& a, char op, const Decimal& b) {
    switch (op) {
        case '+':
            return a + b;
        case '-':
            return a - b;
        case '*':
            return a * b;
        case '/':
            return a / b;
        case 'i':
            // The quotient is cut towards zero: -7 by 2 gives -3, which leaves the remainder -1
            // with the sign of the dividend.
            return a.divideInteger(b);
        case '%':
            return a.remainder(b);
        case 'n':
            // The quotient is rounded to the nearest integer, ties to even, so the remainder can
            // have either sign. For 4500.125 by 0.25 the quotient 18000.5 goes to 18000 and leaves
            // 0.125; for 4500.375 it is 18001.5, goes to 18002 and leaves -0.125.
            return a.remainderNear(b);
        case 'q':
            // Only the exponent of b matters, not its digits: 5 with 0.001 becomes 5.000, and
            // 123.456 with 1E+1 becomes 1.2E+2.
            return a.quantize(b);
        case '^':
            return a.pow(b);
    }
    // A mistyped operation character in a table ends the test with an exception, so the row cannot
    // pass unnoticed.
    throw std::logic_error("bad op");
}

// Results at the default context: 10 digits, half-even.
TEST(Decimal, ArithmeticKeepsIdealExponentsAndRoundsToTenDigits) {
    // Exact results aim for an ideal exponent: the smaller one for sums, the sum for products, the
    // difference for quotients. So 1.00 / 2 gives 0.50, and 5 / 0.5 gives 1E+1 because 0 - (-1) =
    // 1. A quotient that needs more places takes them, as 1 / 4 = 0.25. Inexact results fill all
    // ten digits. Fractional powers do so even when exact, as 4 ^ 0.5 = 2.000000000 shows.
    const OpCase cases[] = {
        {"200", '*', "1.25", "250.00"},
        {"1.30", '+', "1.20", "2.50"},
        {"1", '/', "4", "0.25"},
        {"10", '/', "4", "2.5"},
        {"1", '/', "3", "0.3333333333"},
        {"2", '/', "3", "0.6666666667"},
        {"5", '/', "0.5", "1E+1"},
        {"1.00", '/', "2", "0.50"},
        {"0", '/', "5", "0"},
        {"0.00", '/', "0.1", "0.0"},
        {"1000", '/', "10", "100"},
        {"1E+3", '/', "10", "1E+2"},
        {"12", '/', "0.12", "1E+2"},
        {"1.23456789012", '+', "0", "1.234567890"},
        {"12345678901", '+', "1", "1.234567890E+10"},
        {"1E+20", '+', "1E-20", "1.000000000E+20"},
        {"1E-20", '+', "0E+5", "1E-20"},
        {"0E-3", '+', "0E-5", "0.00000"},
        {"1", '-', "1", "0"},
        {"-0", '+', "-0", "-0"},
        {"0.1", '+', "0.2", "0.3"},
        {"9999999999", '+', "1", "1.000000000E+10"},
        {"0.0000001", '*', "1", "1E-7"},
        {"1.5", '-', "1.50", "0.00"},
        {"-1.5", '+', "0.25", "-1.25"},
        {"99999999999999999999", '*', "99999999999999999999", "1.000000000E+40"},
        {"0.5", '*', "-0", "-0.0"},
        {"1234567890.5", '+', "0", "1234567890"},  // tie to even
        {"1234567891.5", '+', "0", "1234567892"},
        {"7", 'i', "2", "3"},
        {"-7", 'i', "2", "-3"},
        {"7.5", '%', "2", "1.5"},
        {"-7", '%', "2", "-1"},
        {"1E+3", '%', "7", "6"},
        {"0.001", '%', "7", "0.001"},
        {"10", 'n', "3", "1"},
        {"10", 'n', "6", "-2"},
        {"-10", 'n', "6", "2"},
        {"3.6", 'n', "1.3", "-0.3"},
        // The remainders that tick rounding is built on.
        {"4500.13", 'n', "0.25", "-0.12"},
        {"4500.125", 'n', "0.25", "0.125"},
        {"4500.375", 'n', "0.25", "-0.125"},
        {"-1.13", 'n', "0.25", "0.12"},
        {"1.225", 'n', "0.05", "0.025"},
        {"1.275", 'n', "0.05", "-0.025"},
        {"4500.5", 'n', "0.25", "0.00"},
        {"2.5", 'q', "1", "2"},
        {"3.5", 'q', "1", "4"},
        {"1.005", 'q', "0.01", "1.00"},
        {"1.015", 'q', "0.01", "1.02"},
        {"0.0004", 'q', "0.01", "0.00"},
        {"-0.004", 'q', "0.01", "-0.00"},
        {"5", 'q', "0.001", "5.000"},
        {"1E+2", 'q', "1", "100"},
        {"123.456", 'q', "1E+1", "1.2E+2"},
        {"1.0001", '^', "365", "1.037172411"},
        {"2", '^', "0.5", "1.414213562"},
        {"4", '^', "0.5", "2.000000000"},
        {"1.5", '^', "2", "2.25"},
        {"2.0", '^', "2", "4.00"},
        {"2", '^', "-2", "0.25"},
        {"0.5", '^', "-2", "4"},
        {"10", '^', "-2", "0.01"},
        {"0.1", '^', "-1", "1E+1"},
        {"-2", '^', "3", "-8"},
        {"2.5", '^', "0", "1"},
        {"0", '^', "3", "0"},
        {"1.0001", '^', "365.5", "1.037224269"},
        {"10", '^', "0.5", "3.162277660"},
        {"0.5", '^', "0.5", "0.7071067812"},
        {"123.456", '^', "2.5", "169348.1685"},
        {"2", '^', "100", "1.267650600E+30"},
        {"1.1", '^', "-0.5", "0.9534625892"},
        {"44E8", '^', "-5", "6.063684795E-49"},           // exactly 6.06368479549956...E-49
        {"259027511889E2", '^', "7", "7.823863366E+93"},  // exactly 7.82386336550050...E+93
        {"1000", '^', "5000", "1.000000000E+15000"},
        {"10E-12", '^', "-9E+4", "1E+990000"},
        {"NaN", '+', "1", "NaN"},
        {"1", '*', "NaN", "NaN"},
        {"NaN", '/', "0", "NaN"},
        {"NaN", 'q', "0.01", "NaN"},
        {"2", '^', "NaN", "NaN"},
    };
    // Text comparison also covers the NaN rows, which could not be compared by value since NaN is
    // not equal to itself.
    for (const auto& c : cases)
        EXPECT_EQ(apply(D(c.a), c.op, D(c.b)).toString(), c.out)
            << c.a << " " << c.op << " " << c.b;
}

// Operands and results on both sides of 2^64 and 10^19, where the 64-bit
// and 128-bit paths hand over to the wide ones, at 34 digits.
TEST(Decimal, ResultsAtTheSixtyFourBitBoundaries) {
    // With 34 digits the 20-digit sums and differences stay exact, so a lost carry would show
    // instead of being rounded away.
    DecimalContextGuard guard({34, Rounding::HalfEven});
    // 18446744073709551615 is 2^64 - 1 and 4294967296 is 2^32, so adding 1 to the first or
    // squaring the second just leaves 64 bits. In the remainder row by 10 the quotient ends in
    // 1.5, a tie that goes to the even 2 and leaves -5.
    const OpCase cases[] = {
        {"18446744073709551615", '+', "1", "18446744073709551616"},
        {"18446744073709551615", '+', "18446744073709551615", "36893488147419103230"},
        {"9999999999999999999", '+', "1", "10000000000000000000"},
        {"-18446744073709551615", '+', "18446744073709551616", "1"},
        {"1844674407370955161.5", '+', "0.5", "1844674407370955162.0"},
        {"18446744073709551615", '-', "18446744073709551615", "0"},
        {"4294967296", '*', "4294967296", "18446744073709551616"},
        {"18446744073709551615", '*', "18446744073709551615",
         "3.402823669209384634264811192843491E+38"},
        {"18446744073709551616", '/', "2", "9223372036854775808"},
        {"36893488147419103230", '/', "2", "18446744073709551615"},
        {"1.0000000000000000000", '/', "1", "1.0000000000000000000"},
        {"10000000000000000000", '/', "1", "10000000000000000000"},
        {"1E+19", '/', "1", "1E+19"},
        {"1", '/', "8", "0.125"},
        {"1", '/', "3", "0.3333333333333333333333333333333333"},
        {"18446744073709551615", 'n', "10", "-5"},
        {"18446744073709551616", 'n', "10", "-4"},
        {"18446744073709551615.5", 'q', "1", "18446744073709551616"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(apply(D(c.a), c.op, D(c.b)).toString(), c.out)
            << c.a << " " << c.op << " " << c.b;

    // The order is -1, 0 or 1 for a below, equal to or above b.
    struct CompareCase {
        const char* a;
        const char* b;
        int order;
    };
    // Equal values appear with different exponents, so one side has to be scaled first, possibly
    // past 64 bits. In the fifth row 1844674407370955161E-19 becomes 18446744073709551610E-20,
    // which is 5 units below the other operand.
    const CompareCase compares[] = {
        {"18446744073709551615", "1.8446744073709551615E+19", 0},
        {"18446744073709551615", "18446744073709551616", -1},
        {"9999999999999999999", "1E+19", -1},
        {"1E+19", "10000000000000000000.0", 0},
        {"0.18446744073709551615", "1844674407370955161E-19", 1},
        {"-12345678901234567890", "-1.234567890123456789E+19", 0},
        {"-18446744073709551615", "-18446744073709551614", -1},
    };
    for (const auto& c : compares) {
        const auto order = D(c.a) <=> D(c.b);
        EXPECT_EQ(order < 0 ? -1 : (order > 0 ? 1 : 0), c.order) << c.a << " vs " << c.b;
        // Swapping the operands must exactly reverse the answer, which tests the scaling on the
        // other side too.
        const auto back = D(c.b) <=> D(c.a);
        EXPECT_EQ(back < 0 ? -1 : (back > 0 ? 1 : 0), -c.order) << c.b << " vs " << c.a;
    }

    // 18446744073709551616E-25 has its leading digit at 19 - 25 = -6, the last position still
    // written plainly. The last row lies beyond the context's largest exponent and is still read,
    // since the limits apply to operations and not to parsing.
    const TextCase texts[] = {
        {"-0.000001", "-0.000001"},
        {"-5E-7", "-5E-7"},
        {"-0E+3", "-0E+3"},
        {"18446744073709551616E-25", "0.0000018446744073709551616"},
        {"18446744073709551615E+5", "1.8446744073709551615E+24"},
        {"-18446744073709551615E-10", "-1844674407.3709551615"},
        {"123E+999999", "1.23E+1000001"},
    };
    for (const auto& c : texts) EXPECT_EQ(D(c.in).toString(), c.out) << c.in;
}

// A 20-digit value rounded to every precision that drops 1 to 19 of its digits.
TEST(Decimal, RoundsTwentyDigitValuesAtEveryPrecision) {
    // Entry prec - 1 is the result at prec digits. At 14 digits the kept part ends in 09 and
    // rounds up to 10, and that final zero must stay in the text.
    const char* const rounded[] = {
        "2E+19",
        "1.8E+19",
        "1.84E+19",
        "1.845E+19",
        "1.8447E+19",
        "1.84467E+19",
        "1.844674E+19",
        "1.8446744E+19",
        "1.84467441E+19",
        "1.844674407E+19",
        "1.8446744074E+19",
        "1.84467440737E+19",
        "1.844674407371E+19",
        "1.8446744073710E+19",
        "1.84467440737096E+19",
        "1.844674407370955E+19",
        "1.8446744073709552E+19",
        "1.84467440737095516E+19",
        "1.844674407370955162E+19",
    };
    for (int prec = 1; prec <= 19; ++prec) {
        DecimalContextGuard guard({prec, Rounding::HalfEven});
        // Unary plus changes nothing but applies the context, which makes it the plainest way to
        // test rounding alone.
        EXPECT_EQ(D("18446744073709551615").plus().toString(), rounded[prec - 1]) << prec;
        // All nines carry into a new digit: 1.00...0E+19 with prec digits.
        const std::string carried =
            prec == 1 ? "1E+19" : "1." + std::string(prec - 1, '0') + "E+19";
        // The value lies just below 1E+19. At 3 digits it becomes 1.00E+19: the carry adds a digit
        // in front, and one zero must go so that the precision still holds.
        EXPECT_EQ(D("9999999999999999999.5").plus().toString(), carried) << prec;
    }
}

// The standard context's exponent limits: overflow raises, underflow gives zero,
// and no operand, however large its exponent, makes an operation slow (these
// would run for minutes without the limits).
TEST(Decimal, ExponentLimitsOverflowAndUnderflow) {
    // The limit applies to the leading digit's exponent: 1E+999999 times 10 would need 1000000.
    // Two lines below, 90E+999998 is 9.0E+999999 and just fits.
    EXPECT_THROW(D("1E+999999") * D("10"), DecimalError);
    EXPECT_THROW(D("9E+999999") + D("9E+999999"), DecimalError);
    EXPECT_EQ((D("9E+999998") * D("10")).toString(), "9.0E+999999");
    EXPECT_TRUE((D("1E-999999") / D("1E+20")).isZero());
    EXPECT_TRUE((D("0.013").pow(D("5E+14"))).isZero());
    EXPECT_TRUE((D("12346.68").pow(D("-8E+21030"))).isZero());
    EXPECT_THROW(D("1.01").pow(D("1E+40000")), DecimalError);
    EXPECT_THROW(D("2").pow(D("1E+30")), DecimalError);
    // A base of one is exact at any exponent, so even this huge power must not be treated as an
    // overflow.
    EXPECT_EQ(D("1").pow(D("1E+40000")).toString(), "1");
    EXPECT_EQ(D("-1").pow(D("3")).toString(), "-1");
    // The 1 lies far below the tenth digit and is lost, but the sum is inexact and is therefore
    // padded to full precision.
    EXPECT_EQ((D("1") + D("1E+40000")).toString(), "1.000000000E+40000");
    EXPECT_EQ(D("10E-12").pow(D("-9E+4")).toString(), "1E+990000");
}

// Fractional powers at other precisions and roundings: bases below one, large
// and small exponents, negative powers, and results that are exact (a tie
// at three digits, a square root that ends) rounded as exact values.
TEST(Decimal, FractionalPowersRoundCorrectlyAtEveryPrecision) {
    struct PowCase {
        const char* x;
        const char* y;
        int precision;
        Rounding rounding;
        const char* out;
    };
    // Some rows have exact results, where directed rounding must add nothing: 1.21 ^ 0.5 is 1.1,
    // so rounding up at 5 digits gives 1.1000 and not 1.1001. 2.25 ^ 1.5 is exactly 3.375, a true
    // tie, which half-even takes to 3.38 and half-down to 3.37. The negative base is allowed
    // because its exponent is an integer, and an odd one keeps the sign.
    const PowCase cases[] = {
        {"1.0001", "365.5", 10, Rounding::HalfEven, "1.037224269"},
        {"0.97", "-12.25", 10, Rounding::HalfEven, "1.452266285"},
        {"7.5E-8", "0.37", 10, Rounding::Down, "0.002310854850"},
        {"123456789", "0.3333", 16, Rounding::HalfEven, "497.6247150318008"},
        {"2", "0.5", 50, Rounding::HalfEven, "1.4142135623730950488016887242096980785696718753769"},
        {"0.5", "1.5", 28, Rounding::Up, "0.3535533905932737622004221811"},
        {"3.14159", "-2.71828", 20, Rounding::Floor, "0.044525462694341076217"},
        {"1.000001", "987654.5", 12, Rounding::Ceiling, "2.68492825296"},
        {"9.99", "99.99", 10, Rounding::HalfUp, "8.842054098E+99"},
        {"4.2E+25", "1.1", 10, Rounding::HalfDown, "1.533113188E+28"},
        {"0.001", "0.001", 10, Rounding::HalfEven, "0.9931160484"},
        {"5", "-0.0001", 30, Rounding::Down, "0.999839069159513769225451862461"},
        {"-31E1", "21271", 28, Rounding::HalfDown, "-5.683155626048557874204810818E+52993"},
        {"1.5", "1000.5", 5, Rounding::HalfEven, "1.5111E+176"},
        {"250", "0.5", 1, Rounding::HalfEven, "2E+1"},
        {"1.44", "-0.5", 10, Rounding::HalfEven, "0.8333333333"},
        {"2.25", "1.5", 3, Rounding::HalfEven, "3.38"},  // exactly 3.375
        {"2.25", "1.5", 3, Rounding::HalfDown, "3.37"},
        {"1.21", "0.5", 5, Rounding::Up, "1.1000"},
    };
    for (const auto& c : cases) {
        // A new guard for each row, as precision and rounding differ; it must exist before pow is
        // called.
        DecimalContextGuard guard({c.precision, c.rounding});
        EXPECT_EQ(D(c.x).pow(D(c.y)).toString(), c.out)
            << c.x << " ** " << c.y << " at " << c.precision;
    }
}

// Results at the exponent limits, as the standard's context (10 digits,
// half-even, Emax 999999, Emin -999999) gives them: a zero's exponent is kept
// within the limits, a result below Emin is rounded once, straight to Etiny.
TEST(Decimal, ResultsAtTheExponentLimitsAreRoundedOnce) {
    struct Case {
        Decimal got;
        const char* want;
    };
    // The operations run while this table is built, so they use the default context. The lowest
    // exponent a digit can have, Etiny, is -999999 - 9 = -1000008. Results below Emin therefore
    // lose precision: 1E-999999 / 3 keeps nine digits, not ten. 5.000000001E-1000009 is just over
    // half a step at Etiny and rounds to one step, while 1E-1000010 is far under half and gives
    // zero.
    const Case cases[] = {
        {D("0E+999997") * D("8.1000E+13"), "0E+999999"},
        {D("0E-999999") * D("1E-20"), "0E-1000008"},
        {D("0E+999999") / D("1E-10"), "0E+999999"},
        {D("0E+999999") + D("0E+1000005"), "0E+999999"},
        {D("0E-1000010").plus(), "0E-1000008"},
        {D("4.05150E-999987") / D("7.5257134E+12"), "5.38354277E-1000000"},
        {D("9.842414729E-1000001") * D("5.498721283"), "5.41206953E-1000000"},
        {D("1E-999999") / D("3"), "3.33333333E-1000000"},
        {D("1E-1000010").plus(), "0E-1000008"},
        {D("5.000000001E-1000009").plus(), "1E-1000008"},
        {D("9.9999999999E-1000000").plus(), "1.000000000E-999999"},
        {D("0").quantize(D("1E+999999")), "0E+999999"},
        {D("5.1E+5").quantize(D("1E+999999")), "0E+999999"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got.toString(), c.want);
    {
        DecimalContextGuard up({10, Rounding::Up});
        // Rounding up lifts any nonzero value to at least one step, where half-even gave zero for
        // the same operand in the table.
        EXPECT_EQ(D("1E-1000010").plus().toString(), "1E-1000008");  // a digit is left at Etiny
    }
    // Target exponents outside the limits, or a value beyond Emax, are invalid.
    const std::pair<const char*, const char*> badQuantize[] = {{"5.1E+5", "1E+1000000"},
                                                               {"0", "1E+1000000"},
                                                               {"1", "1E-1000009"},
                                                               {"1E+1000000", "1E+999999"}};
    // 1E+1000000 is one above Emax and 1E-1000009 one below Etiny; zero gets no exemption from the
    // limits on the target exponent.
    for (const auto& [x, exp] : badQuantize)
        EXPECT_THROW(D(x).quantize(D(exp)), DecimalError) << x << " " << exp;
}

// 1 and -1 to any integer power are exact, and the sign of a negative base
// follows the parity of an integer power of any size.
TEST(Decimal, PowersOfOneAndMinusOneAreExact) {
    // An exact power multiplies the exponent, so 1.0 cubed is 1.000, until ten digits are reached
    // and further zeros are dropped. The integer powers lie around 2^31 and above 2^63, where a
    // narrow integer type would lose the parity. 30E-1 counts as the odd integer 3. The base that
    // differs from -1 by 1E-30 moves the result by only about 1.2E-11, which is too little to show
    // in ten digits.
    const std::tuple<const char*, const char*, const char*> rows[] = {
        {"1", "2147483648", "1"},
        {"1", "2.5E+10", "1"},
        {"1.000", "-64039284052", "1"},
        {"-1", "2147483649", "-1"},
        {"-1", "2147483648", "1"},
        {"-1", "12345678901234567891", "-1"},
        {"-1.0", "12345678901234567891", "-1.000000000"},
        {"1.0", "3", "1.000"},
        {"1.0000", "2", "1.00000000"},
        {"-1.00", "2147483649", "-1.000000000"},
        {"1", "1E+999999", "1"},
        {"-1", "30E-1", "-1"},
        {"-1.000", "-3", "-1"},
        {"1.000", "2.5E+10", "1.000000000"},
        {"-1", "-2147483649", "-1"},
        {"-1.000000000000000000000000000001", "12345678901234567891", "-1.000000000"},
        {"-0", "12345678901234567891", "-0"},
    };
    for (const auto& [x, y, want] : rows)
        EXPECT_EQ(D(x).pow(D(y)).toString(), want) << x << " ** " << y;
}

// Powers whose exponent is far from one in either direction answer at once:
// a tiny y gives one on the side of y ln x, and a base near one takes its
// logarithm from its distance to one.
TEST(Decimal, PowersOfAnySizeAnswerAtOnce) {
    // In the last two rows the base is 1 plus or minus 1E-22 and the power cancels that distance,
    // so the result is e. A logarithm taken from a base rounded to ten digits would be zero and
    // give 1.
    const std::pair<std::pair<const char*, const char*>, const char*> cases[] = {
        {{"2.502", "1E-20000000"}, "1.000000000"},
        {{"2.502", "-1E-20000000"}, "1.000000000"},
        {{"0.5", "1E-200000000"}, "1.000000000"},
        {{"1.0", "1E-20000000"}, "1.000000000"},
        {{"1.0000000000000000000001", "1E+22"}, "2.718281828"},
        {{"0.9999999999999999999999", "-1E+22"}, "2.718281828"},
    };
    for (const auto& [xy, want] : cases)
        EXPECT_EQ(D(xy.first).pow(D(xy.second)).toString(), want)
            << xy.first << " ** " << xy.second;
    // Here the result would be about e^(1E+8), far above the largest exponent; the mirrored base
    // below one underflows to zero instead.
    EXPECT_THROW(D("1.0000000000000000000001").pow(D("1E+30")), DecimalError);
    EXPECT_TRUE(D("0.9999999999999999999999").pow(D("1E+30")).isZero());
    // Directed rounding sees which side of one the result lies on.
    DecimalContextGuard down({10, Rounding::Down});
    // The true result is a hair below one, so cutting it off must give the largest ten-digit
    // number under one. With the positive power it is a hair above and is cut to one.
    EXPECT_EQ(D("2.502").pow(D("-1E-20000000")).toString(), "0.9999999999");
    EXPECT_EQ(D("2.502").pow(D("1E-20000000")).toString(), "1.000000000");
}

// A number text has at most DECIMAL_MAX_DIGITS significant digits: longer
// ones are refused at once, with an error that does not repeat them.
TEST(Decimal, RefusesTextsWithTooManyDigits) {
    const std::string longest(DECIMAL_MAX_DIGITS, '7');
    // For an integer the leading digit's exponent is the number of digits less one, which shows
    // that none were dropped.
    EXPECT_EQ(Decimal(longest).adjusted(), static_cast<int64_t>(DECIMAL_MAX_DIGITS) - 1);
    EXPECT_EQ(Decimal(std::string(5000, '0') + "1.5").toString(), "1.5");  // leading zeros
    // Each text is over the limit in a different way: by one digit, by one digit in a fraction
    // whose leading zero does not count, by far, and by far with a sign and an exponent.
    for (const std::string& text :
         {longest + "7", "0." + longest + "1", std::string(1'000'000, '9'),
          "-" + std::string(1'000'000, '1') + "E+5"}) {
        // A plain try block is used because the message is checked as well as the type of the
        // exception.
        try {
            Decimal d(text);
            ADD_FAILURE() << text.size() << " characters read";
        } catch (const DecimalError& e) {
            EXPECT_EQ(std::string(e.what()), "decimal number has more than " +
                                                 std::to_string(DECIMAL_MAX_DIGITS) + " digits");
        }
        Decimal out;
        EXPECT_FALSE(Decimal::tryParse(text, out));
    }
}

TEST(Decimal, InvalidOperationsThrow) {
    // Zero divided by zero throws like any other division by zero and does not quietly become NaN.
    const std::pair<const char*, const char*> divByZero[] = {{"1", "0"}, {"0", "0"}, {"-3", "0.0"}};
    for (const auto& [a, b] : divByZero) {
        EXPECT_THROW(D(a) / D(b), DecimalError);
        EXPECT_THROW(D(a).remainderNear(D(b)), DecimalError);
        EXPECT_THROW(D(a).remainder(D(b)), DecimalError);
        EXPECT_THROW(D(a).divideInteger(D(b)), DecimalError);
    }
    // Ten digits cannot hold 100000000.00 plus one more digit.
    EXPECT_THROW(D("100000000.5").quantize(D("0.01")), DecimalError);
    // At exponent 0 this value needs 11 digits, and quantize throws where other operations would
    // round.
    EXPECT_THROW(D("1E+10").quantize(D("1")), DecimalError);
    EXPECT_THROW(D("99999999.995").quantize(D("0.01")), DecimalError);  // rounds up to 11 digits
    // The integer quotient, 493827156048, has 12 digits and does not fit the precision of ten, so
    // the remainder is refused.
    EXPECT_THROW(D("123456789012").remainderNear(D("0.25")), DecimalError);
    // A negative base has no real fractional power, and zero to the power of zero or of a negative
    // number is undefined; these throw too.
    EXPECT_THROW(D("-2").pow(D("0.5")), DecimalError);
    EXPECT_THROW(D("0").pow(D("-1")), DecimalError);
    EXPECT_THROW(D("0").pow(D("0")), DecimalError);
    EXPECT_THROW(D("-4").sqrt(), DecimalError);
    EXPECT_THROW(Decimal::nan().toInt64(), DecimalError);
    // The largest int64_t is about 9.22E+18, so this value is out of range and must not wrap
    // around.
    EXPECT_THROW(D("1E+19").toInt64(), DecimalError);
}

TEST(Decimal, UnaryOperationsRoundToTheContext) {
    // Unary minus is an operation: it rounds to ten digits and turns 0 into 0, not -0. normalize
    // rounds first and then strips zeros, so 1234567890123 goes through 1.234567890E+12 to
    // 1.23456789E+12. An exact sqrt is not padded, unlike a power of 0.5: the root of 4 is 2.
    // rescale takes the target exponent and the rounding as arguments, and roundDigits the number
    // of digits to keep.
    const std::pair<Decimal, const char*> cases[] = {
        {-D("0"), "0"},
        {-D("1.23456789012"), "-1.234567890"},
        {D("-1.5").abs(), "1.5"},
        {D("1.200").normalize(), "1.2"},
        {D("100").normalize(), "1E+2"},
        {D("-0.00").normalize(), "-0"},
        {D("1234567890123").normalize(), "1.23456789E+12"},
        {D("2.5").toIntegralValue(), "2"},
        {D("-2.5").toIntegralValue(), "-2"},
        {D("2.5").toIntegralValue(Rounding::HalfUp), "3"},
        {D("1E+3").toIntegralValue(), "1E+3"},
        {D("12345678901.5").plus(), "1.234567890E+10"},
        {D("2").sqrt(), "1.414213562"},
        {D("4").sqrt(), "2"},
        {D("0.25").sqrt(), "0.5"},
        {D("100").sqrt(), "10"},
        {D("1E-7").sqrt(), "0.0003162277660"},
        {D("0.0").sqrt(), "0.0"},
        {D("1E+1").sqrt(), "3.162277660"},
        {D("1.2345").rescale(-2, Rounding::Down), "1.23"},
        {D("1.2").rescale(-4, Rounding::Down), "1.2000"},
        {D("0.004").rescale(-1, Rounding::Up), "0.1"},
        {D("123456789012").roundDigits(3, Rounding::HalfEven), "1.23E+11"},
    };
    for (const auto& [got, want] : cases) EXPECT_EQ(got.toString(), want);
}

TEST(Decimal, RoundingModesAtTheContextPrecision) {
    struct Case {
        Rounding r;
        const char* in;
        const char* out;
    };
    // At two digits, 2.25 is a tie and separates the three half modes, while 2.251 lies above the
    // tie and goes up even with half-down. The negative rows separate Floor from Down and Ceiling
    // from Up. 9.99 rounded up carries into 10.
    const Case cases[] = {
        {Rounding::HalfEven, "2.25", "2.2"},  {Rounding::HalfEven, "2.35", "2.4"},
        {Rounding::HalfUp, "2.25", "2.3"},    {Rounding::HalfDown, "2.25", "2.2"},
        {Rounding::HalfDown, "2.251", "2.3"}, {Rounding::Down, "-2.29", "-2.2"},
        {Rounding::Up, "-2.21", "-2.3"},      {Rounding::Floor, "-2.21", "-2.3"},
        {Rounding::Floor, "2.29", "2.2"},     {Rounding::Ceiling, "2.21", "2.3"},
        {Rounding::Ceiling, "-2.29", "-2.2"}, {Rounding::Up, "9.99", "10"},
    };
    for (const auto& c : cases) {
        DecimalContextGuard guard({2, c.r});
        EXPECT_EQ(D(c.in).plus().toString(), c.out) << c.in;
    }
    // Each guard in the loop has put the previous context back, so the defaults must be in force
    // again.
    EXPECT_EQ(decimalContext().precision, 10);
    EXPECT_EQ(decimalContext().rounding, Rounding::HalfEven);
    {
        DecimalContextGuard guard({28, Rounding::HalfEven});
        EXPECT_EQ((D("1") / D("3")).toString(), "0.3333333333333333333333333333");
        EXPECT_EQ(D("2").pow(D("0.5")).toString(), "1.414213562373095048801688724");
    }
}

TEST(Decimal, ComparesNumericallyAndNaNIsUnordered) {
    EXPECT_EQ(D("1.0"), D("1.00"));
    EXPECT_EQ(D("0"), D("-0.000"));
    EXPECT_LT(D("-1"), D("0.5"));
    EXPECT_LT(D("0.999"), D("1"));
    EXPECT_GT(D("1E+3"), D("999.9999"));
    EXPECT_LT(D("-1E+3"), D("-999"));
    EXPECT_LT(D("123.45"), D("123.46"));
    // NaN is unordered even against itself, so == is false; sameRepresentation looks at the stored
    // form instead and treats two NaNs as alike.
    Decimal n = Decimal::nan();
    EXPECT_FALSE(n == n);
    EXPECT_FALSE(n < D("1"));
    EXPECT_FALSE(n > D("1"));
    EXPECT_EQ(n <=> D("1"), std::partial_ordering::unordered);
    EXPECT_TRUE(n.sameRepresentation(Decimal::nan()));
    EXPECT_FALSE(D("1.0").sameRepresentation(D("1.00")));
    EXPECT_TRUE(D("1.0").sameRepresentation(D("1.0")));
    // Values that compare equal must hash alike, or unordered containers would hold both. The hash
    // therefore has to ignore trailing zeros and the sign of zero.
    EXPECT_EQ(D("1.0").hash(), D("1.000").hash());
    EXPECT_EQ(D("0").hash(), D("-0.0").hash());
    EXPECT_EQ(D("1.5").hash(), D("1.500000000000000000000000000000").hash());  // long coefficient
    EXPECT_NE(D("1.5").hash(), D("-1.5").hash());
    std::unordered_set<Decimal> set{D("2.50"), D("2.5"), D("3")};
    // 2.50 and 2.5 fall together as one key, which leaves two entries.
    EXPECT_EQ(set.size(), 2u);
}

TEST(Decimal, QueriesAndConversions) {
    EXPECT_TRUE(D("2.000").isInteger());
    EXPECT_FALSE(D("2.001").isInteger());
    EXPECT_TRUE(D("1E+3").isInteger());
    EXPECT_FALSE(D("0.5").isInteger());
    EXPECT_FALSE(Decimal::nan().isInteger());
    // sign() tells the numeric sign and gives 0 for a negative zero; only isNegative() still shows
    // the stored sign.
    EXPECT_EQ(D("-0").sign(), 0);
    EXPECT_TRUE(D("-0").isNegative());
    EXPECT_EQ(D("-3.1").sign(), -1);
    // adjusted() is the exponent of the leading digit: 123.45 is 1.2345E+2 and 0.00123 is 1.23E-3.
    EXPECT_EQ(D("123.45").adjusted(), 2);
    EXPECT_EQ(D("0.00123").adjusted(), -3);
    // Conversion to an integer cuts towards zero, where rounding down would give -8.
    EXPECT_EQ(D("-7.9").toInt64(), -7);
    EXPECT_EQ(D("1.2E+3").toInt64(), 1200);
    EXPECT_EQ(D("0.0001").toInt64(), 0);
    // Zeros with exponents far past what a power of ten can be built for.
    EXPECT_EQ(D("0E+999999999").toInt64(), 0);
    EXPECT_EQ(D("-0E+500000").toInt64(), 0);
    EXPECT_DOUBLE_EQ(D("0.1").toDouble(), 0.1);
    EXPECT_DOUBLE_EQ(D("-1.25E+300").toDouble(), -1.25e300);
    EXPECT_EQ(D("123456789012345678901234567890").toDouble(), 1.2345678901234568e29);
    EXPECT_TRUE(std::isnan(Decimal::nan().toDouble()));
    // Conversion to double does not throw outside the double range: too large becomes an infinity
    // with the same sign, too small becomes zero.
    EXPECT_EQ(D("-1E+400").toDouble(), -HUGE_VAL);
    EXPECT_EQ(D("1E-400").toDouble(), 0.0);
    EXPECT_EQ(D("2.5E-310").toDouble(), 2.5e-310);  // subnormal
    // Width and alignment apply to the finished text, so the trailing zero is kept and two blanks
    // fill up to six characters.
    EXPECT_EQ(fmt::format("{:>6}", D("1.50")), "  1.50");
}

}  // namespace
}  // namespace kx::util
