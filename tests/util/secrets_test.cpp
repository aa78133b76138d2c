// Secret values masked in any text: every occurrence, the longer of two
// overlapping secrets first, and texts without one left uncopied.
#include "util/secrets.hpp"

#include <gtest/gtest.h>

namespace kx::util {
namespace {

TEST(Secrets, EveryOccurrenceOfEverySecretIsMasked) {
    addSecret("sk-live-abcdef0123");
    addSecret("sk-live-abcdef0123-extra");
    addSecret("abc");  // too short to be kept
    struct Row {
        const char* text;
        const char* masked;  // nullptr: nothing to mask
    };
    for (const Row& r : {
             Row{"TRADIER_KEY=sk-live-abcdef0123", "TRADIER_KEY=***"},
             Row{"sk-live-abcdef0123 and sk-live-abcdef0123", "*** and ***"},
             Row{"x sk-live-abcdef0123-extra y", "x *** y"},
             Row{"abc def", nullptr},
             Row{"", nullptr},
         }) {
        SCOPED_TRACE(r.text);
        auto got = maskedSecrets(r.text);
        if (!r.masked) {
            EXPECT_FALSE(got);
            continue;
        }
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, r.masked);
        std::string inPlace = r.text;
        EXPECT_TRUE(maskSecrets(inPlace));
        EXPECT_EQ(inPlace, r.masked);
    }
}

TEST(Secrets, ASecretIsMaskedInAnyCaseAndInTheFormsTextTakesOnItsWayOut) {
    addSecret(R"(Tk\q"Secret-42)");
    for (const char* text : {
             R"(exact Tk\q"Secret-42.)",
             R"(lower tk\q"secret-42.)",
             R"(upper TK\Q"SECRET-42.)",
             R"(JSON-escaped Tk\\q\"Secret-42.)",
             "URL-encoded Tk%5Cq%22Secret-42.",
             "URL-encoded, lower hex tk%5cq%22secret-42.",
         }) {
        SCOPED_TRACE(text);
        auto got = maskedSecrets(text);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->substr(got->size() - 4), "***.") << *got;
    }
}

TEST(Secrets, AUrlNamedInAMessageKeepsNoPassword) {
    for (auto [url, shown] : std::initializer_list<std::pair<const char*, const char*>>{
             {"https://kxuser:Sp33ch@host:9/say", "https://kxuser:***@host:9/say"},
             {"http://user:p@ss@host/", "http://user:***@host/"},
             {"http://user:pa/ss@host/", "http://user:***@host/"},
             {"http://user@host/", "http://user@host/"},
             {"http://host:80/", "http://host:80/"},
             {"not a url", "not a url"},
         }) {
        EXPECT_EQ(withoutPassword(url), shown) << url;
    }
}

}  // namespace
}  // namespace kx::util
