// set and unset over the record's runtime settings.

#include "tests/app/cmds/harness.hpp"
#include "tests/util/wall_clock_at.hpp"

namespace kx::test {
namespace {

using SetCommands = CommandsFixture;

// A new record already holds one setting, exchange = SMART. It therefore appears in the full
// listings and counts of the tests below.
TEST_F(SetCommands, ListsTheSettingsOfAFreshRecord) {
    EXPECT_EQ(runop("set"), json({{"settings", {{"exchange", "SMART"}}}, {"action", "list"}}));
    EXPECT_EQ(logs.lines(),
              (std::vector<std::string>{"No value provided, so printing current settings:",
                                        "SET: exchange = SMART"}));
}

// The steps share one record and build on each other: each previous_value is what the step before
// stored.
TEST_F(SetCommands, StoresReadsReplacesAndDeletes) {
    EXPECT_EQ(runop("set", "bigerror yes"), json({{"key", "bigerror"},
                                                  {"value", "yes"},
                                                  {"previous_value", nullptr},
                                                  {"action", "set"}}));
    EXPECT_EQ(logs.lines().back(), "SET: bigerror = yes");

    EXPECT_EQ(
        runop("set", "bigerror no"),
        json({{"key", "bigerror"}, {"value", "no"}, {"previous_value", "yes"}, {"action", "set"}}));
    EXPECT_EQ(logs.lines().back(), "SET: bigerror = no (previously: yes)");

    logs.clear();
    // Asking for one key answers with that key alone, but logs the whole list in key order. The
    // capture is cleared first so the lines can be compared exactly.
    EXPECT_EQ(runop("set", "bigerror"),
              json({{"key", "bigerror"}, {"value", "no"}, {"action", "get"}}));
    EXPECT_EQ(logs.lines(),
              (std::vector<std::string>{"No value provided, so printing current settings:",
                                        "SET: bigerror = no", "SET: exchange = SMART"}));

    // A quoted empty word is a value, unlike no word at all: it deletes the key, where the bare
    // key above only reads it.
    EXPECT_EQ(runop("set", "bigerror ''"),
              json({{"key", "bigerror"}, {"previous_value", "no"}, {"action", "delete"}}));
    EXPECT_EQ(logs.lines().back(), "UNSET: bigerror (previously: no)");
    EXPECT_EQ(record.localvars.count("bigerror"), 0u);

    // Reading a key that was never set is not an error: its value is null.
    EXPECT_EQ(runop("set", "missing"),
              json({{"key", "missing"}, {"value", nullptr}, {"action", "get"}}));

    runop("set", "bigerror yes");
    // unset removes the key and logs the same line as setting it to '', but its answer is null
    // instead of a delete record.
    EXPECT_EQ(runop("unset", "bigerror"), json(nullptr));
    EXPECT_EQ(logs.lines().back(), "UNSET: bigerror (previously: yes)");
    EXPECT_EQ(record.localvars, (app::core::LocalVars{{"exchange", "SMART"}}));
}

// Only the first word after the key is stored, so "last two words" keeps "two"; quotes join words
// into one value. An empty quoted key is accepted.
TEST_F(SetCommands, ValueWordsKeysAndQuoting) {
    struct Case {
        const char* args;
        const char* key;
        const char* stored;
    } cases[] = {
        {"last two words", "last", "two"},
        {"hide 'two words'", "hide", "two words"},
        {"'' blank", "", "blank"},
        {"DTE 10", "DTE", "10"},
        {"dte 3", "dte", "3"},
    };
    for (const auto& c : cases) {
        json r = runop("set", c.args);
        EXPECT_EQ(r["action"], "set") << c.args;
        // The numbers given for DTE and dte are stored as text, "10" and "3", unlike weekday
        // names, which the next test shows becoming numbers.
        EXPECT_EQ(record.localvars.at(c.key), c.stored) << c.args;
    }
    // Five cases and exchange make six, which holds only if DTE and dte are separate keys.
    EXPECT_EQ(record.localvars.size(), 6u);  // with exchange
}

TEST_F(SetCommands, DteWeekdaysBecomeDaysAndOtherWordsAreRefused) {
    // Wednesday 6 January 2027: Friday is 2 days ahead, Monday 5, Wednesday a week.
    util::testing::WallClockAt wednesday{
        util::testing::easternNoonOf(date::year{2027} / date::January / 6)};
    // Weekdays are counted from the current date, so the clock is fixed. Otherwise the expected
    // days would change with the day the test runs.
    util::ScopedClock pinned(wednesday);
    // The answer echoes the word as typed, while the log line and the stored setting carry the
    // converted number.
    json r = runop("set", "dte fri");
    EXPECT_EQ(
        r,
        json({{"key", "dte"}, {"value", "fri"}, {"previous_value", nullptr}, {"action", "set"}}));
    // Stored as the number of days, not as its text.
    EXPECT_EQ(record.localvars.at("dte"), json(2));
    EXPECT_EQ(logs.lines().back(), "SET: dte = 2");
    EXPECT_EQ(runop("set", "dte")["value"], json(2));

    // Both the key and the weekday are recognised in any case, but the key is stored as written,
    // so dte keeps its 2 while DTE becomes 5.
    runop("set", "DTE Mon");
    EXPECT_EQ(record.localvars.at("DTE"), json(5));
    runop("set", "DTE wed");  // today's weekday: a week ahead
    EXPECT_EQ(record.localvars.at("DTE"), json(7));

    for (const char* word : {"sat", "tue", "-1", "2.5"}) {
        logs.clear();
        // A refused word answers an error (the gateway's COMMAND_ERROR), not "set".
        json refused = runop("set", std::string("dte ") + word);
        EXPECT_EQ(refused, json({{"error", std::string("DTE values are weekdays only: ") + word +
                                               " was not stored"}}))
            << word;
        EXPECT_EQ(logs.lines().back(), "DTE values are weekdays only!") << word;
        // A refused word leaves the earlier value in place rather than clearing it.
        EXPECT_EQ(record.localvars.at("dte"), json(2)) << word;
    }
}

// Listing thousands of times in one request logs each setting once, not once per
// listing; the answers still carry the values.
TEST_F(SetCommands, AnExpandedListingLogsTheSettingsInFullOnce) {
    // Keys 0 to 99 together with exchange make the 101 settings named in the short log line.
    for (int i = 0; i < 100; ++i) record.localvars[std::to_string(i)] = "v";
    // The braces expand to 150 separate reads, answered in order: r[0] is key 1, which exists, and
    // r[149] is key 150, which does not. One full listing and 149 short lines account for all of
    // them.
    json r = runop("expand", "set {1..150}");
    ASSERT_EQ(r.size(), 150u);
    EXPECT_EQ(r[149], json({{"key", "150"}, {"value", nullptr}, {"action", "get"}}));
    EXPECT_EQ(r[0], json({{"key", "1"}, {"value", "v"}, {"action", "get"}}));
    EXPECT_EQ(logs.count("No value provided, so printing current settings:"), 1u);
    EXPECT_EQ(logs.count("SET: 1 = v"), 1u);
    EXPECT_EQ(logs.count("No value provided; 101 settings (listed in full at most once a second)"),
              149u);
}

// Without a key, unset logs the same listing as set, but answers null where set returns the
// settings.
TEST_F(SetCommands, UnsetWithoutKeyListsAndAnAbsentKeyChangesNothing) {
    EXPECT_EQ(runop("unset"), json(nullptr));
    EXPECT_EQ(logs.lines(),
              (std::vector<std::string>{"No value provided, so printing current settings:",
                                        "SET: exchange = SMART"}));
    EXPECT_EQ(runop("unset", "nothere"), json(nullptr));
    EXPECT_EQ(record.localvars, (app::core::LocalVars{{"exchange", "SMART"}}));
}

}  // namespace
}  // namespace kx::test
