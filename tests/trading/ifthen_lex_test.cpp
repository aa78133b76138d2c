// Terminal matchers of the predicate language at the edges of their patterns.
#include <gtest/gtest.h>

#include <string>

#include "trading/ifthen_lex.hpp"

namespace kx::trading::ifthen_lex {
namespace {

const std::string k32(32, 'a');

// A bare symbol: up to 32 symbol characters, then one character that may
// end a symbol (not "-", ":" or ignored text), the one after the run if it
// may, else the run's last that may.
TEST(IfThenLex, SymbolPattern) {
    struct Case {
        std::string text;
        size_t length;
    } cases[] = {
        {"AAPL bid", 4},   // the run ends before a blank
        {"AAPL{", 5},      // any other character after the run ends it
        {"BRK-B bid", 5},  // "-" inside the run
        {"AAPL- x", 4},    // the run may not end on "-"
        {"a:b: c", 3},     // or ":"
        {"/ES bid", 3},    // a leading "/" or ":" is part of it
        {"::x y", 3},
        {"ab", 2},        // the shortest
        {"x", kNoMatch},  // one character is too short
        {"A ", kNoMatch},
        {"a#b", kNoMatch},  // a comment right after
        {"-", kNoMatch},
        {"AAPL\tbid", 4},  // a tab or line feed ends the run as a blank does
        {"AAPL\nbid", 4},
        {"AB\rb", kNoMatch},     // a carriage return after the run: no symbol
        {"AAP\xC3\xA9 bid", 5},  // the last character is whole, "é" in two bytes
        {"AA\xE2\x82\xAC", 5},   // "€" in three
        {"AA\xC3 b", 3},         // a byte that starts no character is one
        {k32, 32},               // 32 at the end of the text: the last ends it
        {k32 + "G", 33},         // 32 and one more that may end it
        {k32 + "-", 32},         // 32 and one more that may not
        {k32.substr(1) + "- x", 31},
        {k32 + "bc", 33},  // past 32 the run is cut
    };
    for (const auto& c : cases) EXPECT_EQ(matchSymbolPattern(c.text, 0), c.length) << c.text;
}

// A field: the longest run of letters, digits, "-", ":" and "." that ends in
// a letter or digit, two or more long, else one letter.
TEST(IfThenLex, Field) {
    struct Case {
        const char* text;
        size_t length;
    } cases[] = {
        {"bid >", 3},   {"a.b", 3}, {"e:f g", 3}, {"-a", 2},       {"1a", 2},
        {"a-b-c--", 5},  // trailing signs are left out
        {"a-", 1},      {"x:", 1},  {"Z", 1},     {"9", kNoMatch}, {".", kNoMatch},
    };
    for (const auto& c : cases) EXPECT_EQ(matchField(c.text, 0), c.length) << c.text;
}

}  // namespace
}  // namespace kx::trading::ifthen_lex
