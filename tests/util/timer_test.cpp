#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/util/log_capture.hpp"
#include "util/clock.hpp"
#include "util/timer.hpp"

namespace kx::util {
namespace {

using testing::LogCapture;
using Lines = std::vector<std::string>;

TEST(Timer, LogsIntervalsEveryNStepsAndTheTotal) {
    struct Case {
        int64_t every;
        int steps;
        Lines logged;
    };
    // Each step takes 0.5 s; the scope 0.25 s more before it ends.
    const std::vector<Case> cases = {
        {5, 0, {"INFO|[Event Processor] Duration: 0.2500"}},
        {5,
         12,
         {"INFO|[Event Processor] Duration (5): 2.5000",
          "INFO|[Event Processor] Duration (10): 2.5000",
          "INFO|[Event Processor] Duration (12): 1.2500",
          "INFO|[Event Processor] Duration: 6.2500"}},
        {5,
         10,
         {"INFO|[Event Processor] Duration (5): 2.5000",
          "INFO|[Event Processor] Duration (10): 2.5000",
          "INFO|[Event Processor] Duration (10): 0.2500",
          "INFO|[Event Processor] Duration: 5.2500"}},
        {std::numeric_limits<int64_t>::max(),
         3,
         {"INFO|[Event Processor] Duration (3): 1.7500",
          "INFO|[Event Processor] Duration: 1.7500"}},
        {1, 2000, {}},  // checked by count below
    };
    for (const auto& c : cases) {
        ManualClock clock;
        ScopedClock guard(clock);
        LogCapture logs;
        {
            Timer t("Event Processor", c.every);
            for (int i = 0; i < c.steps; ++i) {
                clock.advanceSeconds(0.5);
                t.step();
            }
            clock.advanceSeconds(0.25);
        }
        if (c.every == 1) {
            ASSERT_EQ(logs.lines().size(), 2002u);
            EXPECT_EQ(logs.lines()[1999], "INFO|[Event Processor] Duration (2,000): 0.5000");
            EXPECT_EQ(logs.lines().back(), "INFO|[Event Processor] Duration: 1,000.2500");
            continue;
        }
        EXPECT_EQ(logs.lines(), c.logged) << c.every << "/" << c.steps;
    }
}

TEST(Timer, ExtraTextsAndTheUnnamedForm) {
    struct Case {
        nlohmann::ordered_json extra;
        std::string line;
    };
    const std::vector<Case> cases = {
        {1234, "INFO|Duration (1,234): 1.0000"},
        {2.5, "INFO|Duration (2.5000): 1.0000"},
        {0, "INFO|Duration: 1.0000"},
        {"", "INFO|Duration: 1.0000"},
        {"rows", "INFO|Duration (rows): 1.0000"},
        {nullptr, "INFO|Duration: 1.0000"},
    };
    for (const auto& c : cases) {
        ManualClock clock;
        ScopedClock guard(clock);
        LogCapture logs;
        {
            Timer t;
            t.log(c.extra);  // no step yet: nothing, and the interval does not restart
            EXPECT_TRUE(logs.lines().empty());
            t.step();
            clock.advanceSeconds(1);
            t.log(c.extra);
            EXPECT_EQ(logs.lines(), Lines{c.line}) << c.extra.dump();
        }
    }
}

TEST(Timer, AnErrorInTheScopeStillLogsTheExit) {
    ManualClock clock;
    ScopedClock guard(clock);
    LogCapture logs;
    EXPECT_THROW(
        {
            Timer t("load");
            t.step();
            clock.advanceSeconds(2);
            throw Error("broker gone");
        },
        Error);
    EXPECT_EQ(logs.lines(),
              (Lines{"INFO|[load] Duration (1): 2.0000", "INFO|[load] Duration: 2.0000"}));
}

TEST(Timer, RecordsNameTheirCallers) {
    LogCapture logs;
    const int scopeLine = __LINE__ + 2;
    {
        Timer t("origin", 1);
        t.step();  // this line
    }
    ASSERT_EQ(logs.origins().size(), 3u);
    EXPECT_EQ(logs.origins()[0].line, scopeLine + 1);
    EXPECT_EQ(logs.origins()[2].line, scopeLine);
    EXPECT_NE(std::string(logs.origins()[0].filename).find("timer_test.cpp"), std::string::npos);
}

TEST(Timer, ZeroEveryFailsOnTheFirstStep) {
    LogCapture logs;
    Timer t("z", 0);
    EXPECT_THROW(t.step(), TimerError);
}

}  // namespace
}  // namespace kx::util
