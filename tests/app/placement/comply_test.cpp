// Tick-grid compliance over the instrument database with a scripted broker.

#include "app/placement/comply.hpp"

// Contracts and legs are written with designated initializers.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "tests/app/instruments/instrumentdb_fake.hpp"

namespace kx::app::placement {
namespace {

using broker::Contract;
using util::Decimal;
using namespace kx::app::testing;

// Rounds prices to an instrument's tick grid, with the instrument's details and price rules coming
// from a scripted broker. The constructor fills in the rules and the details that refer to them; a
// call to comply then goes through the database to the fake state and leaves the instrument known,
// after which complyNow can answer without waiting. Expected prices are compared as text, so the
// number of decimals is checked as well as the value. The io_context, the state and the database
// are declared in the order in which each depends on the one before.
class ComplyTest : public ::testing::Test {
  protected:
    ComplyTest() {
        // Each rule is a list of bands, given as the lowest price of the band and its step. Rule
        // 110 uses 0.05 below 3 and 0.10 from 3 upwards.
        state.broker.rules[26] = {{0, 0.01}};
        state.broker.rules[77] = {{0, 0.05}};
        state.broker.rules[67] = {{0, 0.25}};
        state.broker.rules[110] = {{0, 0.05}, {3, 0.10}};
        state.broker.details["AAPL"] = {detailsOf("26", "SMART")};
        state.broker.details["XYZ"] = {detailsOf("77", "SMART")};
        state.broker.details["ES"] = {detailsOf("67", "CME")};
        state.broker.details["SPY"] = {detailsOf("110", "SMART")};
        // A spread's leg carries only a conId, so the contract has to be found under that number
        // before its grid can be looked up.
        state.contracts[265598] = aapl;
    }
    std::optional<Decimal> at(const Contract& c, double price, ROUND direction) {
        // Drives the coroutine on the fixture's io_context until it has a result, which lets the
        // tests read as plain calls.
        return run(io, comply(&db, c, price, direction));
    }
    std::string text(const std::optional<Decimal>& d) { return d ? d->toString() : "none"; }

    TempDataDir dir;
    asio::io_context io;
    FakeState state{io};
    IInstrumentDatabase db{state};
    Contract aapl{.conId = 265598, .symbol = "AAPL", .secType = "STK", .exchange = "SMART"};
    Contract xyz{.conId = 7, .symbol = "XYZ", .secType = "STK", .exchange = "SMART"};
    Contract es{.conId = 600000001, .symbol = "ES", .secType = "FUT", .exchange = "CME"};
    Contract spyCall{.conId = 41,
                     .symbol = "SPY",
                     .secType = "OPT",
                     .lastTradeDateOrContractMonth = "20261218",
                     .strike = 600,
                     .right = "C",
                     .exchange = "SMART",
                     .localSymbol = "SPY   261218C00600000",
                     .tradingClass = "SPY"};
};

TEST_F(ComplyTest, MovesPricesOntoTheGridInEachDirection) {
    struct Case {
        const char* what;
        Contract* contract;
        double price;
        ROUND direction;
        const char* expected;
    };
    // NEAR counts in steps: 1.025 / 0.05 = 20.5 goes to 20 and gives 1.00, while 1.075 / 0.05 =
    // 21.5 goes to 22 and gives 1.10. The double nearest to 1.075 lies just under the half, so
    // taking its exact binary value would give 1.05 instead. The results keep the decimals of the
    // grid, hence 5010.00.
    const Case cases[] = {
        {"cents, up", &aapl, 1.234, ROUND::UP, "1.24"},
        {"cents, down", &aapl, 1.234, ROUND::DOWN, "1.23"},
        {"cents, near", &aapl, 1.234, ROUND::NEAR, "1.23"},
        {"on the grid stays, up", &aapl, 1.23, ROUND::UP, "1.23"},
        {"on the grid stays, down", &aapl, 1.23, ROUND::DOWN, "1.23"},
        {"nickels, halfway goes to the even multiple (down)", &xyz, 1.025, ROUND::NEAR, "1.00"},
        {"nickels, halfway goes to the even multiple (up)", &xyz, 1.075, ROUND::NEAR, "1.10"},
        {"quarters, up", &es, 5010.1, ROUND::UP, "5010.25"},
        {"quarters, down", &es, 5010.1, ROUND::DOWN, "5010.00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text(at(*c.contract, c.price, c.direction)), c.expected) << c.what;
}

// Prices of each kind of grid (cents, an option's nickels under 3 and dimes from
// 3, a future's quarters), in each direction, and the probe the price step is
// read with; a price already on the grid stays where it is in every direction.
// Once the instrument is known the answer without a wait is the same price.
TEST_F(ComplyTest, PricesOnEachKindOfGrid) {
    struct Case {
        Contract* contract;
        const char* price;
        ROUND direction;
        const char* expected;
    };
    // The band is chosen by the incoming price. 2.98 / 0.05 = 59.6 goes to 60 steps, or 3.00,
    // which also lies on the dime grid that starts there; 3.04 / 0.10 = 30.4 goes back to 30
    // steps, again 3.00. For the future, 5010.12 is 20040.48 quarters and 5010.13 is 20040.52, so
    // the two fall on different sides of the half.
    const Case cases[] = {
        {&aapl, "187.234", ROUND::NEAR, "187.23"}, {&aapl, "187.235", ROUND::NEAR, "187.24"},
        {&aapl, "187.231", ROUND::UP, "187.24"},   {&aapl, "187.239", ROUND::DOWN, "187.23"},
        {&aapl, "0.00001", ROUND::UP, "0.01"},     {&spyCall, "2.97", ROUND::NEAR, "2.95"},
        {&spyCall, "2.98", ROUND::NEAR, "3.00"},   {&spyCall, "2.96", ROUND::UP, "3.00"},
        {&spyCall, "2.99", ROUND::DOWN, "2.95"},   {&spyCall, "3.04", ROUND::NEAR, "3.00"},
        {&spyCall, "3.06", ROUND::NEAR, "3.10"},   {&spyCall, "3.01", ROUND::UP, "3.10"},
        {&spyCall, "3.09", ROUND::DOWN, "3.00"},   {&spyCall, "0.00001", ROUND::UP, "0.05"},
        {&es, "5010.12", ROUND::NEAR, "5010.00"},  {&es, "5010.13", ROUND::NEAR, "5010.25"},
        {&es, "5010.01", ROUND::UP, "5010.25"},    {&es, "5010.24", ROUND::DOWN, "5010.00"},
        {&es, "0.00001", ROUND::UP, "0.25"},
    };
    for (const auto& c : cases) {
        const Decimal price(c.price);
        const auto got = run(io, comply(&db, *c.contract, price, c.direction));
        EXPECT_EQ(text(got), c.expected) << c.contract->symbol << " " << c.price;
        // This must follow the waiting call above, which is what makes the instrument known; in
        // the first row the answer would otherwise be none.
        EXPECT_EQ(text(complyNow(&db, *c.contract, price, c.direction)), c.expected)
            << c.contract->symbol << " " << c.price << " without a wait";
        // A missing result has already been reported above, and there is no price to round again.
        if (!got) continue;
        for (ROUND again : {ROUND::NEAR, ROUND::UP, ROUND::DOWN})
            EXPECT_EQ(text(run(io, comply(&db, *c.contract, *got, again))), c.expected)
                << c.contract->symbol << " " << c.price << " on the grid";
    }
}

TEST_F(ComplyTest, TickIncrementIsTheLowestBandsStep) {
    // Rounding a tiny price up yields the same figures, as the 0.00001 rows of
    // PricesOnEachKindOfGrid show: the first multiple above zero is the step itself.
    EXPECT_EQ(text(run(io, tickIncrement(&db, aapl))), "0.01");
    EXPECT_EQ(text(run(io, tickIncrement(&db, es))), "0.25");
}

TEST_F(ComplyTest, SpreadsUseTheFirstLegExceptVixOnCfe) {
    broker::Bag bag("AAPL", {{.conId = 265598, .ratio = 1, .action = "BUY", .exchange = "SMART"}},
                    "SMART");
    EXPECT_EQ(text(at(bag, 1.234, ROUND::UP)), "1.24");
    // Neither VIX nor this leg's conId is known to the fake broker, so the cents in the answers
    // cannot come from a lookup; symbol and exchange alone must settle them.
    broker::Bag vix("VIX", {{.conId = 600000004, .ratio = 1, .action = "BUY", .exchange = "CFE"}},
                    "CFE");
    EXPECT_EQ(text(at(vix, 1.234, ROUND::UP)), "1.24");
    EXPECT_EQ(text(at(vix, 1.236, ROUND::NEAR)), "1.24");
}

TEST_F(ComplyTest, UnknownInstrumentOrNoDatabaseGivesNone) {
    // The fake broker has no details for this symbol, so the lookup finds no rule and the answer
    // is none, not the unrounded price.
    Contract nothing{.conId = 9, .symbol = "NOPE", .secType = "STK", .exchange = "SMART"};
    // Without a wait: nothing for an instrument not yet read, a spread, no database.
    EXPECT_FALSE(complyNow(&db, aapl, Decimal("1.234"), ROUND::NEAR));
    // The order of these lines is the point of the test: the same complyNow call fails before this
    // lookup and succeeds after it.
    EXPECT_TRUE(at(aapl, 1.234, ROUND::NEAR));
    EXPECT_TRUE(complyNow(&db, aapl, Decimal("1.234"), ROUND::NEAR));
    broker::Bag bag("AAPL", {{.conId = 265598, .ratio = 1, .action = "BUY", .exchange = "SMART"}},
                    "SMART");
    // The leg's instrument is known by now, so the refusal is due to the contract being a spread.
    EXPECT_FALSE(complyNow(&db, bag, Decimal("1.234"), ROUND::NEAR));
    EXPECT_FALSE(complyNow(nullptr, aapl, Decimal("1.234"), ROUND::NEAR));
    EXPECT_FALSE(at(nothing, 1.0, ROUND::NEAR));
    EXPECT_FALSE(run(io, tickIncrement(&db, nothing)));
    // The helper at always passes the fixture's database, so the null case has to call comply
    // directly.
    EXPECT_FALSE(run(io, comply(nullptr, aapl, 1.0, ROUND::NEAR)));
}

TEST(DisplayDecimals, TwoUnlessTheGridSaysOtherwise) {
    // This is not a plain minimum of two: one digit is widened to 2, but a grid of whole numbers
    // keeps 0. An unknown grid also shows 2.
    const std::pair<std::optional<int>, int> cases[] = {
        {std::nullopt, 2}, {1, 2}, {0, 0}, {2, 2}, {4, 4}};
    for (const auto& [digits, shown] : cases)
        EXPECT_EQ(displayDecimals(digits), shown) << (digits ? *digits : -1);
}

}  // namespace
}  // namespace kx::app::placement
