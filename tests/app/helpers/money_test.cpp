/*
 * Pins the texts for durations and amounts of money that users read. Durations come in a compact
 * form, whose largest unit is the day, and a spelled-out form that adds weeks and plurals and
 * keeps recent results in a cache. Amounts follow the process's LC_MONETARY locale and fall back
 * to a dollar format where it has no money conventions, so the money tests set that locale before
 * they format.
 */
#include <gtest/gtest.h>

#include "app/helpers/money.hpp"
#include "tests/app/helpers/locale.hpp"
#include "tests/case_names.hpp"

namespace kx::app {
namespace {

using util::Decimal;

struct DurationCase {
    double seconds;
    const char* compact;
    const char* spelled;
};

class Durations : public ::testing::TestWithParam<DurationCase> {};

TEST_P(Durations, CompactAndSpelledOut) {
    EXPECT_EQ(as_duration(GetParam().seconds), GetParam().compact);
    EXPECT_EQ(convert_time(GetParam().seconds), GetParam().spelled);
}

// Units that are zero are left out, and seconds show only when they are not zero or nothing else
// is there. 694861.5 is 604800 + 90061.5, hence 8 d in one form and 1 week 1 day in the other.
// Seconds are rounded after the split and do not carry: 119.999 is 1 min and 59.999, shown as
// 60.00. For -30 the remainder of a day is 86370, or 23:59:30, and that of a week adds 6 days; the
// negative count of whole units is not shown.
INSTANTIATE_TEST_SUITE_P(
    Seconds, Durations,
    ::testing::Values(
        DurationCase{0, "0.00 s", "0.00 seconds"}, DurationCase{0.5, "0.50 s", "0.50 seconds"},
        DurationCase{1, "1.00 s", "1.00 second"}, DurationCase{59.5, "59.50 s", "59.50 seconds"},
        DurationCase{60, "1 min", "1 minute"},
        DurationCase{61, "1 min 1.00 s", "1 minute 1.00 second"},
        DurationCase{3600, "1 hr", "1 hour"},
        DurationCase{3661, "1 hr 1 min 1.00 s", "1 hour 1 minute 1.00 second"},
        DurationCase{7322.5, "2 hr 2 min 2.50 s", "2 hours 2 minutes 2.50 seconds"},
        DurationCase{86400, "1 d", "1 day"},
        DurationCase{90061.25, "1 d 1 hr 1 min 1.25 s", "1 day 1 hour 1 minute 1.25 seconds"},
        DurationCase{172830, "2 d 30.00 s", "2 days 30.00 seconds"},
        DurationCase{604800, "7 d", "1 week"},
        DurationCase{694861.5, "8 d 1 hr 1 min 1.50 s",
                     "1 week 1 day 1 hour 1 minute 1.50 seconds"},
        DurationCase{1299661.5, "15 d 1 hr 1 min 1.50 s",
                     "2 weeks 1 day 1 hour 1 minute 1.50 seconds"},
        DurationCase{119.999, "1 min 60.00 s", "1 minute 60.00 seconds"},
        DurationCase{59.996, "60.00 s", "60.00 seconds"},
        DurationCase{0.004, "0.00 s", "0.00 seconds"},
        DurationCase{-0.0, "-0.00 s", "-0.00 seconds"},
        DurationCase{59.99, "59.99 s", "59.99 seconds"},
        // Floored division: a negative countdown reads as the next day/week.
        DurationCase{-30, "23 hr 59 min 30.00 s", "6 days 23 hours 59 minutes 30.00 seconds"}),
    test::NamedBy<&DurationCase::compact>());

TEST(Durations, DecimalSecondsReadLikeDoubles) {
    EXPECT_EQ(as_duration(Decimal("90061.25")), "1 d 1 hr 1 min 1.25 s");
    EXPECT_EQ(convert_time(Decimal("3600")), "1 hour");
}

TEST(ConvertTime, CachesTheSixteenMostRecentArguments) {
    convert_time(60);
    EXPECT_TRUE(detail::convertTimeCached(60.0));  // 60 and 60.0 share an entry
    // With 60, the arguments 1001 to 1015 make sixteen entries, so the cache is just full and 60
    // is the oldest.
    for (int i = 1; i <= 15; ++i) convert_time(1000 + i);
    EXPECT_TRUE(detail::convertTimeCached(60));
    convert_time(60);  // a hit makes it the most recent
    // The arguments 1016 to 1031 are sixteen new ones, enough to take every slot. Having been used
    // last does not save 60 from that.
    for (int i = 16; i <= 31; ++i) convert_time(1000 + i);
    EXPECT_FALSE(detail::convertTimeCached(60));  // seventeen later arguments pushed it out
    EXPECT_EQ(detail::convertTimeCacheSize(), 16u);
    // An entry that was pushed out is worked out again with the same text, and the call stores it
    // anew.
    EXPECT_EQ(convert_time(60), "1 minute");
    EXPECT_TRUE(detail::convertTimeCached(60));
}

struct MoneyCase {
    double amount;
    const char* text;
};

class FallbackMoney : public ::testing::TestWithParam<MoneyCase> {};

TEST_P(FallbackMoney, UsesDollarsWhenTheLocaleHasNoMoneyConventions) {
    testing::MoneyLocale c("C");
    EXPECT_EQ(fmtmoney(GetParam().amount), GetParam().text);
}

// The sign follows the dollar in this format, as in $-1,234.50, and stays even when the amount
// rounds to zero. 999.995 rounds up into a new group of thousands.
INSTANTIATE_TEST_SUITE_P(Amounts, FallbackMoney,
                         ::testing::Values(MoneyCase{0, "$0.00"}, MoneyCase{1234.5, "$1,234.50"},
                                           MoneyCase{1234567.891, "$1,234,567.89"},
                                           MoneyCase{-1234.5, "$-1,234.50"},
                                           MoneyCase{999.995, "$1,000.00"},
                                           MoneyCase{-0.001, "$-0.00"}),
                         test::NamedBy<&MoneyCase::text>());

TEST(FallbackMoney, DecimalAndCUtf8) {
    testing::MoneyLocale c("C.UTF-8");
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(fmtmoney(Decimal("1234.5")), "$1,234.50");
    // In the same locale localeMoney throws where fmtmoney gives dollars, so callers of
    // localeMoney must be ready for this error.
    EXPECT_THROW(localeMoney(1.0), MoneyLocaleError);
}

TEST(LocaleMoney, FollowsTheLocaleConventions) {
    // Comes before any locale is set, because ensureLocale also points LOCPATH at the compiled
    // files and setlocale looks them up there. Where they can't be built the test is skipped, not
    // failed.
    if (!testing::ensureLocale("en_US") || !testing::ensureLocale("de_DE")) {
        GTEST_SKIP() << "localedef or the locale sources (Debian package locales) are missing";
    }
    {
        testing::MoneyLocale us("en_US.UTF-8");
        ASSERT_TRUE(us.ok());
        EXPECT_EQ(fmtmoney(1234567.891), "$1,234,567.89");
        // With a real locale the minus stands before the symbol, unlike in the fallback.
        EXPECT_EQ(fmtmoney(-1234.5), "-$1,234.50");
        EXPECT_EQ(fmtmoney(0.0), "$0.00");
        // The amount lies exactly between two cents and goes to the even one, .12 and not .13.
        EXPECT_EQ(fmtmoney(Decimal("1000.125")), "$1,000.12");
        EXPECT_EQ(fmtmoney(Decimal("-2.5")), "-$2.50");
    }
    {
        testing::MoneyLocale de("de_DE.UTF-8");
        ASSERT_TRUE(de.ok());
        // Dots group the thousands, a comma marks the decimals, and the symbol follows the amount
        // after a blank.
        EXPECT_EQ(fmtmoney(1234567.891), "1.234.567,89 \u20ac");
        EXPECT_EQ(fmtmoney(-1234.5), "-1.234,50 \u20ac");
    }
}

}  // namespace
}  // namespace kx::app
