/*
 * Pins bar building and the RSI to values worked by hand, then holds the classes that serve
 * several windows at once to the classes that serve one. In those comparisons every window gets a
 * single-window object of its own, both sides take the same prices in the same order, and their
 * state is compared after each price. The single-window classes are thus the reference, and a
 * mistake made alike on both sides would show only in the worked tables. Windows must be added to
 * a shared set before its first price.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "app/tinyalgo/bars.hpp"
#include "app/tinyalgo/rsi.hpp"
#include "util/error.hpp"

namespace kx::app::tinyalgo {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(BarAggregator, CutsPricesIntoWindowsAndHandsOutCompletedBars) {
    struct Step {
        double t, price;
        std::optional<Bar> completed;
    };
    // Bar values read start, open, high, low, close. The prices 10, 12 and 9 fall in 120 to 180,
    // so the price at 180.0 hands out {120, 10, 12, 9, 9} and opens the next bar with 11.
    const std::vector<Step> steps = {
        {120.0, 10, std::nullopt},
        {150.5, 12, std::nullopt},
        {179.9, 9, std::nullopt},
        {180.0, 11, Bar{120, 10, 12, 9, 9}},    // a boundary belongs to the new window
        {400.0, 13, Bar{180, 11, 11, 11, 11}},  // no bars for the empty windows 240 and 300
    };
    BarAggregator agg(60);
    EXPECT_FALSE(agg.current());
    for (const auto& s : steps) EXPECT_EQ(agg.update(s.price, s.t), s.completed) << "t=" << s.t;
    ASSERT_TRUE(agg.current());
    // 400 lies in the window from 360 to 420, so the open bar starts at 360 and not at the time of
    // its first price.
    EXPECT_EQ(*agg.current(), (Bar{360, 13, 13, 13, 13}));
}

TEST(BarAggregator, MergesAnEarlierWindowIntoTheOpenBar) {
    BarAggregator agg(60);
    agg.update(10, 130);
    // Time 70 belongs to the window at 60, before the open one at 120. The late price completes
    // nothing and doesn't move the start; it raises the high to 14 and becomes the close.
    EXPECT_EQ(agg.update(14, 70), std::nullopt);
    EXPECT_EQ(*agg.current(), (Bar{120, 10, 14, 10, 14}));
}

TEST(BarAggregator, AlignmentShiftsTheGrid) {
    // With an alignment of 15 the 60-second bars start at 15, 75, 135 and so on. Time 100 falls in
    // the bar at 75, and 135 is itself a start.
    BarAggregator agg(60, 15);
    agg.update(1, 100);
    EXPECT_EQ(agg.current()->timestamp, 75);
    EXPECT_EQ(agg.barStart(135), 135);
}

TEST(BarAggregator, NanPriceBecomesCloseButNotHighOrLow) {
    BarAggregator agg(60);
    agg.update(10, 0.5);
    agg.update(kNaN, 1.0);
    EXPECT_EQ(agg.current()->high, 10);
    EXPECT_EQ(agg.current()->low, 10);
    // NaN never compares equal, even to itself, so EXPECT_EQ can't be used here.
    EXPECT_TRUE(std::isnan(agg.current()->close));
}

TEST(BarAggregator, RefusesAPeriodBelowOneSecond) {
    EXPECT_THROW(BarAggregator(0), util::Error);
}

// Prices and times that open, extend, merge into and complete bars of several
// periods at once: every period must give what a BarAggregator of its own does.
TEST(BarWindows, EachPeriodMatchesABarAggregatorOfItsOwn) {
    // Each pair is a period and its alignment. The period 60 occurs twice, so a period doesn't
    // identify a window; the views are looked up by the order in which they were added.
    const std::vector<std::pair<int, int>> periods = {{1, 0}, {60, 0}, {60, 15}, {180, 0}, {7, 3}};
    struct Tick {
        double t, price;
    };
    // Time steps back at 70, which is an earlier window for the 60-second bars but still the open
    // one for the 180-second bars. 194.9 and 195 lie on either side of a boundary only on the grid
    // shifted by 15. The NaN, the zeros of both signs and the leap to 4000 cover odd prices and
    // empty windows.
    std::vector<Tick> ticks = {{120, 10}, {120, 9},     {130.5, 12},  {70, 14},     {179.9, 11},
                               {180, 8},  {180, kNaN},  {194.9, 8.5}, {195, 13},    {400, 7},
                               {399, 16}, {4000, 2.25}, {4000.2, 0},  {4001, -1.5}, {4100, -0.0}};
    // Ticks 2.5 s apart complete a 1-second bar each time and the longer bars now and then, with
    // prices from 5 to 7.5.
    for (int i = 0; i < 300; ++i) ticks.push_back({4200 + i * 2.5, 5 + (i * 37 % 11) * 0.25});

    BarWindows shared;
    std::vector<BarAggregator> alone;
    for (auto [period, alignment] : periods) {
        shared.add(period, alignment);
        alone.emplace_back(period, alignment);
    }
    EXPECT_FALSE(shared[0].second.current());
    for (size_t i = 0; i < ticks.size(); ++i) {
        std::vector<std::pair<int, Bar>> completed, expected;
        shared.update(ticks[i].price, ticks[i].t,
                      [&](int period, const Bar& bar) { completed.emplace_back(period, bar); });
        for (size_t p = 0; p < periods.size(); ++p) {
            if (auto bar = alone[p].update(ticks[i].price, ticks[i].t))
                expected.emplace_back(periods[p].first, *bar);
        }
        // Completed bars are matched by index, so the shared set must report them in the order its
        // periods were added.
        ASSERT_EQ(completed.size(), expected.size()) << "tick #" << i;
        for (size_t k = 0; k < expected.size(); ++k) {
            EXPECT_EQ(completed[k].first, expected[k].first) << "tick #" << i;
            // Comparing bytes lets a NaN close match itself and tells -0.0 from 0.0; operator== on
            // doubles does neither.
            EXPECT_EQ(std::memcmp(&completed[k].second, &expected[k].second, sizeof(Bar)), 0)
                << "tick #" << i << " period " << expected[k].first;
        }
        for (size_t p = 0; p < periods.size(); ++p) {
            const auto& [key, view] = shared[p];
            ASSERT_EQ(key, periods[p].first);
            const std::optional<Bar> open = view.current();
            ASSERT_TRUE(open);
            EXPECT_EQ(std::memcmp(&*open, &*alone[p].current(), sizeof(Bar)), 0)
                << "tick #" << i << " period " << key;
        }
    }
}

// Sets whose periods begin alike and then differ keep their own grids: each
// period of each set reads as a BarAggregator of its own.
TEST(BarWindows, SetsOfOtherPeriodsKeepTheirOwn) {
    // Against the first list, the second differs only in the alignment of its second period, the
    // third stops early and the fourth goes on. The sets are fed in turn at each tick, so state
    // leaking from one to another would show.
    const std::vector<std::vector<std::pair<int, int>>> lists = {
        {{60, 0}, {180, 0}}, {{60, 0}, {180, 15}}, {{60, 0}}, {{60, 0}, {180, 0}, {7, 3}}};
    std::vector<std::unique_ptr<BarWindows>> sets;
    std::vector<std::vector<BarAggregator>> alone(lists.size());
    for (size_t s = 0; s < lists.size(); ++s) {
        sets.push_back(std::make_unique<BarWindows>());
        for (auto [period, alignment] : lists[s]) {
            sets[s]->add(period, alignment);
            alone[s].emplace_back(period, alignment);
        }
    }
    for (int i = 0; i < 400; ++i) {
        const double t = 1000 + i * 2.5, price = 5 + (i * 37 % 11) * 0.25;
        for (size_t s = 0; s < lists.size(); ++s) {
            std::vector<std::pair<int, Bar>> completed, expected;
            sets[s]->update(price, t, [&](int p, const Bar& b) { completed.emplace_back(p, b); });
            for (size_t p = 0; p < lists[s].size(); ++p) {
                if (auto bar = alone[s][p].update(price, t))
                    expected.emplace_back(lists[s][p].first, *bar);
                const auto& view = (*sets[s])[p].second;
                ASSERT_EQ(view.period_seconds(), lists[s][p].first);
                ASSERT_EQ(view.alignment(), lists[s][p].second);
                const std::optional<Bar> open = view.current();
                ASSERT_TRUE(open);
                ASSERT_EQ(std::memcmp(&*open, &*alone[s][p].current(), sizeof(Bar)), 0)
                    << "set " << s << " period " << p << " tick #" << i;
            }
            // These prices are all finite, so plain equality is enough for the completed bars.
            ASSERT_EQ(completed, expected) << "set " << s << " tick #" << i;
        }
    }
}

TEST(BarWindows, PeriodsAreAddedBeforeThePricesAndAtLeastASecond) {
    BarWindows bars;
    // A refused period leaves the set usable: 60 can still be added and becomes the first window.
    EXPECT_THROW(bars.add(0), util::Error);
    bars.add(60);
    bars.update(1.0, 100, [](int, const Bar&) {});
    EXPECT_THROW(bars.add(120), util::Error);
    EXPECT_EQ(bars[0].second.period_seconds(), 60);
}

TEST(RSI, FollowsTheWorkedCloses) {
    struct Row {
        int length;
        std::vector<double> closes, values;
    };
    const std::vector<double> closes = {10, 11, 10, 12, 12, 9};
    // Until a window has seen as many changes as its length, the averages are plain means of the
    // changes so far. For length 14 the last close gives gains 3/5 and losses 4/5, so 100 * 0.6 /
    // 1.4 = 300/7. After that each average becomes (old * (length - 1) + new) / length: for length
    // 2 the rise to 12 gives gain (0.5 + 2) / 2 = 1.25 and loss 0.25, which is 250/3. With no loss
    // the value is 100.
    const std::vector<Row> rows = {
        {14, closes, {50.0, 100.0, 50.0, 75.0, 75.0, 300.0 / 7}},
        {2, closes, {50.0, 100.0, 50.0, 250.0 / 3, 250.0 / 3, 50.0 / 3}},
        {1, closes, {50.0, 100.0, 0.0, 100.0, 100.0, 0.0}},
        // A close of 0 is taken, and the next one seeds again without counting the change.
        {14, {10, 11, 0, 5, 6}, {50.0, 100.0, 100.0 / 12, 50.0, 200.0 / 13}},
        // Equal second price: no loss seen yet.
        {14, {10, 10}, {50.0, 100.0}},
        {14, {10, 9}, {50.0, 0.0}},
    };
    for (const auto& r : rows) {
        RSILive rsi(r.length);
        EXPECT_EQ(rsi.current(), 50.0);
        for (size_t i = 0; i < r.closes.size(); ++i)
            EXPECT_NEAR(rsi.update(r.closes[i]), r.values[i], 1e-9)
                << "length " << r.length << " close #" << i;
    }
}

TEST(RSI, WorkedAveragesAndCounter) {
    RSI rsi(14);
    for (double c : {10, 11, 10, 12, 12, 9}) rsi.update(c);
    // Changes are counted, not closes: six closes make five changes. The gains 1 and 2 average
    // 3/5, the losses 1 and 3 average 4/5.
    EXPECT_EQ(rsi.updated(), 5);
    EXPECT_NEAR(rsi.avgGain(), 0.6, 1e-12);
    EXPECT_NEAR(rsi.avgLoss(), 0.8, 1e-12);
    RSI reseeded(14);
    for (double c : {10, 11, 0, 5, 6}) reseeded.update(c);
    // The step from 0 to 5 only seeds, so the counted changes are 10 to 11, 11 to 0 and 5 to 6.
    // The averages from before the reseed are kept.
    EXPECT_EQ(reseeded.updated(), 3);
}

TEST(RSI, NanCloseIsSkippedInsteadOfPoisoningTheAverages) {
    RSILive rsi(14);
    for (double c : {10.0, 11.0, kNaN, 10.0}) rsi.update(c);
    // The change after the NaN is measured from 11, the last real close: one gain of 1 and one
    // loss of 1 give 50. Each average is built from the one before, so a NaN let in would never
    // leave.
    EXPECT_EQ(rsi.current(), 50.0);
    EXPECT_EQ(rsi.rsi().prevClose(), 10.0);
    EXPECT_EQ(rsi.rsi().updated(), 2);
}

TEST(RSI, RefusesLengthBelowOne) {
    EXPECT_THROW(RSI(0), util::Error);
    EXPECT_THROW(RSILive(-3), util::Error);
}

// Windows of different lengths share one previous close and one count of
// changes; each must still read bit for bit as an RSILive of its own, through
// the warm-up (updates below a window's length), reseeds after a close of 0,
// ignored NaN closes, flat stretches and long runs.
TEST(RSILiveWindows, EachWindowMatchesAnRSILiveOfItsOwn) {
    // Length 1 is warmed up by the first change, 360 during the long walk, and 7200 never in these
    // rows, so both formulas are compared.
    const std::vector<int> lengths = {1, 2, 3, 14, 360, 7200};
    struct Row {
        const char* what;
        std::vector<double> closes;
    };
    std::vector<double> walk;
    for (int i = 0; i < 1000; ++i) walk.push_back(100 + (i * 7919 % 23) * 0.25 - (i % 5) * 0.5);
    const std::vector<Row> rows = {
        {"worked closes", {10, 11, 10, 12, 12, 9}},
        {"a close of 0 reseeds", {10, 11, 0, 5, 6, 0, 0, 4, 3}},
        {"NaN closes are skipped", {kNaN, 10, kNaN, 11, kNaN, kNaN, 10.5}},
        {"flat, then one loss", {10, 10, 10, 10, 9.75}},
        {"negative and tiny prices", {-1.5, -1.25, 1e-300, -0.0, 2.5e-7, 3}},
        {"a long walk", walk},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        RSILiveWindows shared;
        std::vector<RSILive> alone;
        for (size_t w = 0; w < lengths.size(); ++w) {
            shared.add(static_cast<int>(w + 1) * 30, lengths[w]);
            alone.emplace_back(lengths[w]);
        }
        auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
        // Pass 0 compares the windows before any close; pass i compares them after i closes.
        for (size_t i = 0; i <= r.closes.size(); ++i) {
            if (i > 0) {
                shared.update(r.closes[i - 1]);
                for (auto& a : alone) a.update(r.closes[i - 1]);
            }
            for (size_t w = 0; w < lengths.size(); ++w) {
                const auto& [seconds, view] = shared[w];
                const RSI got = view.rsi(), want = alone[w].rsi();
                ASSERT_EQ(seconds, static_cast<int>(w + 1) * 30);
                ASSERT_EQ(view.length(), lengths[w]);
                ASSERT_TRUE(same(view.current(), alone[w].current()))
                    << "length " << lengths[w] << " after close #" << i << ": " << view.current()
                    << " vs " << alone[w].current();
                ASSERT_TRUE(same(got.current(), want.current()));
                ASSERT_TRUE(same(got.prevClose(), want.prevClose())) << "after close #" << i;
                ASSERT_EQ(got.updated(), want.updated()) << "after close #" << i;
                ASSERT_TRUE(same(got.avgGain(), want.avgGain())) << "after close #" << i;
                ASSERT_TRUE(same(got.avgLoss(), want.avgLoss())) << "after close #" << i;
            }
        }
    }
}

// Sets whose lengths begin alike and then differ keep their own: each window of
// each set reads as an RSILive of its own.
TEST(RSILiveWindows, SetsOfOtherLengthsKeepTheirOwn) {
    // Lengths 20 and 30 give the same averages for the first 20 changes and part at the 21st, so
    // the 300 closes below are needed to tell the first two sets apart.
    const std::vector<std::vector<int>> lists = {{14, 20}, {14, 30}, {14}, {14, 20, 2}};
    std::vector<std::unique_ptr<RSILiveWindows>> sets;
    std::vector<std::vector<RSILive>> alone(lists.size());
    for (size_t s = 0; s < lists.size(); ++s) {
        sets.push_back(std::make_unique<RSILiveWindows>());
        for (size_t w = 0; w < lists[s].size(); ++w) {
            sets[s]->add(static_cast<int>(w + 1) * 30, lists[s][w]);
            alone[s].emplace_back(lists[s][w]);
        }
    }
    auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    for (int i = 0; i < 300; ++i) {
        const double close = 100 + (i * 7919 % 23) * 0.25 - (i % 5) * 0.5;
        for (size_t s = 0; s < lists.size(); ++s) {
            sets[s]->update(close);
            for (size_t w = 0; w < lists[s].size(); ++w) {
                alone[s][w].update(close);
                const auto& view = (*sets[s])[w].second;
                ASSERT_EQ(view.length(), lists[s][w]);
                ASSERT_TRUE(same(view.current(), alone[s][w].current()))
                    << "set " << s << " window " << w << " close #" << i;
                ASSERT_TRUE(same(view.rsi().avgGain(), alone[s][w].rsi().avgGain()));
                ASSERT_TRUE(same(view.rsi().avgLoss(), alone[s][w].rsi().avgLoss()));
            }
        }
    }
}

TEST(RSILiveWindows, WindowsAreAddedBeforeThePricesWithALengthOfAtLeastOne) {
    RSILiveWindows rsis;
    EXPECT_THROW(rsis.add(30, 0), util::Error);
    rsis.add(30, 14);
    rsis.update(kNaN);  // ignored: windows can still be added
    rsis.add(60, 28);
    // The first real close makes no change yet, but it already bars further windows.
    rsis.update(10);
    EXPECT_THROW(rsis.add(90, 14), util::Error);
    // Only 30 and 60 count; neither refused add left a window behind.
    EXPECT_EQ(rsis.size(), 2u);
}

}  // namespace
}  // namespace kx::app::tinyalgo
