// Letter case of typed text: ASCII letters fold, every other byte stays; digits
// are 0-9 only.

#include <gtest/gtest.h>

#include <string>

#include "tests/case_names.hpp"
#include "trading/ascii_case.hpp"

using namespace kx::trading;

namespace {

struct Upper {
    const char* text;
    const char* upper;
};

const Upper kUppers[] = {
    {"", ""},
    {"aapl", "AAPL"},
    // The bytes on each side of both letter ranges, in words of eight and past them.
    {"`az{@AZ[", "`AZ{@AZ["},
    {"`az{@AZ[`az{@AZ[ x", "`AZ{@AZ[`AZ{@AZ[ X"},
    {"buy 1 aapl240119c00150000 sell 1 spy", "BUY 1 AAPL240119C00150000 SELL 1 SPY"},
    // A word with bytes past ASCII folds only its ASCII letters.
    {"m\xC3\xBCnchen abcdefgh", "M\xC3\xBCNCHEN ABCDEFGH"},
    {"\xFF" "abcdefg" "\x80" "xyz", "\xFF" "ABCDEFG" "\x80" "XYZ"},
    {"0123456789:/._-~\t\n", "0123456789:/._-~\t\n"},
};

class AsciiUpper : public ::testing::TestWithParam<Upper> {};

TEST_P(AsciiUpper, FoldsOnlyAsciiLetters) {
    EXPECT_EQ(upperText(GetParam().text), GetParam().upper);
}
INSTANTIATE_TEST_SUITE_P(Texts, AsciiUpper, ::testing::ValuesIn(kUppers),
                         kx::test::NamedBy<&Upper::text>());

TEST(AsciiUpper, AgreesWithTheOneByteFoldOnEveryByte) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    for (size_t offset = 0; offset < 8; ++offset) {  // every alignment of the eight-byte steps
        std::string text = all.substr(offset);
        std::string expected = text;
        for (char& c : expected) c = upperAscii(c);
        EXPECT_EQ(upperText(text), expected) << "from byte " << offset;
    }
}

TEST(AsciiFold, LowerAndCompare) {
    EXPECT_EQ(lowerText("OutsideRTH \xC3\x9C"), "outsiderth \xC3\x9C");
    EXPECT_TRUE(equalsFolded("TrUe", "true"));
    EXPECT_FALSE(equalsFolded("tru", "true"));
    EXPECT_FALSE(equalsFolded("trUE!", "true"));
}

// The words a date, an order id or a strike is read from.
TEST(AsciiDigits, OneOrMoreOfZeroToNine) {
    struct Case {
        const char* text;
        bool digits;
    };
    // The last is an Arabic-Indic one: a digit in no "C" character class.
    const Case cases[] = {
        {"20270115", true}, {"0", true},    {"", false},    {"-1", false},
        {"1.5", false},     {" 12", false}, {"12a", false}, {"\xD9\xA1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(allDigits(c.text), c.digits) << '"' << c.text << '"';
}

}  // namespace
