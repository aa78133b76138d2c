/*
 * Checks the shared settings computed from a date, an environment lookup and a dotenv path, along
 * with the fixed lookup tables and the quote point value type. Passing all three inputs in keeps
 * the results independent of the real clock and environment. The futures month comes from the
 * environment first, then the dotenv file, then the roll calendar.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "app/helpers/settings.hpp"
#include "app/quote/quoteflowpoint.hpp"
#include "tests/case_names.hpp"
#include "tests/scratch_dir.hpp"

namespace kx::app {
namespace {

using namespace date;

// The lambda holds its own copy of the map, so the lookup stays valid after the argument is gone.
// A missing name yields nullopt, which keeps unset apart from set to an empty text.
SettingLookup envOf(std::map<std::string, std::string> vars) {
    return [vars](const std::string& name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

struct RollCase {
    year_month_day today;
    const char* futExp;
};

class DefaultFuturesMonth : public ::testing::TestWithParam<RollCase> {};

TEST_P(DefaultFuturesMonth, IsTheMonthOfTheNextRollAfterTwoDays) {
    // With no variables and no readable file, only the calendar default is left. The roll must
    // fall strictly after today plus two days: June 14 plus two is June 16, itself a roll, so the
    // answer moves on to September.
    auto s = computeSharedSettings(GetParam().today, envOf({}), "/nonexistent/.env");
    EXPECT_EQ(s.FUT_EXP, GetParam().futExp) << GetParam().today;
}

// 2025 roll Mondays: Mar 17, Jun 16, Sep 15, Dec 15.
INSTANTIATE_TEST_SUITE_P(
    Dates, DefaultFuturesMonth,
    ::testing::Values(RollCase{2025_y / June / 13, "202506"},      // Friday: start is Sunday 15th
                      RollCase{2025_y / June / 14, "202509"},      // Saturday: start is the roll
                      RollCase{2025_y / December / 12, "202512"},  // Friday before the Dec roll
                      RollCase{2025_y / December / 13, "202603"},
                      RollCase{2025_y / December / 31, "202603"},
                      RollCase{2026_y / January / 15, "202603"},
                      RollCase{2026_y / February / 28, "202603"}),
    [](const ::testing::TestParamInfo<RollCase>& info) {
        const year_month_day& d = info.param.today;
        // Packs the date into digits, as 2025 * 10000 + 6 * 100 + 13 = 20250613, because test
        // names cannot hold dashes.
        return test::caseName(info.index, std::to_string(static_cast<int>(d.year()) * 10000 +
                                                         static_cast<unsigned>(d.month()) * 100 +
                                                         static_cast<unsigned>(d.day())));
    });

TEST(SharedSettings, FuturesMonthSettingPrefersEnvironmentThenDotenv) {
    const test::ScratchDir scratch("kx-settings");
    const auto& dir = scratch.path;
    auto dotenv = (dir / ".env").string();
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is read. The quotes around the value must not reach the setting.
    std::ofstream(dotenv) << "# settings\nKESTRELIX_OTHER=1\nKESTRELIX_FUT_EXP=\"202612\"\n";

    // The calendar default for this day would be 202506, so each of the three sources would give a
    // different month.
    auto today = 2025_y / June / 1;
    auto both = computeSharedSettings(today, envOf({{"KESTRELIX_FUT_EXP", "202703"}}), dotenv);
    EXPECT_EQ(both.FUT_EXP, "202703");
    auto fileOnly = computeSharedSettings(today, envOf({}), dotenv);
    EXPECT_EQ(fileOnly.FUT_EXP, "202612");
    // The override changes only the month text; the roll date is still the one computed from
    // today.
    EXPECT_EQ(fileOnly.futexp, 2025_y / June / 16);
}

TEST(SharedSettings, TimeZoneDefaultsToUsEastern) {
    EXPECT_EQ(computeSharedSettings(2025_y / June / 1, envOf({}), "").USE_TZ, "US/Eastern");
    EXPECT_EQ(
        computeSharedSettings(2025_y / June / 1, envOf({{"KESTRELIX_TIMEZONE", "UTC"}}), "").USE_TZ,
        "UTC");
}

TEST(SharedSettings, AlgoMapAbbreviations) {
    EXPECT_EQ(ALGOMAP().size(), 31u);
    std::pair<const char*, const char*> cases[] = {
        {"SNAPREL", "SNAP PRIM"},
        {"SNAPPRIM", "SNAP PRIM"},
        {"STOP", "STP"},
        {"STP", "STP"},
        {"AFM", "MKT + ADAPTIVE + FAST"},
        {"AMF", "MKT + ADAPTIVE + FAST"},
        {"ASM", "MKT + ADAPTIVE + SLOW"},
        {"AMS", "MKT + ADAPTIVE + SLOW"},
        {"TSL", "TRAIL LIMIT"},
        {"STP_LMT", "STP LMT"},
    };
    // at() throws for a missing abbreviation, which fails the test instead of adding an entry.
    for (auto [abbr, name] : cases) EXPECT_EQ(ALGOMAP().at(abbr), name) << abbr;
    // Keys are case-sensitive.
    EXPECT_FALSE(ALGOMAP().contains("lmt"));
    // The map iterates in a set order that is not alphabetical: "AFM" would sort before "LMT", and
    // "STP" after "MOC". Code that lists the entries sees this order.
    EXPECT_EQ(ALGOMAP().begin()->first, "LMT");
    EXPECT_EQ(std::prev(ALGOMAP().end())->first, "MOC");
}

TEST(SharedSettings, FuturesMonthLetters) {
    EXPECT_EQ(FUTS_MONTH_MAPPING().size(), 12u);
    // Months are two-digit texts, so the leading zero matters when one is joined to a year.
    EXPECT_EQ(FUTS_MONTH_MAPPING().at("H"), "03");
    EXPECT_EQ(FUTS_MONTH_MAPPING().at("Z"), "12");
    EXPECT_EQ(FUTS_MONTH_MAPPING().count("A"), 0u);
}

TEST(QuoteFlowPoint, IsAnImmutableValue) {
    // Checked at compile time, so making the type assignable breaks the build, not just this test.
    static_assert(!std::is_copy_assignable_v<QuoteFlowPoint>);
    QuoteFlowPoint a{1.0, 1.1, 1700000000.5};
    EXPECT_EQ(a, (QuoteFlowPoint{1.0, 1.1, 1700000000.5}));
    EXPECT_NE(a, (QuoteFlowPoint{1.0, 1.2, 1700000000.5}));
}

}  // namespace
}  // namespace kx::app
