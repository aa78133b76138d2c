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

}  // namespace
}  // namespace kx::util
