// Positional quote references and held positions by pattern. The simulator's
// account holds 100 AAPL, -2 of one SPY option and 1 ES future.

#include <algorithm>

#include "app/placement/held.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "tests/app/placement/record_sim.hpp"
#include "util/dualcache.hpp"

// Records are built with designated initializers.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "tests/app/quote/fixture.hpp"

namespace kx::app {
namespace {

using broker::Contract;

// Two lookups on an AppRecord are tested against the simulator. quoteResolve() turns a reference
// such as :1 or :-1 into a row of the sorted quote list, giving its name and contract or nothing.
// contractsForPosition() matches a wildcard pattern against held local symbols and returns the
// quantity to use, capped at what is held and signed like the position.
TEST(QuoteResolve, RowsByPositionFromEitherEnd) {
    testing::RecordOnSim s;
    AppRecord& r = *s.record;
    quote::testing::RecordingSpeaker speaker;
    auto row = [&](const char* symbol, const char* local) {
        auto t = std::make_shared<broker::Ticker>();
        t->contract = broker::Stock(symbol);
        t->contract.conId = 1;
        t->contract.localSymbol = local;
        return watchlist::QuoteRow{QuoteKey(std::string(symbol)),
                                   std::make_shared<quote::ITicker>(t, symbol, speaker)};
    };
    for (auto q : {row("AAPL", "AAPL"), row("SPY", "SPY   240119C00470000"), row("ESZ4", "")})
        r.quotes.quoteState.emplace(q.first, q.second);
    // Rows are the list as it is sorted now; their names drop blanks, and a
    // row without a local symbol is named by its symbol.
    std::vector<std::string> names;
    // Expected names are read from the sorted list, so the test does not depend on insertion order
    // or on a particular sort rule.
    for (const auto& [key, q] : r.quoteStateSorted()) {
        const auto& c = q->contract();
        std::string n = c.localSymbol.empty() ? c.symbol : c.localSymbol;
        std::erase(n, ' ');
        names.push_back(n);
    }
    ASSERT_EQ(names.size(), 3u);
    struct Case {
        const char* lookup;
        std::optional<std::string> name;
    };
    // With three rows the valid positions are 0 to 2 and -1 to -3. A negative one counts from the
    // end, so -1 is 3 - 1 = 2, and -4 is out of range. Blanks around the number are ignored, but
    // fractions and letters give no result.
    const Case cases[] = {
        {":0", names[0]},
        {":1", names[1]},
        {":2", names[2]},
        {":-1", names[2]},
        {":-3", names[0]},
        {": 1 ", names[1]},
        {"12", names[2]},  // the first character is dropped unread
        {":", std::nullopt},
        {"", std::nullopt},
        {":99", std::nullopt},
        {":-4", std::nullopt},
        {":x", std::nullopt},
        {":1.5", std::nullopt},
    };
    for (const auto& c : cases) {
        auto [name, contract] = r.quoteResolve(c.lookup);
        EXPECT_EQ(name, c.name) << c.lookup;
        EXPECT_EQ(contract.has_value(), c.name.has_value()) << c.lookup;
    }
    // These two names confirm that the list really contains the blank-dropping case and the
    // fallback to the symbol.
    EXPECT_TRUE(std::find(names.begin(), names.end(), "SPY240119C00470000") != names.end());
    EXPECT_TRUE(std::find(names.begin(), names.end(), "ESZ4") != names.end());
}

TEST(ContractsForPosition, WildcardsOverHeldLocalSymbolsAndCappedQuantities) {
    testing::RecordOnSim s;
    AppRecord& r = *s.record;
    // An empty qty asks for the whole position; a given one is a limit whose sign is ignored.
    auto qtyOf = [&](const char* sym, std::optional<double> qty) {
        std::vector<double> out;
        for (const auto& h : r.contractsForPosition(sym, qty)) out.push_back(h.qty);
        return out;
    };
    using V = std::vector<double>;
    EXPECT_EQ(qtyOf("AAPL", std::nullopt), V{100});
    EXPECT_EQ(qtyOf("AAPL", 30), V{30});
    EXPECT_EQ(qtyOf("AAPL", -30), V{30}) << "the position's sign, whatever qty says";
    EXPECT_EQ(qtyOf("AAPL", 500), V{100}) << "never more than held";
    // Zero is a real limit and yields a match with quantity 0, unlike an empty qty, which yields
    // all 100.
    EXPECT_EQ(qtyOf("AAPL", 0), V{0});
    EXPECT_EQ(qtyOf("SPY*", 1), V{-1}) << "a short position gives a negative quantity";
    EXPECT_EQ(qtyOf("SPY*", std::nullopt), V{-2});
    // The future's local symbol is matched with its leading slash, which is why the plain ES
    // patterns below find nothing.
    EXPECT_EQ(qtyOf("/ES*", std::nullopt), V{1});
    EXPECT_EQ(qtyOf("[A-B]APL", std::nullopt), V{100});
    // The exclamation mark negates the set, so the only name ending in APL is excluded.
    EXPECT_EQ(qtyOf("[!A]APL", std::nullopt), V{});
    EXPECT_EQ(qtyOf("ES", std::nullopt), V{}) << "the whole name must match";
    EXPECT_EQ(qtyOf("es*", std::nullopt), V{}) << "case differs";
    auto held = r.contractsForPosition("AAPL");
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].contract.conId, 265598);
    EXPECT_GT(held[0].marketPrice, 0);
}

}  // namespace
}  // namespace kx::app
