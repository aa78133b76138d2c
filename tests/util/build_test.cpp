/*
 * Checks that an Error hands back its message through what().
 */
#include <gtest/gtest.h>

#include "util/error.hpp"

TEST(Build, ErrorCarriesItsMessage) {
    kx::util::Error e("broken");
    EXPECT_STREQ(e.what(), "broken");
}
