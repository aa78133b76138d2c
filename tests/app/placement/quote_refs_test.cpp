// Positional quote references and held positions by pattern. The simulator's
// account holds 100 AAPL, -2 of one SPY option and 1 ES future.

#include "tests/app/placement/record_sim.hpp"

// Records are built with designated initializers.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "tests/app/quote_fixture.hpp"

namespace kx::app {
namespace {

using broker::Contract;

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
    r.quotes.quotesPositional = {row("AAPL", "AAPL"), row("SPY", "SPY   240119C00470000"),
                                 row("ESZ4", "")};
    struct Case {
        const char* lookup;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {":0", "AAPL"},
        {":1", "SPY240119C00470000"},
        {":2", "ESZ4"},  // no local symbol: named by its symbol
        {":-1", "ESZ4"},
        {":-3", "AAPL"},
        {": 1 ", "SPY240119C00470000"},
        {"12", "ESZ4"},  // the first character is dropped unread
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
}

TEST(ContractsForPosition, WildcardsOverHeldLocalSymbolsAndCappedQuantities) {
    testing::RecordOnSim s;
    AppRecord& r = *s.record;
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
    EXPECT_EQ(qtyOf("AAPL", 0), V{0});
    EXPECT_EQ(qtyOf("SPY*", 1), V{-1}) << "a short position gives a negative quantity";
    EXPECT_EQ(qtyOf("SPY*", std::nullopt), V{-2});
    EXPECT_EQ(qtyOf("/ES*", std::nullopt), V{1});
    EXPECT_EQ(qtyOf("[A-B]APL", std::nullopt), V{100});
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
