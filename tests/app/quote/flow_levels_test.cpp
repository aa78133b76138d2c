/*
 * Checks the bid/ask sample history with its move analysis, and the small records that describe
 * price levels. Samples go in through update(), are held in a ring of the latest 1200, and
 * analyze() turns them into a time span plus counts and mean times of up and down moves, keyed by
 * distance. The ring has a compact form that must give back the same bits as the samples it was
 * fed, so one test replays it against a plain list. The level tests pin default names and printed
 * text.
 */
#include <bit>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "app/quote/levels.hpp"
#include "app/quote/quoteflow.hpp"

namespace kx::app::quote {
namespace {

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
    // An up move at distance d needs a later bid at or above an earlier ask plus d; a down move
    // needs a later ask at or below an earlier bid minus d. In the last row the first sample's ask
    // of 100.1 is reached at distance 1 by the bid 101.5 after 1 s, and the second's 101.6 by 116
    // after 2 s, giving two moves averaging 1.5 s. At distance 3 only the 3 s move from first to
    // third counts, although 116 is also 14.4 above 101.6.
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
    // This gives 1201 samples, one more than fits, so the sample with time 0 drops out and the
    // span is 1200 - 1 = 1199.
    for (int i = 0; i <= 1200; ++i) flow.update(10, 10.05, i);
    EXPECT_EQ(flow.pairs().size(), 1200u);
    EXPECT_EQ(flow.pairs().front().timestamp, 1);
    EXPECT_EQ(flow.analyze().duration, 1199);
}

// Against a plain list of the latest 1200 samples: the same samples bit for
// bit and the same analysis, whether the ring stays compact or widens before
// or after it wraps.
TEST(QuoteFlow, SamplesReadBackExactly) {
    // Comparing bits tells -0.0 from 0.0, which == would treat as equal.
    auto bits = [](double v) { return std::bit_cast<uint64_t>(v); };
    struct Row {
        const char* what;
        int count;         // samples given
        int oddAt;         // sample whose bid is not a whole ten-thousandth, -1 for none
        double odd;        // that bid
        bool compactAfter;
    };
    // 250000.5 is a whole number of ten-thousandths, but 2,500,005,000 of them exceed the signed
    // 32-bit maximum of 2,147,483,647. Its sample, number 5 of 1300, has left the ring by the end
    // and compact() must still be false: dropping the odd price does not bring the compact form
    // back.
    const std::vector<Row> rows = {
        {"decimal prices wrap and stay compact", 2500, -1, 0, true},
        {"binary fraction widens before the wrap", 1500, 700, 0.1 + 0.2, false},
        {"binary fraction widens after the wrap", 2500, 2000, 10.05 + 1e-9, false},
        {"price beyond the integer range widens", 1300, 5, 250000.5, false},
        {"minus zero widens", 50, 10, -0.0, false},
        {"infinity widens", 50, 10, std::numeric_limits<double>::infinity(), false},
    };
    for (const auto& r : rows) {
        QuoteFlow flow;
        std::deque<FlowSample> model;
        for (int i = 0; i < r.count; ++i) {
            // Prices in cents as the broker's text parses, absent values now
            // and then, times that are not decimal.
            const int cents = 10000 + i * 7919 % 400 - 200;
            // The remainder runs from 0 to 399, so bids lie between 98.00 and 101.99, with the ask
            // 0.25 higher.
            double bid = cents / 100.0;
            double ask = i % 97 == 0 ? kNaN : (cents + 25) / 100.0;
            if (i % 89 == 0) bid = 0;
            // Comes after the zero-bid line so that the odd price wins if both fall on one sample.
            if (i == r.oddAt) bid = r.odd;
            const FlowSample s{bid, ask, 1.7e9 + i / 3.0};
            flow.update(s.bid, s.ask, s.timestamp);
            model.push_back(s);
            if (model.size() > QuoteFlow::CAPACITY) model.pop_front();
        }
        EXPECT_EQ(flow.compact(), r.compactAfter) << r.what;
        ASSERT_EQ(flow.pairs().size(), model.size()) << r.what;
        QuoteFlow reference;  // the model replayed: it never wrapped
        for (size_t i = 0; i < model.size(); ++i) {
            const FlowSample got = flow.pairs()[i];
            // For an absent ask, being NaN is enough; its bit pattern may differ.
            const bool same = bits(got.bid) == bits(model[i].bid) &&
                              (std::isnan(got.ask) ? std::isnan(model[i].ask)
                                                   : bits(got.ask) == bits(model[i].ask)) &&
                              bits(got.timestamp) == bits(model[i].timestamp);
            ASSERT_TRUE(same) << r.what << " at " << i;
            reference.update(model[i].bid, model[i].ask, model[i].timestamp);
        }
        const auto a = flow.analyze(), b = reference.analyze();
        EXPECT_EQ(a.duration, b.duration) << r.what;
        EXPECT_EQ(a.uplen, b.uplen) << r.what;
        EXPECT_EQ(a.upspeed, b.upspeed) << r.what;
        EXPECT_EQ(a.downlen, b.downlen) << r.what;
        EXPECT_EQ(a.downspeed, b.downspeed) << r.what;
    }
}

TEST(Levels, LevelConstruction) {
    // Lower-case "open" is replaced by "start", while "Open" below is kept as given.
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
    // Units that are zero are left out, and seconds carry two decimals; only a duration of 0 still
    // shows its seconds. 694861 is 604800 + 86400 + 3600 + 60 + 1, one of each unit, so every name
    // is singular.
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
    LevelBreacher a(86400), b(86400);
    EXPECT_TRUE(a.enabled);
    // Adding to one breacher must not show up in the other: each owns its list.
    a.levels.emplace_back("sma", 1, "x", 1);
    EXPECT_TRUE(b.levels.empty());
    EXPECT_EQ(a.toString(),
              "LevelBreacher(duration=86400, levels=[LevelLevels(levelType='sma', lookback=1, "
              "lookbackName='x', level=1.0)], durationName='1 day', enabled=True)");
}

}  // namespace
}  // namespace kx::app::quote
