#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "app/tinyalgo/atr.hpp"
#include "app/tinyalgo/nineturn.hpp"
#include "app/tinyalgo/ring.hpp"
#include "util/error.hpp"

namespace kx::app::tinyalgo {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(ATR, WarmsUpThenSmoothsWithItsLength) {
    ATR atr(3);
    EXPECT_EQ(atr.current(), 0);
    struct Row {
        double high, low, close, value;
    };
    const std::vector<Row> rows = {
        {10, 8, 9, 2.0}, {12, 9, 11, 2.5}, {13, 12, 12.5, 7.0 / 3}, {14, 13, 13, 37.0 / 18}};
    for (const auto& r : rows) EXPECT_NEAR(atr.update(r.high, r.low, r.close), r.value, 1e-12);
    EXPECT_EQ(atr.updated(), 4);
    EXPECT_EQ(atr.prevClose(), 13);
}

TEST(ATR, FirstRangeIgnoresTheClose) {
    ATR atr;
    EXPECT_EQ(atr.update(5, 2, 100), 3);
}

TEST(ATR, RefusesLengthZero) {
    EXPECT_THROW(ATR(0), util::Error);
    EXPECT_THROW(ATRLive(0, 10), util::Error);
}

TEST(ATRLive, FollowsTheWorkedPrices) {
    struct Row {
        int length, bufferLength;
        std::vector<double> prices, values;
    };
    const std::vector<Row> rows = {
        {3, 3, {100, 100, 101, 103, 102, 102}, {0, 0, 1, 5.0 / 3, 16.0 / 9, 41.0 / 27}},
        {20, 55, {7, 7, 7, 7}, {0, 0, 0, 0}},  // a price that never changes stays at 0
        // NaN is skipped: the window and the average carry on as if it never came.
        {3, 3, {100, 100, kNaN, 101, 103}, {0, 0, 0, 1, 5.0 / 3}},
    };
    for (const auto& r : rows) {
        ATRLive atr(r.length, r.bufferLength);
        for (size_t i = 0; i < r.prices.size(); ++i)
            EXPECT_NEAR(atr.update(r.prices[i]), r.values[i], 1e-12) << "price #" << i;
    }
}

TEST(ATRLive, WindowExtremesMatchABruteForceScan) {
    std::mt19937 gen(7);
    std::normal_distribution<double> step(0, 1);
    const int window = 37;
    ATRLive atr(50, window);
    std::vector<double> prices;
    double p = 100;
    for (int i = 0; i < 2000; ++i) {
        p += std::round(step(gen) * 4) / 4;
        prices.push_back(p);
        atr.update(p);
        auto first = prices.end() - std::min<long>(window, prices.size());
        ASSERT_EQ(atr.high(), *std::max_element(first, prices.end())) << i;
        ASSERT_EQ(atr.low(), *std::min_element(first, prices.end())) << i;
    }
}

TEST(ATRLiveWindows, EachWindowMatchesAnATRLiveOfItsOwn) {
    struct Spec {
        int seconds, length, buffer;
    };
    const std::vector<Spec> specs = {{30, 5, 3}, {60, 10, 7}, {90, 20, 1}, {300, 50, 37},
                                     {900, 3, 128}};
    ATRLiveWindows shared;
    std::vector<ATRLive> alone;
    for (const auto& s : specs) {
        shared.add(s.seconds, s.length, s.buffer);
        alone.emplace_back(s.length, s.buffer);
    }
    std::mt19937 gen(11);
    std::normal_distribution<double> step(0, 1);
    double p = 100;
    for (int i = 0; i < 5000; ++i) {
        // Flat stretches and gaps test the ties and the ignored prices.
        if (i % 97 == 0) {
            p = std::nan("");
        } else if (i % 5 != 0) {
            p = (std::isnan(p) ? 100 : p) + std::round(step(gen) * 4) / 4;
        }
        shared.update(p);
        for (size_t w = 0; w < specs.size(); ++w) {
            alone[w].update(p);
            const auto& [seconds, win] = shared[w];
            ASSERT_EQ(seconds, specs[w].seconds);
            ASSERT_EQ(win.current(), alone[w].current()) << "window " << w << " price #" << i;
            if (alone[w].atr().updated() > 0) {
                ASSERT_EQ(win.high(), alone[w].high()) << "window " << w << " price #" << i;
                ASSERT_EQ(win.low(), alone[w].low()) << "window " << w << " price #" << i;
            }
        }
    }
}

// Sets whose windows begin alike and then differ keep their own lengths: each
// window of each set reads as an ATRLive of its own.
TEST(ATRLiveWindows, SetsOfOtherWindowsKeepTheirOwn) {
    struct Spec {
        int length, buffer;
    };
    const std::vector<std::vector<Spec>> lists = {
        {{20, 10}, {40, 20}}, {{20, 10}, {40, 30}}, {{20, 10}}, {{20, 10}, {40, 20}, {5, 3}}};
    std::vector<std::unique_ptr<ATRLiveWindows>> sets;
    std::vector<std::vector<ATRLive>> alone(lists.size());
    for (size_t s = 0; s < lists.size(); ++s) {
        sets.push_back(std::make_unique<ATRLiveWindows>());
        for (size_t w = 0; w < lists[s].size(); ++w) {
            sets[s]->add(static_cast<int>(w + 1) * 30, lists[s][w].length, lists[s][w].buffer);
            alone[s].emplace_back(lists[s][w].length, lists[s][w].buffer);
        }
    }
    std::mt19937 gen(5);
    std::normal_distribution<double> step(0, 1);
    double p = 100;
    for (int i = 0; i < 2000; ++i) {
        p += std::round(step(gen) * 4) / 4;
        for (size_t s = 0; s < lists.size(); ++s) {
            sets[s]->update(p);
            for (size_t w = 0; w < lists[s].size(); ++w) {
                alone[s][w].update(p);
                const auto& win = (*sets[s])[w].second;
                ASSERT_EQ(win.length(), lists[s][w].length);
                ASSERT_EQ(win.bufferLength(), lists[s][w].buffer);
                ASSERT_EQ(win.current(), alone[s][w].current())
                    << "set " << s << " window " << w << " price #" << i;
                ASSERT_EQ(win.high(), alone[s][w].high());
                ASSERT_EQ(win.low(), alone[s][w].low());
            }
        }
    }
}

// A shared window reads as the ATRLive that kept its own queues.
void assertSameWindow(const ATRLiveWindows::Window& win, const ATRLive& alone, size_t w, int i) {
    ASSERT_EQ(win.high(), alone.high()) << "window " << w << " price #" << i;
    ASSERT_EQ(win.low(), alone.low()) << "window " << w << " price #" << i;
    ASSERT_EQ(win.current(), alone.current()) << "window " << w << " price #" << i;
}

TEST(ATRLiveWindows, QueuesOutgrowTheirFirstRingOnALongTrend) {
    // A fall of 700 prices holds every one of them in the highs' queue of a long
    // window, then a rise does the same to the lows': well past the first ring.
    const std::vector<std::pair<int, int>> specs = {{60, 1000}, {90, 300}, {120, 7}};
    ATRLiveWindows shared;
    std::vector<ATRLive> alone;
    for (const auto& [seconds, buffer] : specs) {
        shared.add(seconds, 5, buffer);
        alone.emplace_back(5, buffer);
    }
    for (int i = 0; i < 2100; ++i) {
        const double p = i < 700 ? 1000 - i * 0.25 : i < 1400 ? 825 + (i - 700) * 0.25 : 1000;
        shared.update(p);
        for (size_t w = 0; w < specs.size(); ++w) {
            alone[w].update(p);
            ASSERT_NO_FATAL_FAILURE(assertSameWindow(shared[w].second, alone[w], w, i));
        }
    }
}

TEST(ATRLiveWindows, FrontsThatExpireOrAreDroppedFromTheBackMatchAnATRLive) {
    // Each shape moves the windows' fronts another way: a sawtooth expires them
    // in turn, a spike holds one front until it leaves every window, a climb
    // drops the highs' fronts from the back on every price, and a zigzag does
    // both at once to short windows.
    struct Shape {
        const char* name;
        double (*price)(int);
    };
    const std::vector<Shape> shapes = {
        {"sawtooth", [](int i) { return 100.0 + std::abs(i % 80 - 40); }},
        {"spike then fall", [](int i) { return i % 300 == 0 ? 500.0 : 200.0 - (i % 300) * 0.5; }},
        {"climb", [](int i) { return 100.0 + i * 0.25; }},
        {"zigzag", [](int i) { return i % 2 ? 101.0 : 99.0 + (i % 7) * 0.1; }},
    };
    const std::vector<int> buffers = {1, 5, 37, 61, 240};
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        ATRLiveWindows shared;
        std::vector<ATRLive> alone;
        for (size_t w = 0; w < buffers.size(); ++w) {
            shared.add(10 * (static_cast<int>(w) + 1), 14, buffers[w]);
            alone.emplace_back(14, buffers[w]);
        }
        for (int i = 0; i < 1500; ++i) {
            const double p = shape.price(i);
            shared.update(p);
            for (size_t w = 0; w < buffers.size(); ++w) {
                alone[w].update(p);
                ASSERT_NO_FATAL_FAILURE(assertSameWindow(shared[w].second, alone[w], w, i));
            }
        }
    }
}

TEST(ATRLiveWindows, WindowsAreAddedBeforeThePrices) {
    ATRLiveWindows atrs;
    atrs.add(30, 5, 3);
    atrs.update(1.0);
    EXPECT_THROW(atrs.add(60, 5, 3), util::Error);
    EXPECT_THROW(ATRLiveWindows().add(30, 0, 3), util::Error);
}

// Windows keep their queue positions and update numbers by their low bits:
// past 65,536 of each they wrap, while trends fill the longest window's queues.
TEST(ATRLiveWindows, TheLongestBufferMatchesAnATRLiveWhereItsPositionsWrap) {
    EXPECT_THROW(ATRLiveWindows().add(30, 5, ATRLiveWindows::MAX_BUFFER + 1), util::Error);
    const std::vector<int> buffers = {1, 61, 5000, ATRLiveWindows::MAX_BUFFER};
    ATRLiveWindows shared;
    std::vector<ATRLive> alone;
    for (size_t w = 0; w < buffers.size(); ++w) {
        shared.add(10 * (static_cast<int>(w) + 1), 14, buffers[w]);
        alone.emplace_back(14, buffers[w]);
    }
    std::mt19937 gen(3);
    std::normal_distribution<double> step(0, 1);
    double p = 10000;
    for (int i = 0; i < 320000; ++i) {
        // A fall and a rise each longer than the longest buffer, then a walk:
        // each fall moves the highs' queue 17,000 positions on, each rise the lows'.
        const int phase = i % 40000;
        p += phase < 17000 ? -0.25 : phase < 34000 ? 0.25 : std::round(step(gen) * 4) / 4;
        shared.update(p);
        for (size_t w = 0; w < buffers.size(); ++w) {
            alone[w].update(p);
            ASSERT_NO_FATAL_FAILURE(assertSameWindow(shared[w].second, alone[w], w, i));
        }
    }
}

TEST(RingBuffer, DropsTheOldestWhenFull) {
    RingBuffer<int> q(3);
    for (int i = 1; i <= 40; ++i) q.push_back(i);
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(q.front(), 38);
    EXPECT_EQ(q[1], 39);
    EXPECT_EQ(q.back(), 40);
    RingBuffer<int> big(100);
    for (int i = 0; i < 50; ++i) big.push_back(i);
    big.pop_front();
    for (int i = 50; i < 120; ++i) big.push_back(i);  // grows past its first storage
    EXPECT_EQ(big.size(), 100u);
    EXPECT_EQ(big.front(), 20);
    EXPECT_EQ(big.back(), 119);
}

TEST(NineTurn, CountsAgainstTheOldestHeldClose) {
    struct Step {
        double close;
        NineTurnSignals signals;
        int buy_count, sell_count;
    };
    // buy_th 3, sell_th 3, close_diff 2, buffer_events 3.
    const std::vector<Step> steps = {
        {10, {false, false}, 0, 0}, {9, {false, false}, 0, 0}, {8, {false, false}, 1, 0},
        {7, {false, false}, 2, 0},  {6, {true, false}, 3, 0},  {5, {false, false}, 4, 0},
        {9, {false, false}, 0, 1},  {6, {false, false}, 0, 0},
    };
    NineTurn nine(3, 3, 2, 3);
    for (const auto& s : steps) {
        EXPECT_EQ(nine.update(s.close), s.signals) << "close " << s.close;
        EXPECT_EQ(nine.current().buy_count, s.buy_count) << "close " << s.close;
        EXPECT_EQ(nine.current().sell_count, s.sell_count) << "close " << s.close;
    }
}

TEST(NineTurn, DefaultCollectsFourClosesThenComparesWithTheFirst) {
    NineTurn nine;
    EXPECT_EQ(nine.current(), NineTurnState{});
    std::vector<int> buys;
    for (double c : {10, 11, 12, 13, 9, 8}) {
        nine.update(c);
        buys.push_back(nine.current().buy_count);
    }
    EXPECT_EQ(buys, (std::vector<int>{0, 0, 0, 0, 1, 2}));
}

TEST(NineTurn, ZeroCloseMakesTheNextUpdatePrimingAndKeepsTheSignal) {
    NineTurn nine(1, 9, 0, 5);
    nine.update(10);
    EXPECT_EQ(nine.update(0), (NineTurnSignals{true, false}));   // 0 < 10: buy count 1
    EXPECT_EQ(nine.update(4), (NineTurnSignals{false, false}));  // priming
    EXPECT_TRUE(nine.current().buy_signal);
    EXPECT_EQ(nine.closesHeld(), 3u);
}

}  // namespace
}  // namespace kx::app::tinyalgo
