/*
 * Checks text expansion by comparing whole ordered result lists with tables of expected ones, then
 * by feeding in malformed ranges and oversized requests that must throw ExpandError. The limits
 * are probed from both sides, by number of texts and by total size.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/expand.hpp"

namespace kx::util {
namespace {

using Texts = std::vector<std::string>;

TEST(Expand, BraceGroupsAndRanges) {
    struct Case {
        std::string in;
        Texts out;
    };
    // The leftmost group varies slowest, as in a1, a2, b1, b2. With nested braces only the inner
    // group expands, so {a,{b,c}} keeps its outer braces as text. The last case has ends too large
    // for 64 bits.
    const std::vector<Case> cases = {
        {"AAPL", {"AAPL"}},
        {"", {""}},
        {"1..3", {"1..3"}},  // a range outside braces is literal
        {"ab{1..3}c", {"ab1c", "ab2c", "ab3c"}},
        {"x{3..1}", {"x3", "x2", "x1"}},
        {"x{5..5}", {"x5"}},
        {"{a,b}{1..2}", {"a1", "a2", "b1", "b2"}},
        {"{x,1..3,y}", {"x", "1", "2", "3", "y"}},
        {"{-2..1}", {"-2", "-1", "0", "1"}},
        {"{007..9}", {"7", "8", "9"}},
        {"{ 1 .. 3 }", {"1", "2", "3"}},
        {"{+1..2}", {"1", "2"}},
        {"{a, b}", {"a", " b"}},
        {"a{}b", {"ab"}},
        {"a{,x}b", {"ab", "axb"}},
        {"{a,a}", {"a", "a"}},
        {"{a,{b,c}}", {"{a,b}", "{a,c}"}},
        {"a{b,c", {"a{b,c"}},
        {"a}b{c", {"a}b{c"}},
        {"/ES{H,M}{25,26}", {"/ESH25", "/ESH26", "/ESM25", "/ESM26"}},
        {"{99999999999999999999..100000000000000000001}",
         {"99999999999999999999", "100000000000000000000", "100000000000000000001"}},
    };
    for (const auto& c : cases) EXPECT_EQ(expand_string_curly_braces(c.in), c.out) << c.in;
}

TEST(Expand, MalformedRangesAreInvalid) {
    for (const char* in : {"{a..b}", "{1...3}", "{..5}", "{5..}", "{1..2..3}", "x{1..2}{..}"}) {
        EXPECT_THROW(expand_string_curly_braces(in), ExpandError) << in;
    }
    // Without braces a bad range still throws, while text holding no range comes back whole,
    // blanks included.
    EXPECT_THROW(expand_string_numeric("1.. 2x"), ExpandError);
    EXPECT_EQ(expand_string_numeric(" a b "), Texts{" a b "});
}

TEST(Expand, RefusesMoreThanTenThousandTexts) {
    EXPECT_EQ(expand_string_curly_braces("{1..10000}").size(), 10000u);
    EXPECT_EQ(expand_string_curly_braces("{1..100}{1..100}").size(), 10000u);
    // Over the limit by one range (10001), by a product (100 * 101 = 10100) or by a sum inside one
    // group (5000 + 5001 = 10001).
    for (const char* in :
         {"{1..10001}", "{1..1000000}", "{1..100}{1..101}", "{0..9}{0..9}{0..9}{0..9}{0..9}",
          "{1..99999999999999999999999999}", "{1..5000,1..5001}"}) {
        EXPECT_THROW(expand_string_curly_braces(in), ExpandError) << in;
    }
}

// The count alone does not bound the memory: 10,000 copies of a 50 KB word would
// be half a gigabyte.
TEST(Expand, RefusesMoreThanAMegabyteOfTexts) {
    // Twenty copies come to 20 * 51200 + 31 digits = 1024031 bytes, just under 1048576.
    const std::string big(50 * 1024, 'x');
    EXPECT_THROW(expand_string_curly_braces(big + "{1..10000}"), ExpandError);
    EXPECT_EQ(expand_string_curly_braces(big + "{1..20}").size(), 20u);
}

}  // namespace
}  // namespace kx::util
