// Repeated-message suppression and runtime variables.

#include <gtest/gtest.h>

#include <vector>

#include <date/date.h>

#include "app/core/duplicate_messages.hpp"
#include "app/core/localvars.hpp"
#include "tests/app/core/logcapture.hpp"

namespace kx::app {
namespace {

// Wraps the handler with a clock that the test sets by hand. That clock refers to this object
// through `this`, so a Suppressor must stay where it was built and not be copied.
struct Suppressor {
    double now = 1000.0;
    std::vector<std::string> logged;
    DuplicateMessageHandler h;
    explicit Suppressor(double interval = 30.0, std::optional<double> expiry = std::nullopt)
        : h(interval, expiry, [this] { return now; }) {}
    // `t` is seconds after 1000, so t=30 sets the clock to 1030. Returns whether the message was
    // logged; the text itself goes to `logged`.
    bool at(double t, const std::string& msg, std::optional<std::string> key = std::nullopt) {
        now = 1000.0 + t;
        return h.handle_message(msg, key, [this](const std::string& s) { logged.push_back(s); });
    }
};

// Builds the expected line with the same get_summary() the handler uses, so these comparisons
// check the count and the first-seen time. The wording has its own test below.
std::string summaryOf(const std::string& msg, long count, double firstSeen) {
    MessageRecord r{firstSeen, firstSeen, firstSeen, count};
    return r.get_summary(msg);
}

TEST(DuplicateMessageHandler, WorkedSequenceEveryTenSeconds) {
    Suppressor s;
    struct Step {
        double t;
        bool logged;
        std::string line;
    };
    const std::string m = "API Error [code 200]: No security definition";
    // The summary at 30 counts all four messages so far (0, 10, 20, 30). The count then starts
    // again, so the one at 60 covers 40, 50 and 60, which is 3, while the first-seen time stays at
    // 1000.
    std::vector<Step> steps = {
        {0, true, m},
        {10, false, ""},
        {20, false, ""},
        {30, true, summaryOf(m, 4, 1000.0)},
        {40, false, ""},
        {50, false, ""},
        {60, true, summaryOf(m, 3, 1000.0)},
    };
    for (const auto& step : steps) {
        size_t before = s.logged.size();
        EXPECT_EQ(s.at(step.t, m), step.logged) << "t=" << step.t;
        if (step.logged) {
            ASSERT_EQ(s.logged.size(), before + 1);
            EXPECT_EQ(s.logged.back(), step.line) << "t=" << step.t;
        } else {
            EXPECT_EQ(s.logged.size(), before);
        }
    }
    // Silent for exactly the expiry: forgotten, logged in full with a new first-seen time.
    EXPECT_TRUE(s.at(120, m));
    EXPECT_EQ(s.logged.back(), m);
    // The last message came at 60 and the default expiry is twice the 30 s interval, so 120 is
    // exactly at the limit. The new record starts at 1000 + 120.
    EXPECT_EQ(s.h.registry().at(m).first_seen, 1120.0);
}

TEST(DuplicateMessageHandler, SummaryWordingAndLocalTime) {
    MessageRecord r{0.0, 0.0, 0.0, 1};
    std::time_t t = 0;
    std::tm local{};
    // The expected time is worked out in the machine's own zone, so the test passes in any zone.
    localtime_r(&t, &local);
    char buf[16];
    std::strftime(buf, sizeof buf, "%H:%M:%S", &local);
    EXPECT_EQ(r.get_summary("x"), std::string("x (repeated 1 times since ") + buf + ")");
}

TEST(DuplicateMessageHandler, KeysIntervalsAndClear) {
    {
        Suppressor s;  // a shared key; the summary carries the triggering text
        EXPECT_TRUE(s.at(0, "a", "k"));
        EXPECT_FALSE(s.at(1, "b", "k"));
        EXPECT_TRUE(s.at(30, "c", "k"));
        EXPECT_EQ(s.logged.back(), summaryOf("c", 3, 1000.0));
        EXPECT_TRUE(s.at(31, "c", ""));  // an empty key is a key of its own
    }
    {
        // Even with no time between them, an age of 0 already reaches an expiry of 0, so the
        // second "a" is logged in full as a new message and not as a summary.
        Suppressor s(30.0, 0.0);  // expiry 0: nothing is ever suppressed
        EXPECT_TRUE(s.at(0, "a"));
        EXPECT_TRUE(s.at(0, "a"));
        EXPECT_EQ(s.logged, (std::vector<std::string>{"a", "a"}));
    }
    {
        // The repeat comes 1 s later, past the interval of 0 but well within the expiry of 60, so
        // the record is kept and counts 2.
        Suppressor s(0.0, 60.0);  // interval 0: every repeat is a summary
        EXPECT_TRUE(s.at(0, "a"));
        EXPECT_TRUE(s.at(1, "a"));
        EXPECT_EQ(s.logged.back(), summaryOf("a", 2, 1000.0));
    }
    // Without an explicit expiry the handler takes twice the interval: 10 gives 20, and 0 gives 0.
    EXPECT_EQ(DuplicateMessageHandler(10.0).cache_expiry_interval, 20.0);
    EXPECT_EQ(DuplicateMessageHandler(0.0).cache_expiry_interval, 0.0);
    {
        Suppressor s;
        s.at(0, "a");
        // Clearing an unknown key leaves the other records, so "a" is still suppressed at 1.
        // Clearing without a key drops them all, and "a" is logged at 2.
        s.h.clear("nothing");
        EXPECT_FALSE(s.at(1, "a"));
        s.h.clear();
        EXPECT_TRUE(s.at(2, "a"));
    }
}

TEST(DuplicateMessageHandler, FailingLogFunctionLeavesTheRecord) {
    DuplicateMessageHandler h(30.0, std::nullopt, [] { return 5.0; });
    EXPECT_THROW(h.handle_message("m", std::nullopt, [](const std::string&) { throw 1; }), int);
    // The message was recorded although logging it threw, so the same text at the same clock time
    // counts as a repeat.
    EXPECT_FALSE(h.handle_message("m", std::nullopt, [](const std::string&) {}));
}

TEST(RuntimeVariables, SetUnsetListAndDte) {
    test::LogCapture logs;
    core::LocalVars vars{{"exchange", "SMART"}};
    // An empty name changes nothing and lists the settings. It runs first, so only "exchange"
    // appears in the list.
    core::updateGlobalStateVariable(vars, "", std::nullopt);
    core::updateGlobalStateVariable(vars, "bigerror", "yes");
    core::updateGlobalStateVariable(vars, "bigerror", "no");
    core::updateGlobalStateVariable(vars, "bigerror", "");
    core::updateGlobalStateVariable(vars, "never", "");
    // Setting a name again reports the old value, and an empty value removes the name. Removing a
    // name that was not set is no error and reports "None".
    EXPECT_EQ(logs.lines(),
              (std::vector<std::string>{
                  "No value provided, so printing current settings:", "SET: exchange = SMART",
                  "SET: bigerror = yes", "SET: bigerror = no (previously: yes)",
                  "UNSET: bigerror (previously: no)", "UNSET: never (previously: None)"}));
    EXPECT_EQ(vars, (core::LocalVars{{"exchange", "SMART"}}));

    using namespace ::date;
    struct Case {
        sys_days today;
        std::string key, val;
        std::optional<nlohmann::ordered_json> stored;  // a weekday: the number of days
    };
    const sys_days monday = sys_days(2025_y / March / 3), friday = sys_days(2025_y / March / 7),
                   saturday = sys_days(2025_y / March / 8);
    // The day count is strictly ahead: Friday asked on a Friday gives 7, not 0, and from Saturday
    // it is 6. Names may be shortened and in any case. The number "0" is kept as text, while
    // negatives, fractions and weekend days are refused. The key matches in any case but is stored
    // as typed.
    std::vector<Case> cases = {
        {monday, "dte", "friday", 4},   {friday, "dte", "F", 7},
        {saturday, "dte", "FRIDAY", 6}, {monday, "dte", "Fri", 4},
        {monday, "dte", "0", "0"},      {monday, "dte", "-1", {}},
        {monday, "dte", "2.5", {}},     {monday, "dte", "sunday", {}},
        {monday, "DTE", "mon", 7},      {monday, "dte", "th", 3},
    };
    for (const auto& c : cases) {
        core::LocalVars v;
        // The date is passed in, so the results do not depend on the day the test runs.
        core::updateGlobalStateVariable(v, c.key, c.val, c.today);
        if (c.stored) {
            EXPECT_EQ(v[c.key], *c.stored) << c.val;
        } else {
            EXPECT_TRUE(v.empty()) << c.val;
            EXPECT_EQ(logs.lines().back(), "DTE values are weekdays only!");
        }
    }
}

}  // namespace
}  // namespace kx::app
