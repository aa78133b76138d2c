/*
 * Tests how a price rule picks its increment and rounds a price onto the grid, then how the cache
 * obtains such rules. The rounding tests build rules directly in memory. The cache tests use a
 * fake broker and a temporary data directory: a fetch tries memory, then disk, then the broker,
 * and a useful answer is stored for later instances. Request counts show whether the broker was
 * asked.
 */
#include "app/instruments/instrumentdb_rules.hpp"

#include "app/instruments/errors.hpp"
#include "tests/app/instruments/instrumentdb_fake.hpp"

namespace kx::app {
namespace {

using util::Decimal;
using namespace kx::app::testing;

// Builds a rule from parallel lists, where edge i goes with increment i. At least one increment is
// needed, since decimals starts at INT64_MIN. Starting at 0 would be wrong for an increment of 10,
// which normalizes to 1E+1 and gives -1.
MarketRuleId rule(std::vector<double> edges, std::vector<std::string> increments) {
    MarketRuleId r;
    r.ruleId = 1;
    r.minTick = std::move(edges);
    int64_t decimals = INT64_MIN;
    for (const auto& i : increments) {
        r.increment.push_back(Decimal(i).normalize());
        decimals = std::max(decimals, -r.increment.back().exponent());
    }
    r.decimals = static_cast<int>(decimals);
    return r;
}

TEST(MarketRuleId, IncrementOfTheLevelBelowTheEdge) {
    MarketRuleId r = rule({0, 3}, {"0.01", "0.05"});
    EXPECT_EQ(r.decimals, 2);
    // The level chosen is the last whose edge lies strictly below the absolute size: 3 still takes
    // 0.01, 3.01 takes 0.05, and -4 counts as 4. Zero has no edge below it and takes the first
    // level.
    const std::pair<double, const char*> cases[] = {
        {2.99, "0.01"}, {3, "0.01"}, {3.01, "0.05"}, {-4, "0.05"}, {0, "0.01"}};
    for (const auto& [size, inc] : cases) {
        EXPECT_TRUE(r.incrementForSize(size).sameRepresentation(Decimal(inc))) << size;
    }
    EXPECT_EQ(rule({0}, {"10"}).incrementForSize(-5).toString(), "1E+1");
}

struct RoundCase {
    std::vector<double> edges;
    std::vector<std::string> increments;
    PriceValue price;
    ROUND direction;
    int magnifier;
    std::string expected;  // exact text: places matter
};

TEST(MarketRuleId, RoundsOntoTheGrid) {
    const std::vector<double> opt = {0, 3};
    const std::vector<std::string> optInc = {"0.01", "0.05"};
    // NEAR sends ties to the even multiple: 2.985 / 0.01 = 298.5 goes to 298, while 3.075 / 0.05 =
    // 61.5 goes to 62, giving 3.10. UP and DOWN follow the number line, so -3.03 goes up to -3.00.
    // A price already on the grid keeps its own text. The magnifier scales the increment: 0.0005 *
    // 10 = 0.005 turns 1.2345 into 1.235.
    const RoundCase cases[] = {
        {opt, optInc, 3.02, ROUND::NEAR, 1, "3.00"},
        {opt, optInc, 3.03, ROUND::NEAR, 1, "3.05"},
        {opt, optInc, 2.994, ROUND::NEAR, 1, "2.99"},
        {opt, optInc, 2.995, ROUND::NEAR, 1, "3.00"},
        {opt, optInc, 2.985, ROUND::NEAR, 1, "2.98"},
        {opt, optInc, 3.025, ROUND::NEAR, 1, "3.00"},
        {opt, optInc, 3.075, ROUND::NEAR, 1, "3.10"},
        {opt, optInc, 3.01, ROUND::UP, 1, "3.05"},
        {opt, optInc, 2.991, ROUND::UP, 1, "3.00"},
        {opt, optInc, 3.01, ROUND::DOWN, 1, "3.00"},
        {opt, optInc, 3.06, ROUND::DOWN, 1, "3.05"},
        {opt, optInc, -3.03, ROUND::NEAR, 1, "-3.05"},
        {opt, optInc, -3.03, ROUND::UP, 1, "-3.00"},
        {opt, optInc, -3.03, ROUND::DOWN, 1, "-3.05"},
        {opt, optInc, 1.5, ROUND::NEAR, 1, "1.5"},
        {opt, optInc, Decimal("1.50000"), ROUND::NEAR, 1, "1.50000"},
        {opt, optInc, Decimal(0), ROUND::NEAR, 1, "0"},
        {opt, optInc, 0.0, ROUND::NEAR, 1, "0.0"},
        {{0, 1}, {"0.0001", "0.01"}, 12.345, ROUND::NEAR, 1, "12.3400"},
        {{0, 1}, {"0.0001", "0.01"}, 0.12345, ROUND::NEAR, 1, "0.1234"},
        {{0, 1}, {"0.0001", "0.01"}, 12.3, ROUND::NEAR, 1, "12.3"},
        {{0}, {"10"}, 123.0, ROUND::NEAR, 1, "1.2E+2"},
        {{0}, {"10"}, 125.0, ROUND::NEAR, 1, "1.2E+2"},
        {{0}, {"10"}, 135.0, ROUND::NEAR, 1, "1.4E+2"},
        {{0}, {"10"}, Decimal(120), ROUND::NEAR, 1, "120"},
        {{0}, {"10"}, 120.0, ROUND::NEAR, 1, "120.0"},  // a double keeps its shortest text
        {{0}, {"0.25"}, 4001.1, ROUND::NEAR, 1, "4001.00"},
        {{0}, {"0.25"}, 4001.125, ROUND::NEAR, 1, "4001.00"},
        {{0}, {"0.25"}, 4001.375, ROUND::NEAR, 1, "4001.50"},
        {{0}, {"0.25"}, 4001.1, ROUND::UP, 1, "4001.25"},
        {{0}, {"0.0005"}, 1.2345, ROUND::NEAR, 10, "1.235"},
        {{0}, {"0.0005"}, 1.2345, ROUND::NEAR, 100, "1.25"},
    };
    for (const auto& c : cases) {
        Decimal got = rule(c.edges, c.increments).round(c.price, c.direction, c.magnifier);
        EXPECT_EQ(got.toString(), c.expected) << toDecimal(c.price).toString();
    }
    EXPECT_EQ(rule({0}, {"10"}).decimals, -1);
    EXPECT_EQ(rule({0, 1}, {"0.0001", "0.01"}).decimals, 4);
}

TEST(MarketRuleId, DecimalsOfOneIncrement) {
    // Trailing zeros count here, so 0.50 has two places. An increment of 1E+1 gives 0, unlike the
    // decimals field of a rule, which is -1 for it.
    const std::pair<const char*, int> cases[] = {{"0.05", 2}, {"5", 0}, {"1E+1", 0}, {"0.50", 2}};
    for (const auto& [inc, places] : cases)
        EXPECT_EQ(MarketRuleId::decimalsForIncrement(Decimal(inc)), places);
    EXPECT_THROW(MarketRuleId::decimalsForIncrement(Decimal::nan()), InstrumentAssertionError);
}

class MarketRuleCacheTest : public ::testing::Test {
  protected:
    TempDataDir dir;
    // Must be declared before state, which keeps a reference to it.
    asio::io_context io;
    FakeState state{io};
};

TEST_F(MarketRuleCacheTest, AsksTheBrokerOncePerRuleAndKeepsItOnDisk) {
    state.broker.rules[26] = optionRule();
    // The delay holds the first fetch inside the broker request while the second starts, so the
    // second has to share a pending result, not find a finished one.
    state.broker.delay = std::chrono::milliseconds(20);
    IInstrumentDatabase db(state);
    EXPECT_EQ(db.ridCache().folder(), dir.path() + "/cache-market-rule-id-cache");

    std::shared_ptr<const MarketRuleId> a, b;
    asio::co_spawn(io, db.ridCache().fetch(db, 26), [&](std::exception_ptr, auto r) { a = r; });
    asio::co_spawn(io, db.ridCache().fetch(db, 26), [&](std::exception_ptr, auto r) { b = r; });
    drain(io);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(state.broker.ruleRequests[26], 1);
    EXPECT_EQ(a->decimals, 2);
    EXPECT_EQ(a->minTick, (std::vector<double>{0, 3}));

    MarketRuleIdCache reopened;  // a later process
    ASSERT_NE(reopened.get(26), nullptr);
    EXPECT_EQ(reopened.get(26)->increment.back().toString(), "0.05");
}

TEST_F(MarketRuleCacheTest, EmptyAnswerIsNotKept) {
    IInstrumentDatabase db(state);
    EXPECT_EQ(run(io, db.ridCache().fetch(db, 99)), nullptr);
    EXPECT_EQ(run(io, db.ridCache().fetch(db, 99)), nullptr);
    EXPECT_EQ(state.broker.ruleRequests[99], 2);
    // Rule id 0 is refused before the broker is asked, as the zero count shows.
    EXPECT_THROW(run(io, db.ridCache().fetch(db, 0)), InstrumentAssertionError);
    EXPECT_EQ(state.broker.ruleRequests[0], 0);
}

TEST_F(MarketRuleCacheTest, FindsWhatAnotherProcessStored) {
    IInstrumentDatabase db(state);
    MarketRuleIdCache other;  // same folder, loaded before the rule existed
    state.broker.rules[31] = {{0, 0.25}};
    ASSERT_NE(run(io, db.ridCache().fetch(db, 31)), nullptr);
    // Here get sees only what this instance has loaded, while fetch also finds the rule on disk,
    // so the request count stays at 1.
    EXPECT_EQ(other.get(31), nullptr);
    auto found = run(io, other.fetch(db, 31));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->increment.front().toString(), "0.25");
    EXPECT_EQ(state.broker.ruleRequests[31], 1);
}

TEST(CacheFolder, UnderTheDataDirectory) {
    setenv("KESTRELIX_DATA_DIR", "/data", 1);
    // The prefix is text that a cache name is appended to, not a folder. With neither a prefix nor
    // the variable there is no default, and the call throws.
    EXPECT_EQ(instrumentCachePrefix(""), "/data/cache-");
    EXPECT_EQ(instrumentCachePrefix("/x/pre-"), "/x/pre-");
    unsetenv("KESTRELIX_DATA_DIR");
    EXPECT_THROW(instrumentCachePrefix(""), InstrumentError);
}

}  // namespace
}  // namespace kx::app
