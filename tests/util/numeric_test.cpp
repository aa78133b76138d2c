#include <cmath>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "util/numeric.hpp"

namespace kx::util {
namespace {

Decimal D(const char* s) {
    return Decimal(s);
}

TEST(Roundnear, WorkedExamples) {
    struct Case {
        double increment, price;
        ROUND direction;
        const char* result;
    };
    const std::vector<Case> cases = {
        {0.25, 4500.13, ROUND::NEAR, "4500.25"},  {0.25, 4500.13, ROUND::UP, "4500.25"},
        {0.25, 4500.13, ROUND::DOWN, "4500.00"},  {0.25, 4500.125, ROUND::NEAR, "4500.00"},
        {0.25, 4500.375, ROUND::NEAR, "4500.50"}, {0.25, 4500.5, ROUND::UP, "4500.5"},
        {0.25, -1.13, ROUND::NEAR, "-1.25"},      {0.25, -1.13, ROUND::UP, "-1.00"},
        {0.25, -1.13, ROUND::DOWN, "-1.25"},      {0.05, 1.23, ROUND::NEAR, "1.25"},
        {0.05, 1.225, ROUND::NEAR, "1.20"},       {0.05, 1.275, ROUND::NEAR, "1.30"},
        {0.1, 1.26, ROUND::UP, "1.30"},           {0.1, 1.26, ROUND::DOWN, "1.20"},
        {0.25, 2.0, ROUND::NEAR, "2.0"},          {0.01, 0.004, ROUND::DOWN, "0.00"},
        {0.01, -0.004, ROUND::UP, "0.00"},        {0.25, 4500.13, static_cast<ROUND>(9), "4500.25"},
    };
    for (const auto& c : cases) {
        Decimal r = roundnear(c.increment, c.price, c.direction);
        EXPECT_EQ(r.toString(), c.result) << c.increment << " " << c.price;
    }
}

TEST(Roundnear, DecimalAndIntegerArgumentsAndDecimals) {
    EXPECT_EQ(roundnear(D("0.25"), 100).toString(), "100");
    EXPECT_EQ(roundnear(D("0.05"), D("2.0")).toString(), "2.0");
    EXPECT_EQ(roundnear(D("0.25"), D("4500.13"), ROUND::NEAR, 4).toString(), "4500.2500");
    EXPECT_EQ(roundnear(D("0.25"), D("4500.13"), ROUND::DOWN, 0).toString(), "4500");
    EXPECT_EQ(roundnear5(1.23, ROUND::NEAR).toString(), "1.25");
    EXPECT_EQ(roundnear10(1.26, ROUND::UP).toString(), "1.30");
    EXPECT_THROW(roundnear(0, 1.5), DecimalError);
    EXPECT_THROW(roundnear(0.25, 123456789.13), DecimalError);  // needs more than 10 digits
}

// The price grids orders are placed on: stock cents, option nickels and
// pennies, futures quarters, 64ths and half pips. Ties go to the even grid
// step, a price on the grid keeps its digits, a price or result past the
// context's digits is rounded there or refused, and a narrower context is obeyed.
TEST(Roundnear, OrderPriceGrids) {
    struct Case {
        const char* increment;
        int decimals;
        std::variant<double, Decimal> price;
        ROUND direction;
        const char* result;  // nullptr: DecimalError
        int precision = 10;
    };
    const std::vector<Case> cases = {
        // stocks
        {"0.01", 2, 187.3449999, ROUND::NEAR, "187.34"},
        {"0.01", 2, 187.345, ROUND::NEAR, "187.34"},
        {"0.01", 2, 187.355, ROUND::NEAR, "187.36"},
        {"0.01", 2, 187.341, ROUND::UP, "187.35"},
        {"0.01", 2, 187.349, ROUND::DOWN, "187.34"},
        {"0.01", 2, 187.35, ROUND::UP, "187.35"},
        {"0.01", 2, D("187.3500"), ROUND::NEAR, "187.3500"},
        {"0.01", 2, D("187"), ROUND::DOWN, "187"},
        {"0.01", 2, 0.006, ROUND::NEAR, "0.01"},
        {"0.01", 2, D("0.00001"), ROUND::UP, "0.01"},
        {"0.01", 2, 12345678.915, ROUND::NEAR, "12345678.92"},
        {"0.01", 2, 99999999.995, ROUND::NEAR, nullptr},
        {"0.01", 2, 123456789012.345, ROUND::NEAR, "123456789012.34", 28},
        {"0.01", 2, 187.345, ROUND::NEAR, nullptr, 4},
        // options
        {"0.05", 2, 8.72, ROUND::NEAR, "8.70"},
        {"0.05", 2, 8.725, ROUND::NEAR, "8.70"},
        {"0.05", 2, 8.775, ROUND::NEAR, "8.80"},
        {"0.05", 2, 8.71, ROUND::UP, "8.75"},
        {"0.05", 2, 8.79, ROUND::DOWN, "8.75"},
        {"0.01", 2, 2.994, ROUND::NEAR, "2.99"},
        {"0.05", 2, D("0.00001"), ROUND::UP, "0.05"},
        // futures
        {"0.25", 2, 5012.37, ROUND::DOWN, "5012.25"},
        {"0.25", 2, 5012.375, ROUND::NEAR, "5012.50"},
        {"0.015625", 6, 110.51, ROUND::NEAR, "110.515625"},
        {"0.015625", 6, 110.5, ROUND::UP, "110.5"},
        {"0.00005", 5, 1.08437, ROUND::NEAR, "1.08435"},
        {"0.00005", 5, 1.084375, ROUND::NEAR, "1.08440"},
        {"0.5", 1, 12.3, ROUND::NEAR, "12.5"},
        {"5", 0, 4512.5, ROUND::NEAR, "4510"},
    };
    for (const auto& c : cases) {
        DecimalContextGuard context({.precision = c.precision, .rounding = Rounding::HalfEven});
        const std::string name = fmt::format(
            "{} on {}: {}", std::visit([](const auto& v) { return fmt::format("{}", v); }, c.price),
            c.increment, static_cast<int>(c.direction));
        auto round = [&] {
            return std::visit(
                [&](const auto& v) {
                    return roundnear(D(c.increment), v, c.direction, c.decimals).toString();
                },
                c.price);
        };
        if (!c.result) {
            EXPECT_THROW(round(), DecimalError) << name;
            continue;
        }
        EXPECT_EQ(round(), c.result) << name;
    }
}

TEST(FmtPrice, WorkedExamples) {
    struct Case {
        std::variant<double, int, Decimal> x;
        const char* text;
    };
    const std::vector<Case> cases = {
        {120, "120.00"},
        {120.3, "120.30"},
        {1234567.5, "1,234,567.50"},
        {-0.5, "-0.50"},
        {1.2345, "1.2345"},
        {1.23456, "1.2346"},
        {3.14159, "3.1416"},
        {1.005, "1.005"},
        {1234.56789, "1,234.5679"},
        {12345678.125, "12,345,678.125"},
        {0.012345, "0.0123"},
        {0.000123, "0.0001"},
        {0.30000000000000004, "0.3"},
        {0.00001, "1e-05"},
        {D("1.2300"), "1.2300"},
        {1.00001, "1"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {Decimal::nan(), "NaN"},
    };
    for (const auto& c : cases) {
        std::string got = std::visit([](const auto& v) { return fmtPrice(v); }, c.x);
        EXPECT_EQ(got, c.text) << c.text;
    }
    EXPECT_EQ(fmtPrice(1.23456, 2), "1.23");
    EXPECT_EQ(fmtPrice(1.23456, 6), "1.23456");
    EXPECT_THROW(fmtPrice(std::numeric_limits<double>::infinity()), NumericError);
}

TEST(FmtPricePad, WorkedExamples) {
    struct Case {
        std::variant<double, int, Decimal, std::nullopt_t> n;
        const char* text;  // '.' marks a blank
    };
    const std::vector<Case> cases = {
        {120, "....120.00"},
        {120.3, "....120.30"},
        {1.2, "......1.20"},
        {1.00001, "......1.00"},
        {1.23456, "....1.2346"},
        {0.0123, "....0.0123"},
        {0.005, ".....0.005"},
        {0.001, "......0.00"},
        {-0.004, ".....-0.00"},
        {0.0, ".........."},
        {0, ".........."},
        {std::nullopt, ".........."},
        {12345.678, "12,345.678"},
        {1234567.891234, "1,234,567.8912"},
        {D("120.0000"), "..120.0000"},
        {std::numeric_limits<double>::quiet_NaN(), ".......NaN"},
        {D("0.004"), "......0.00"},
    };
    for (const auto& c : cases) {
        std::string got = std::visit(
            [](const auto& v) -> std::string {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::nullopt_t>)
                    return fmtPricePad(std::optional<double>());
                else
                    return fmtPricePad(v);
            },
            c.n);
        std::string shown = got;
        for (char& ch : shown)
            if (ch == ' ') ch = '.';
        EXPECT_EQ(shown, c.text) << c.text;
    }
    EXPECT_EQ(fmtPricePad(1.5, 0), "1.50");
    EXPECT_THROW(fmtPricePad(D("1234567.5")), DecimalError);  // 11 digits at 4 places
    EXPECT_EQ(fmtPricePad(1234567.5), "1,234,567.50");        // doubles have no such limit
}

}  // namespace
}  // namespace kx::util
