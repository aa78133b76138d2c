// Absolute URLs split into the parts a client connects with, and their
// percent-encoded text decoded.
#include "util/url.hpp"

#include <gtest/gtest.h>

namespace kx::util {
namespace {

// The rows pin how the parts relate: authority keeps the port, any user text and the brackets of
// an IPv6 host, while host drops the brackets. An unclosed bracket still splits, but with an empty
// host. An "@" sets credentials when it stands in the authority, not in the path.
TEST(Url, SplitIntoSchemeHostPortAndTarget) {
    struct Row {
        const char* url;
        const char* scheme;
        const char* authority;
        const char* host;
        std::optional<std::string> port;
        const char* target;
        bool credentials;
    };
    for (const Row& r : {
             Row{"https://api.example.com/v1/q?x=1", "https", "api.example.com", "api.example.com",
                 std::nullopt, "/v1/q?x=1", false},
             Row{"ws://127.0.0.1:4442/bars", "ws", "127.0.0.1:4442", "127.0.0.1", "4442", "/bars",
                 false},
             Row{"http://host", "http", "host", "host", std::nullopt, "/", false},
             Row{"http://host?x=1", "http", "host", "host", std::nullopt, "/?x=1", false},
             Row{"http://host:/", "http", "host:", "host", "", "/", false},
             Row{"http://[::1]:8080/a", "http", "[::1]:8080", "::1", "8080", "/a", false},
             Row{"http://[::1]/a", "http", "[::1]", "::1", std::nullopt, "/a", false},
             Row{"http://[::1/a", "http", "[::1", "", std::nullopt, "/a", false},
             Row{"http://u:p@host:1/", "http", "u:p@host:1", "u:p@host", "1", "/", true},
             Row{"http://host/a@b", "http", "host", "host", std::nullopt, "/a@b", false},
             Row{"HTTPS://h/", "HTTPS", "h", "h", std::nullopt, "/", false},
         }) {
        SCOPED_TRACE(r.url);
        std::optional<UrlParts> got = splitUrl(r.url);
        // ASSERT, not EXPECT, because the lines below dereference the result.
        ASSERT_TRUE(got);
        EXPECT_EQ(got->scheme, r.scheme);
        EXPECT_EQ(got->authority, r.authority);
        EXPECT_EQ(got->host, r.host);
        EXPECT_EQ(got->port, r.port);
        EXPECT_EQ(got->target, r.target);
        EXPECT_EQ(got->credentials, r.credentials);
    }
    // Each of these lacks "://", so there is no scheme to split off; "http:/host" is one slash
    // short.
    for (const char* notAbsolute : {"", "host:80/x", "http:/host", "/path"})
        EXPECT_FALSE(splitUrl(notAbsolute)) << notAbsolute;
}

TEST(Url, PercentEncodedTextIsDecodedAndAPlusIsABlankOnlyInAQuery) {
    struct Row {
        const char* text;
        const char* decoded;       // urlDecode
        const char* queryDecoded;  // queryDecode
    };
    // A "%" without two hex digits after it stays as text and does not stop the decoding: "%zz%41"
    // keeps "%zz" and still turns "%41" into "A". Hex digits count in either case.
    for (const Row& r : {
             Row{"a%20b%2Fc", "a b/c", "a b/c"},
             Row{"%e2%82%AC", "\xe2\x82\xac", "\xe2\x82\xac"},
             Row{"a+b", "a+b", "a b"},
             Row{"100%", "100%", "100%"},
             Row{"%4", "%4", "%4"},
             Row{"%zz%41", "%zzA", "%zzA"},
             Row{"", "", ""},
         }) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(urlDecode(r.text), r.decoded);
        EXPECT_EQ(queryDecode(r.text), r.queryDecoded);
    }
    // Pins the round trip, not the encoded form.
    EXPECT_EQ(urlDecode(urlEncode("p@ss:w/rd +%")), "p@ss:w/rd +%");
}

}  // namespace
}  // namespace kx::util
