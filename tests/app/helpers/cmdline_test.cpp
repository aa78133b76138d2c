/*
 * Pins how split_commands turns a typed line into its commands. Comments go first, from a # that
 * follows white space to the end of that line, even within quotes; the rest is cut at semicolons
 * that are neither quoted nor escaped, and each part is trimmed. Empty parts are kept at the start
 * and in the middle, but not at the end.
 */
#include <gtest/gtest.h>

#include "app/helpers/cmdline.hpp"
#include "tests/case_names.hpp"

namespace kx::app {
namespace {

using Parts = std::vector<std::string>;

struct SplitCase {
    const char* line;
    Parts parts;
};

class SplitCommands : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommands, CutsAtUnquotedUnescapedSemicolons) {
    EXPECT_EQ(split_commands(GetParam().line), GetParam().parts) << "line: " << GetParam().line;
}

// In the line with "we are #1", the comment takes the closing quote and the semicolon with it, so
// a single part with an open quote remains. Escaped quotes open no quoted stretch, so the line
// with \"a; b\" is cut at both semicolons. Quotes and backslashes stay in the parts. A # that
// starts the line or touches a word is plain text.
INSTANTIATE_TEST_SUITE_P(
    Lines, SplitCommands,
    ::testing::Values(
        SplitCase{"buy AAPL 100; orders", {"buy AAPL 100", "orders"}},
        SplitCase{"  a  ;  b  ", {"a", "b"}}, SplitCase{"a;;b", {"a", "", "b"}},
        SplitCase{";orders", {"", "orders"}},
        SplitCase{"buy AAPL 100 ; ; orders ;", {"buy AAPL 100", "", "orders"}},
        SplitCase{"say \"a; b\"; orders", {"say \"a; b\"", "orders"}},
        SplitCase{"say a\\; b; orders", {"say a\\; b", "orders"}},
        SplitCase{"say \\\"a; b\\\"; x", {"say \\\"a", "b\\\"", "x"}},
        SplitCase{"positions # show all; orders", {"positions"}},
        SplitCase{"#positions", {"#positions"}}, SplitCase{"positions#x", {"positions#x"}},
        SplitCase{"say \"we are #1\"; orders", {"say \"we are"}},
        SplitCase{"say \"open; x", {"say \"open; x"}}, SplitCase{"", {}}, SplitCase{"   ", {}},
        SplitCase{"a # c1\nb # c2", {"a\nb"}}, SplitCase{"a\n# c1", {"a"}},
        SplitCase{"a\tb\n c", {"a\tb\n c"}}, SplitCase{"trailing \\", {"trailing \\"}},
        // The ASCII separators are white space too, in an ASCII line as in any other.
        SplitCase{"\x1fz\x1c;b\x0b# c", {"z", "b"}},
        SplitCase{"\x1fz\x1c;b\x0b# c\u00a0", {"z", "b"}},
        // Unicode white space trims and starts comments too.
        SplitCase{"\u00a0a\u2003;\u3000b\u00a0", {"a", "b"}}, SplitCase{"a\u2003# note; b", {"a"}},
        // Bytes that are not UTF-8 pass through unchanged.
        SplitCase{"say \xff\xfe; x", {"say \xff\xfe", "x"}}),
    test::NamedBy<&SplitCase::line>());

}  // namespace
}  // namespace kx::app
