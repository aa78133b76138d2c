// The request-id table of subscribed tickers: it must answer exactly as a map
// would through any run of adds, replacements and removals.

#include "broker/ticker_slots.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace kx::broker {
namespace {

// Checks every id a step may have touched, and the whole content, against the map.
void expectSame(const TickerSlots& slots, const std::map<int64_t, std::shared_ptr<Ticker>>& want,
                const std::vector<int64_t>& ids) {
    ASSERT_EQ(slots.size(), want.size());
    for (int64_t id : ids) {
        const TickerSlot* got = slots.find(id);
        auto it = want.find(id);
        if (it == want.end()) {
            EXPECT_EQ(got, nullptr) << "id " << id;
        } else {
            ASSERT_NE(got, nullptr) << "id " << id;
            EXPECT_EQ(got->ticker, it->second) << "id " << id;
        }
    }
    size_t seen = 0;
    slots.forEach([&](int64_t id, const TickerSlot& slot) {
        ++seen;
        auto it = want.find(id);
        ASSERT_NE(it, want.end()) << "id " << id;
        EXPECT_EQ(slot.ticker, it->second);
    });
    EXPECT_EQ(seen, want.size());
}

// Id sets that stress the probing: consecutive ids (as a session hands them
// out), multiples of a power of two (which share low bits), and negative and
// extreme ids (a malformed frame may carry any).
struct IdCase {
    const char* name;
    std::vector<int64_t> ids;
};

std::vector<IdCase> idCases() {
    std::vector<IdCase> cases = {{"consecutive", {}}, {"multiples of 1024", {}}, {"extremes", {}}};
    for (int64_t k = 1; k <= 300; ++k) cases[0].ids.push_back(k);
    for (int64_t k = 0; k < 300; ++k) cases[1].ids.push_back(k * 1024);
    for (int64_t k = 0; k < 100; ++k) {
        cases[2].ids.push_back(-k);
        cases[2].ids.push_back(INT64_MIN + k);
        cases[2].ids.push_back(INT64_MAX - k);
    }
    return cases;
}

TEST(TickerSlots, AnswersAsAMapThroughAddsReplacementsAndRemovals) {
    for (const IdCase& c : idCases()) {
        SCOPED_TRACE(c.name);
        TickerSlots slots;
        std::map<int64_t, std::shared_ptr<Ticker>> want;
        std::mt19937 rng(7);
        std::uniform_int_distribution<size_t> pick(0, c.ids.size() - 1);
        for (int step = 0; step < 3000; ++step) {
            const int64_t id = c.ids[pick(rng)];
            // Adds outweigh removals early, removals late: the table grows, then
            // empties through long runs of shifted entries.
            const bool add = (step < 1500) ? rng() % 4 != 0 : rng() % 4 == 0;
            if (add) {
                auto t = makeLiveTicker();
                slots.set(id, {t, false});
                want[id] = t;
            } else {
                slots.erase(id);
                want.erase(id);
            }
            if (step % 100 == 99) expectSame(slots, want, c.ids);
        }
        expectSame(slots, want, c.ids);
        for (int64_t id : c.ids) {
            slots.erase(id);
            want.erase(id);
        }
        expectSame(slots, want, c.ids);
    }
}

TEST(TickerSlots, KeepsASlotsFlagUntilReplacedAndTakesANullTickerAsRemoval) {
    TickerSlots slots;
    auto a = makeLiveTicker();
    slots.set(5, {a, false});
    slots.find(5)->inBatch = true;
    for (int64_t id = 6; id < 200; ++id) slots.set(id, {makeLiveTicker(), false});  // grows
    ASSERT_NE(slots.find(5), nullptr);
    EXPECT_TRUE(slots.find(5)->inBatch);
    EXPECT_EQ(slots.find(5)->ticker, a);

    slots.set(5, {a, false});
    EXPECT_FALSE(slots.find(5)->inBatch);
    EXPECT_EQ(slots.size(), 195u);

    slots.set(5, {nullptr, false});
    EXPECT_EQ(slots.find(5), nullptr);
    EXPECT_EQ(slots.size(), 194u);

    slots.clear();
    EXPECT_EQ(slots.size(), 0u);
    EXPECT_EQ(slots.find(6), nullptr);
    slots.set(6, {a, false});
    EXPECT_EQ(slots.find(6)->ticker, a);
}

}  // namespace
}  // namespace kx::broker
