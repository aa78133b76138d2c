// The answer's JSON text is the library's compact dump, whichever way it was written.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "app/gateway/json_text.hpp"

namespace {

using kx::util::json;
using kx::app::gateway::appendJsonText;
using kx::app::gateway::jsonText;

std::string libraryText(const json& v) {
    return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

TEST(GatewayJsonText, SameTextAsTheLibrary) {
    // Values where a hand-written writer could easily differ: the smallest int64 has no positive
    // counterpart to negate, the largest uint64 doesn't fit a signed integer, and 2.0 must keep
    // its ".0" to stay a float. In the braces, a list made up only of pairs that start with a
    // string becomes an object; other lists become arrays.
    const struct {
        const char* what;
        json value;
    } cases[] = {
        {"a null", nullptr},
        {"true", true},
        {"false", false},
        {"zero", 0},
        {"a negative integer", -42},
        {"the smallest integer", std::numeric_limits<std::int64_t>::min()},
        {"the largest unsigned", std::numeric_limits<std::uint64_t>::max()},
        {"a float", 0.1},
        {"a whole float", 2.0},
        {"a negative zero", -0.0},
        {"a huge float", 1e300},
        {"an empty string", ""},
        {"a plain string", "rid: 32 ids ~ ok"},
        {"a quote and a backslash", "say \"a\\b\""},
        {"control characters", "tab\tnew\nline\x01"},
        {"a delete character", "del\x7f"},
        {"valid UTF-8", "caf\xc3\xa9"},
        {"invalid UTF-8, replaced", "bad\xff byte"},
        {"an empty object", json::object()},
        {"an empty array", json::array()},
        {"keys in insertion order", {{"zeta", 1}, {"alpha", nullptr}, {"mid", "x"}}},
        {"a key that needs escaping", {{"a\"b", 1}, {"tab\t", 2}}},
        {"a nested mix",
         {{"request_id", 32},
          {"next_request_id", nullptr},
          {"list", {1, -2, 3.5, "four", {{"five", true}}, json::array()}},
          {"inner", {{"deep", {{"deeper", json::object()}}}}}}},
        {"an array of strings", {"a", "b\\c", ""}},
        {"binary", json::binary({1, 2, 3})},
    };
    // EXPECT lets the remaining cases run after a mismatch, and the label tells which one failed.
    for (const auto& c : cases) EXPECT_EQ(jsonText(c.value), libraryText(c.value)) << c.what;
}

// The text already in the string must survive, so a caller can build an envelope around a value
// without a second buffer.
TEST(GatewayJsonText, AppendsToWhatIsThere) {
    std::string out = R"({"result":)";
    appendJsonText(out, json{{"a", 1}});
    out += '}';
    EXPECT_EQ(out, R"({"result":{"a":1}})");
}

}  // namespace
