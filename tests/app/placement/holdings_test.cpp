// Holdings and sizing lookups and the closing-order prices: sizing tables on a
// record without a connection; positions and open orders from kx-gateway-sim
// (its account holds 100 AAPL at 150.25, -2 of one SPY option at 310, 1 ES).

#include "tests/app/placement/record_sim.hpp"

// Legs are written with designated initializers.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "app/placement/contract_json.hpp"
#include "app/record/connection.hpp"
#include "tests/app/core/logcapture.hpp"
#include "util/dualcache.hpp"

namespace kx::app {
namespace {

using broker::Contract;
using util::Decimal;

// Both ids name instruments the simulator already holds, so the holdings tests find a position
// without placing anything. The id 272093 further down is the one without a position.
constexpr int64_t AAPL = 265598, SPY_OPT = 500000025;  // the held SPY option

// No conId is set, so sizing has just the type and the multiplier text to go on. An empty text
// counts as 1 for a stock.
Contract withMultiplier(const char* secType, const char* mult) {
    Contract c;
    c.secType = secType;
    c.symbol = "X";
    c.multiplier = mult;
    return c;
}

// The quantity is amount / (limit x multiplier), cut down to whole units, or to 8 decimals for
// crypto. 699.99 / (0.14 x 100) is 49.99..., which gives 49 and is not rounded up to 50.
TEST(Sizing, MoneyBuysWholeUnitsAtTheLimitTimesTheMultiplier) {
    testing::RecordOnSim s;
    AppRecord& r = *s.record;
    struct Case {
        const char* what;
        Contract contract;
        double amount;
        double limit;
        double qty;
        // Marks the cases that log the apology line. A quotient of 0.5 floored to 0 stays quiet,
        // while an amount of 0 or a price of -1 logs it once.
        bool logged;
    };
    const Case cases[] = {
        {"option: 1000 / (2.5 x 100)", withMultiplier("OPT", "100"), 1000, 2.5, 4, false},
        {"stock: 9.99 is floored", withMultiplier("STK", ""), 999, 100, 9, false},
        {"half a share buys nothing, quietly", withMultiplier("STK", ""), 50, 100, 0, false},
        {"nothing to spend", withMultiplier("STK", ""), 0, 100, 0, true},
        {"a negative price", withMultiplier("STK", ""), 100, -1, 0, true},
        {"crypto keeps 8 decimals", withMultiplier("CRYPTO", ""), 100, 30000, 0.00333333, false},
        // Exact multiples, which binary floating point sizes one unit short.
        {"option: $700 at 0.14 x 100", withMultiplier("OPT", "100"), 700, 0.14, 50, false},
        {"stock: $7 at 0.07", withMultiplier("STK", ""), 7, 0.07, 100, false},
        {"future: two at 2050.3 x 50", withMultiplier("FUT", "50"), 205030, 2050.3, 2, false},
        {"currency pair: $1,090 at 1.09", withMultiplier("CASH", ""), 1090, 1.09, 1000, false},
        {"a cent short of 50 options is 49", withMultiplier("OPT", "100"), 699.99, 0.14, 49, false},
    };
    for (const auto& c : cases) {
        // A new capture for each case keeps the lines of earlier cases out of the count.
        test::LogCapture logs;
        EXPECT_DOUBLE_EQ(r.quantityForAmount(c.contract, c.amount, c.limit), c.qty) << c.what;
        EXPECT_EQ(logs.count("Sorry, your calculated quantity is"), c.logged ? 1u : 0u) << c.what;
    }
    // A limit of 0 and a multiplier of "0" both make the divisor zero. Either one throws, so a
    // caller cannot mistake the outcome for a quantity.
    EXPECT_THROW(r.quantityForAmount(withMultiplier("STK", ""), 100, 0), util::Error)
        << "a zero price must never size an order";
    EXPECT_THROW(r.quantityForAmount(withMultiplier("OPT", "0"), 100, 1), util::Error);
    // Decimal arguments size like doubles: 1000 / (2.50 x 100) is 4 here too.
    EXPECT_DOUBLE_EQ(
        r.quantityForAmount(withMultiplier("OPT", "100"), Decimal("1000"), Decimal("2.50")), 4);
}

TEST(Sizing, MultipliersOfContractsAndSpreads) {
    testing::RecordOnSim s;
    AppRecord& r = *s.record;
    EXPECT_EQ(r.multiplier(withMultiplier("OPT", "100")), 100);
    EXPECT_DOUBLE_EQ(r.multiplier(withMultiplier("FUT", "0.1")), 0.1);
    EXPECT_EQ(r.multiplier(withMultiplier("STK", "")), 1);

    // A leg carries a contract id but no multiplier, so the spread's multiplier has to come from
    // the cached contract of its first leg. Nothing has cached the option yet, hence the error.
    broker::Bag spread("SPY", {broker::ComboLeg{.conId = SPY_OPT, .ratio = 1, .action = "BUY"}});
    EXPECT_THROW(r.multiplier(spread), util::Error) << "first leg not in the contract cache";
    // Qualifying by id alone puts the option in the cache. The unchanged spread then answers 100,
    // so this step must stay between the two checks.
    s.run(r.qualify({[] {
        Contract c;
        c.conId = SPY_OPT;
        return c;
    }()}));
    EXPECT_EQ(r.multiplier(spread), 100);
    // Without legs there is no first leg to ask, and the lookup throws where it could have fallen
    // back to 1.
    EXPECT_THROW(r.multiplier(broker::Bag("SPY", {})), util::Error);
}

// Quantities are signed, so the short option reads -2. A contract that is not held gives 0 for
// both quantity and average cost, not an error.
TEST(Holdings, HeldQuantitiesAndAverageCosts) {
    testing::RecordOnSim s;
    AppRecord& r = *s.record;
    Contract aapl, opt, msft;
    aapl.conId = AAPL;
    opt.conId = SPY_OPT;
    msft.conId = 272093;
    EXPECT_EQ(r.quantityForContract(aapl), 100);
    EXPECT_EQ(r.quantityForContract(opt), -2);
    EXPECT_EQ(r.quantityForContract(msft), 0);
    EXPECT_DOUBLE_EQ(r.averagePriceForContract(aapl), 150.25);
    broker::Bag held("SPY", {{.conId = AAPL, .ratio = 1, .action = "BUY"},
                             {.conId = SPY_OPT, .ratio = 3, .action = "SELL"}});
    // 150.25 + 310 is 460.25, although the second leg is a SELL with ratio 3.
    EXPECT_DOUBLE_EQ(r.averagePriceForContract(held), 150.25 + 310.0)
        << "plain sum, whatever the ratios and sides";
    // One leg without a position makes the whole average 0. The 150.25 of the held leg is not
    // returned as a partial sum.
    broker::Bag partly("SPY", {{.conId = AAPL, .ratio = 1, .action = "BUY"},
                               {.conId = 272093, .ratio = 1, .action = "BUY"}});
    EXPECT_EQ(r.averagePriceForContract(partly), 0);
    EXPECT_EQ(r.averagePriceForContract(msft), 0);
}

// Each test places orders, calls settle() and then asks which of the open orders would close a
// position of a given signed size. The record member refers into the simulator member, so the
// simulator has to be declared first.
class ClosingOrders : public ::testing::Test {
  protected:
    testing::RecordOnSim s{{"--manual-fills"}};
    AppRecord& r = *s.record;
    Contract aapl = [] {
        Contract c = broker::Stock("AAPL");
        c.conId = AAPL;
        c.localSymbol = "AAPL";
        return c;
    }();

    // The price text goes to the stop price for STP and to the limit for other types. For MKT it
    // is not parsed at all, which is why those calls can pass an empty string.
    void place(const Contract& c, const char* action, int qty, const char* price,
               const char* type = "LMT") {
        broker::Order o;
        o.action = action;
        o.totalQuantity = Decimal(qty);
        o.orderType = type;
        if (std::string(type) == "STP")
            o.auxPrice = Decimal(price);
        else if (std::string(type) != "MKT")
            o.lmtPrice = Decimal(price);
        o.account = "DU1234567";
        r.ib.placeOrder(c, o);
    }
    // Orders are acknowledged after placeOrder returns, so the lookups must wait for this. It
    // makes up to 50 rounds of 20 ms, about a second, and stops early once no open trade is
    // PendingSubmit. Running out of rounds is not reported here; it shows up in the checks that
    // follow.
    void settle() {
        for (int i = 0; i < 50; ++i) {
            s.drain(std::chrono::milliseconds(20));
            bool waiting = false;
            for (const auto& t : r.ib.openTrades())
                waiting |= t->orderStatus.status == "PendingSubmit";
            if (!waiting) return;
        }
    }
};

// A long position is closed by SELL orders, listed with negative prices, and a short one by BUY
// orders with positive prices. The entry at 500 comes before the one at 510 although it was placed
// later, so the list runs by price and not by placing order.
TEST_F(ClosingOrders, ContractExitsStandAtSignedPrices) {
    using Entries = std::vector<std::pair<int64_t, double>>;
    EXPECT_EQ(std::get<Entries>(r.orderPriceForContract(aapl, 100)), Entries{});
    place(aapl, "SELL", 60, "510");
    place(aapl, "SELL", 40, "500");
    place(aapl, "BUY", 10, "1.5");
    settle();
    EXPECT_EQ(std::get<Entries>(r.orderPriceForContract(aapl, 100)),
              (Entries{{40, -500.0}, {60, -510.0}}));
    // The position size does not filter the list: 60.7 gets the same two SELL entries as 100.
    EXPECT_EQ(std::get<Entries>(r.orderPriceForContract(aapl, 60.7)),
              (Entries{{40, -500.0}, {60, -510.0}}));
    // One order that covers the whole position gives a bare price instead of a list. std::get
    // throws on the other alternative, so these checks also pin the shape of the answer.
    EXPECT_DOUBLE_EQ(std::get<double>(r.orderPriceForContract(aapl, -10)), 1.5)
        << "a short position closes with its one BUY order";
    EXPECT_EQ(std::get<Entries>(r.orderPriceForContract(aapl, -20)), (Entries{{10, 1.5}}))
        << "a partial exit is a list";
    // The copy keeps AAPL's conId and changes just localSymbol, yet finds nothing: orders are
    // matched by localSymbol.
    Contract other = aapl;
    other.localSymbol = "MSFT";
    EXPECT_EQ(std::get<Entries>(r.orderPriceForContract(other, 100)), Entries{});
}

TEST_F(ClosingOrders, AStopStandsAtItsStopPriceAndAMarketOrderIsLeftOut) {
    using Entries = std::vector<std::pair<int64_t, double>>;
    place(aapl, "SELL", 100, "140", "STP");
    place(aapl, "SELL", 100, "", "MKT");
    place(aapl, "BUY", 10, "", "MKT");
    settle();
    // Two SELL orders were placed, but the market one has no price to report. The stop is left as
    // the single exit for all 100, so the answer is a bare -140.
    EXPECT_DOUBLE_EQ(std::get<double>(r.orderPriceForContract(aapl, 100)), -140.0);
    EXPECT_EQ(std::get<Entries>(r.orderPriceForContract(aapl, -10)), Entries{});
    place(aapl, "SELL", 50, "160");
    settle();
    // A second priced exit turns the answer into a list, even though the stop alone still covers
    // all 100.
    EXPECT_EQ(std::get<Entries>(r.orderPriceForContract(aapl, 100)),
              (Entries{{100, -140.0}, {50, -160.0}}));
}

TEST_F(ClosingOrders, SpreadExitsMatchTheSetOfLegs) {
    using Entries = std::vector<std::pair<Decimal, Decimal>>;
    broker::Bag bag("SPY", {{.conId = AAPL, .ratio = 1, .action = "BUY", .exchange = "SMART"},
                            {.conId = SPY_OPT, .ratio = 2, .action = "SELL", .exchange = "SMART"}});
    // The negative limit means the spread is bought for a credit. It checks that the sign of a BUY
    // price comes back as it was given.
    place(bag, "BUY", 5, "-1.35");
    settle();
    Contract a, b, c;
    a.conId = SPY_OPT;
    b.conId = AAPL;
    c.conId = 272093;
    // The legs are asked for in the opposite order to the bag's, and without ratios or sides. The
    // 5 bought cover the short 5, so the answer is one price.
    auto single = r.orderPriceForSpread({a, b}, -5);
    ASSERT_TRUE(std::holds_alternative<Decimal>(single));
    EXPECT_EQ(std::get<Decimal>(single), Decimal("-1.35"));
    // Five of ten are covered, so the same order now comes back as a list of one entry.
    auto partial = r.orderPriceForSpread({a, b}, -10);
    ASSERT_TRUE(std::holds_alternative<Entries>(partial));
    EXPECT_EQ(std::get<Entries>(partial).size(), 1u);
    // Both legs of the bag are among the three asked for, but the sets must be equal, so nothing
    // matches.
    EXPECT_TRUE(std::get<Entries>(r.orderPriceForSpread({a, b, c}, -5)).empty());
}

}  // namespace
}  // namespace kx::app
