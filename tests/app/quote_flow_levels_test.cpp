/*
 * Feeds quote samples and level settings through their types and compares the results exactly. For
 * quotes, samples go in one at a time through update(), and analyze() then reduces the kept ones
 * to a duration plus counts and speeds of moves, keyed by distance. The level tests cover default
 * naming, duration wording and the text form of the objects. Every test builds its own objects, so
 * no state passes between them.
 */
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "app/quote/levels.hpp"
#include "app/quote/quoteflow.hpp"

namespace kx::app::quote {
namespace {

// Plays the part of a missing timestamp in the table below.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(QuoteFlow, EmptyHistoryReadsZero) {
    auto a = QuoteFlow().analyze();
    EXPECT_EQ(a.duration, 0.0);
    EXPECT_TRUE(a.uplen.empty() && a.upspeed.empty() && a.downlen.empty() && a.downspeed.empty());
}

TEST(QuoteFlow, MovesPerDistance) {
    struct Row {
        const char* what;
        std::vector<FlowSample> samples;
        double duration;
        ByDistance<int> uplen;
        ByDistance<double> upspeed;
        ByDistance<int> downlen;
    };
    // Reaching a price exactly counts as a move. In the last row, distance 0 is met at time 1
    // (101.5 over 100.1) and, starting afresh from 101.6, at time 3, so the times 1 and 2 average
    // to 1.5. Distance 3 is first met at time 3, giving one move of 3.0.
    const std::vector<Row> rows = {
        {"bid reaches the earlier ask",
         {{10.00, 10.05, 0}, {10.05, 10.10, 2}},
         2,
         {{0, 1}},
         {{0, 2.0}},
         {}},
        {"single sample", {{10.00, 10.05, 5}}, 0, {}, {}, {}},
        {"inside the spread", {{10, 10.5, 0}, {10.1, 10.4, 1}, {10.2, 10.3, 3}}, 3, {}, {}, {}},
        {"ask falls to earlier bids at two distances",
         {{20, 20.5, 10}, {19, 19.5, 12}, {18, 18.5, 15}},
         5,
         {},
         {},
         {{0, 2}, {0.5, 2}, {1, 1}}},
        {"zero bid skipped but its time counts",
         {{0, 10.1, 0}, {10, 10.1, 1}, {10.1, 10.2, 4}},
         4,
         {{0, 1}},
         {{0, 3.0}},
         {}},
        {"absent time stamp is skipped",
         {{10, 10.05, kNaN}, {10.05, 10.1, 2}, {10.1, 10.2, 3}},
         1,
         {{0, 1}},
         {{0, 1.0}},
         {}},
        {"big up move counts at every small distance",
         {{100, 100.1, 0}, {101.5, 101.6, 1}, {116, 116.1, 3}},
         3,
         {{0, 2}, {0.5, 2}, {1, 2}, {3, 1}, {5, 1}, {15, 1}},
         {{0, 1.5}, {0.5, 1.5}, {1, 1.5}, {3, 3.0}, {5, 3.0}, {15, 3.0}},
         {}},
    };
    for (const auto& r : rows) {
        // A fresh flow per row, because samples accumulate.
        QuoteFlow flow;
        for (const auto& s : r.samples) flow.update(s.bid, s.ask, s.timestamp);
        auto a = flow.analyze();
        EXPECT_EQ(a.duration, r.duration) << r.what;
        EXPECT_EQ(a.uplen, r.uplen) << r.what;
        EXPECT_EQ(a.upspeed, r.upspeed) << r.what;
        EXPECT_EQ(a.downlen, r.downlen) << r.what;
    }
}

TEST(QuoteFlow, KeepsTheLatest1200Samples) {
    QuoteFlow flow;
    // This makes 1201 updates, so the sample stamped 0 drops out and the duration is 1200 - 1 =
    // 1199.
    for (int i = 0; i <= 1200; ++i) flow.update(10, 10.05, i);
    EXPECT_EQ(flow.pairs().size(), 1200u);
    EXPECT_EQ(flow.pairs().front().timestamp, 1);
    EXPECT_EQ(flow.analyze().duration, 1199);
}

TEST(Levels, LevelConstruction) {
    LevelLevels l("sma", 432000, "open", 101);
    EXPECT_EQ(l.lookbackName, "start");
    EXPECT_EQ(l.level, 101.0);
    EXPECT_EQ(l.toString(),
              "LevelLevels(levelType='sma', lookback=432000, lookbackName='start', level=101.0)");
    EXPECT_EQ(LevelLevels("sma", 1, "Open", 1).lookbackName, "Open");
}

TEST(Levels, BreacherNamesItsDuration) {
    struct Row {
        int duration;
        const char* name;
    };
    // Units that are zero are left out unless the whole duration is zero. 694861 is 604800 + 86400
    // + 3600 + 60 + 1, one of each unit.
    const std::vector<Row> rows = {
        {86400, "1 day"},
        {1800, "30 minutes"},
        {90, "1 minute 30.00 seconds"},
        {0, "0.00 seconds"},
        {1, "1.00 second"},
        {3600, "1 hour"},
        {694861, "1 week 1 day 1 hour 1 minute 1.00 second"},
        {1209600, "2 weeks"},
    };
    for (const auto& r : rows) EXPECT_EQ(LevelBreacher(r.duration).durationName, r.name);
    // Equal durations must not mean shared state: a level added to one breacher may not show up in
    // the other.
    LevelBreacher a(86400), b(86400);
    EXPECT_TRUE(a.enabled);
    a.levels.emplace_back("sma", 1, "x", 1);
    EXPECT_TRUE(b.levels.empty());
    EXPECT_EQ(a.toString(),
              "LevelBreacher(duration=86400, levels=[LevelLevels(levelType='sma', lookback=1, "
              "lookbackName='x', level=1.0)], durationName='1 day', enabled=True)");
}

}  // namespace
}  // namespace kx::app::quote
