#include "util/numfmt.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace kx::util {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

struct DoubleCase {
    double v;
    const char* spec;
    const char* out;
};

TEST(NumFmt, DoublesFormatAsPythonFloats) {
    const DoubleCase cases[] = {
        {1234.5, ",.2f", "1,234.50"},
        {1234.5, ",.0f", "1,234"},
        {1234.5, ">5,.0f", "1,234"},
        {0.5, ">5,.0f", "    0"},  // tie to even
        {2.5, ".0f", "2"},
        {2.675, ".2f", "2.67"},  // the binary value is below the tie
        {0.3, ".20f", "0.29999999999999998890"},
        {1234567.5, ",.2f", "1,234,567.50"},
        {-0.0, ".2f", "-0.00"},
        {-0.001, "z.2f", "0.00"},
        {1e22, "f", "10000000000000000000000.000000"},
        {1.0, "#.0f", "1."},
        {0.1234, ".2%", "12.34%"},
        {0.1234, ".1%", "12.3%"},
        {12.0, ".0%", "1200%"},
        {1e-05, "%", "0.001000%"},
        {1.23456, ",.5g", "1.2346"},
        {1234.56789, ",.8g", "1,234.5679"},
        {0.012345, ",.3g", "0.0123"},
        {12345678.125, ",.11g", "12,345,678.125"},
        {0.00001, ",.1g", "1e-05"},
        {1e-07, ".2g", "1e-07"},
        {1.0, "g", "1"},
        {1.0, "#g", "1.00000"},
        {1e100, "g", "1e+100"},
        {123.0, "n", "123"},
        {123456789.0, "e", "1.234568e+08"},
        {0.0, "e", "0.000000e+00"},
        {1.5, "E", "1.500000E+00"},
        {1e16, "", "1e+16"},
        {190.0, "", "190.0"},
        {1234.5, ",", "1,234.5"},
        {1e16, ",", "1e+16"},
        {1.0, ".3", "1.0"},
        {100.0, ".3", "1e+02"},
        {123.456, ".3", "1.23e+02"},
        {0.00001234, ".3", "1.23e-05"},
        {1234.5, "010,.1f", "0,001,234.5"},
        {-1234.5, "010,.1f", "-001,234.5"},
        {1234.5, "*^12,.1f", "**1,234.5***"},
        {-3.5, "=+8.1f", "-    3.5"},
        {3.5, " .1f", " 3.5"},
        {3.5, "+.1f", "+3.5"},
        {-1.5, "<8", "-1.5    "},
        {1.5, "<010", "1.50000000"},
        {-1.5, "^010", "000-1.5000"},
        {120.3, ">10,.2f", "    120.30"},
        {1234567.0, "_.1f", "1_234_567.0"},
        {kNaN, "", "nan"},
        {kNaN, "08.2f", "00000nan"},
        {kInf, "F", "INF"},
        {-kInf, "+", "-inf"},
        {kInf, ".1%", "inf%"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatNumber(c.v, c.spec), c.out) << c.v << " " << c.spec;
}

TEST(NumFmt, IntegersFormatAsPythonInts) {
    const std::tuple<int64_t, const char*, const char*> cases[] = {
        {1234567, ",", "1,234,567"},
        {1234567, ",d", "1,234,567"},
        {-42, "+d", "-42"},
        {42, ">6", "    42"},
        {42, "06", "000042"},
        {1234, "010,", "00,001,234"},
        {1234, ".2f", "1234.00"},
        {7, "%", "700.000000%"},
        {-5, "=6", "-    5"},
        {0, "d", "0"},
        {42, "e", "4.200000e+01"},
        {1234, ",.1f", "1,234.0"},
        {12, "<05", "12000"},
        {std::numeric_limits<int64_t>::min(), "", "-9223372036854775808"},
    };
    for (const auto& [v, spec, out] : cases) EXPECT_EQ(formatNumber(v, spec), out) << v << spec;
    EXPECT_EQ(formatNumber(7, ">3"), "  7");      // int
    EXPECT_EQ(formatNumber(7u, ">3"), "  7");     // unsigned
    EXPECT_EQ(formatNumber(2.5f, ".1f"), "2.5");  // float
}

TEST(NumFmt, DecimalsFormatAsPythonDecimals) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"1.2300", ",.5g", "1.2300"},
        {"1E+5", "", "1E+5"},
        {"1E+5", "g", "1e+5"},
        {"1E+5", ",.6g", "1e+5"},
        {"123456", ".3g", "1.23e+5"},
        {"1234.56789", ",.8g", "1,234.5679"},
        {"12345678.125", ",.20g", "12,345,678.125"},
        {"120.0000", ",.20g", "120.0000"},
        {"1234567.891234", ",.20g", "1,234,567.891234"},
        {"0.0123", ",.3g", "0.0123"},
        {"99.97", ".3g", "100"},
        {"1E-7", ".3g", "1e-7"},
        {"0.000001234", ".2g", "0.0000012"},
        {"0.0000001", "g", "1e-7"},
        {"0.0000001", "", "1E-7"},
        {"123.4", ".5", "123.4"},
        {"1.5", "", "1.5"},
        {"1.2300", ",.2f", "1.23"},
        {"2.5", ".0f", "2"},
        {"3.5", ".0f", "4"},
        {"-1.5", "+.3f", "-1.500"},
        {"-0.00", "z.1f", "0.0"},
        {"1E+2", "f", "100"},
        {"0E+2", "f", "0"},
        {"1234.5", "010,.2f", "001,234.50"},
        {"12.5", "^9.1f", "  12.5   "},
        {"0", ".2e", "0.00e+2"},
        {"1.5", ".3e", "1.500e+0"},
        {"123.456", "e", "1.23456e+2"},
        {"0.1234", ".2%", "12.34%"},
        {"0.5", "%", "50%"},
        {"1234.5", ",", "1,234.5"},
        {"NaN", ">10", "       NaN"},
        {"NaN", ".2%", "NaN%"},
    };
    for (const auto& [v, spec, out] : cases)
        EXPECT_EQ(formatNumber(Decimal(std::string_view(v)), spec), out) << v << " " << spec;
}

TEST(NumFmt, DecimalRoundingFollowsTheContext) {
    DecimalContextGuard guard({10, Rounding::HalfUp});
    EXPECT_EQ(formatNumber(Decimal("2.5"), ".0f"), "3");
    EXPECT_EQ(formatNumber(Decimal("1.2345"), ".4g"), "1.235");
}

TEST(NumFmt, BadSpecsThrow) {
    for (const char* bad : {".f", "10.2q", "abc", ",.2fx", "<<<"})
        EXPECT_THROW(formatNumber(1.5, bad), FormatError) << bad;
    EXPECT_THROW(formatNumber(int64_t{5}, ".2"), FormatError);
    EXPECT_THROW(formatNumber(int64_t{5}, "s"), FormatError);
    EXPECT_THROW(formatNumber(Decimal(5), "d"), FormatError);
    EXPECT_THROW(formatNumber(1.5, "d"), FormatError);
}

TEST(NumFmt, ReprIsTheShortestRoundTripText) {
    const std::pair<double, const char*> cases[] = {
        {190.0, "190.0"},
        {1e16, "1e+16"},
        {9999999999999998.0, "9999999999999998.0"},
        {1.5e-05, "1.5e-05"},
        {0.0001, "0.0001"},
        {0.1, "0.1"},
        {0.30000000000000004, "0.30000000000000004"},
        {-2.5, "-2.5"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {123456789012345680.0, "1.2345678901234568e+17"},
        {kNaN, "nan"},
        {kInf, "inf"},
        {-kInf, "-inf"},
        {100.0, "100.0"},
        {-5.0, "-5.0"},
        {123456789012345.0, "123456789012345.0"},
        {-9999999999999998.0, "-9999999999999998.0"},
        {-1e16, "-1e+16"},
        {1e15 + 0.5, "1000000000000000.5"},
    };
    for (const auto& [v, out] : cases) EXPECT_EQ(reprDouble(v), out);
}

TEST(NumFmt, GroupedFixedWriterMatchesTheSpecWriter) {
    const double values[] = {0.0,     -0.0,      0.005,         0.015, 1.005,
                             999.995, 1000.0,    -1234.5,       42.25, 1187.515,
                             1e6,     -999999.5, 123456789.125, 1e21,  1.7976931348623157e308,
                             5e-324,  kNaN,      -kNaN,         kInf,  -kInf};
    for (double v : values) {
        for (int digits : {-1, 0, 1, 2, 4, 5, 8, 41}) {
            std::string expected;
            try {
                expected = formatNumber(v, fmt::format(",.{}f", digits));
            } catch (const FormatError&) {
                EXPECT_THROW(
                    {
                        fmt::memory_buffer out;
                        appendGroupedFixed(out, v, digits);
                    },
                    FormatError)
                    << v << " " << digits;
                continue;
            }
            fmt::memory_buffer out;
            out.append(std::string_view("x "));
            appendGroupedFixed(out, v, digits);
            EXPECT_EQ(fmt::to_string(out), "x " + expected) << v << " " << digits;
        }
    }
    fmt::memory_buffer out;
    appendGroupedFixed(out, -1234567.891, 2);
    EXPECT_EQ(fmt::to_string(out), "-1,234,567.89");
}

TEST(NumFmt, GroupedFixedDecimalWriterMatchesTheSpecWriter) {
    const char* values[] = {
        "0",         "-0",     "0E+3",          "0.005",    "-0.005",
        "0.015",     "1.005",  "999.995",       "1000",     "-1234.5",
        "1187.515",  "187.52", "1E+6",          "-1.23E+5", "5E-7",
        "-999999.5", "1E-30",  "123456789.125", "NaN",      "12345678901234567890123.456789"};
    for (Rounding r : {Rounding::HalfEven, Rounding::HalfUp, Rounding::Down, Rounding::Ceiling}) {
        DecimalContext ctx = decimalContext();
        ctx.rounding = r;
        DecimalContextGuard guard(ctx);
        for (const char* text : values) {
            const Decimal v{std::string_view(text)};
            for (int digits : {-1, 0, 1, 2, 4, 8, 41}) {
                std::string expected;
                try {
                    expected = formatNumber(v, fmt::format(",.{}f", digits));
                } catch (const FormatError&) {
                    fmt::memory_buffer out;
                    EXPECT_THROW(appendGroupedFixed(out, v, digits), FormatError)
                        << text << " " << digits;
                    continue;
                }
                fmt::memory_buffer out;
                out.append(std::string_view("x "));
                appendGroupedFixed(out, v, digits);
                EXPECT_EQ(fmt::to_string(out), "x " + expected)
                    << text << " " << digits << " " << static_cast<int>(r);
            }
        }
    }
    const std::pair<const char*, const char*> fixed[] = {{"1234567.891", "1,234,567.89"},
                                                         {"-0.005", "-0.00"},
                                                         {"0.015", "0.02"},
                                                         {"1E+6", "1,000,000.00"}};
    for (const auto& [text, shown] : fixed) {
        fmt::memory_buffer out;
        appendGroupedFixed(out, Decimal(std::string_view(text)), 2);
        EXPECT_EQ(fmt::to_string(out), shown) << text;
    }
}

}  // namespace
}  // namespace kx::util
