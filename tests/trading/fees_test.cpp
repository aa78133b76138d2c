// Option regulatory fee estimate.

#include <gtest/gtest.h>

#include "trading/buylang.hpp"
#include "trading/fees.hpp"

using namespace kx::trading;

namespace {

// Checks the regulatory fee estimate for option trades, from single legs up to whole order
// requests, and the money format used to print it. A fee record holds a list of buy legs and a
// list of sell legs, each leg being a contract count and a price, together with its own rates. The
// expected amounts show which fees look at sells only, which count both sides, and where minimums
// and caps apply leg by leg.
TEST(OptionFees, TwoLegs) {
    OptionFees f = OptionFees::legsTwo(10, 1.5, 2.0);
    EXPECT_EQ(f.abuys(), 10);
    EXPECT_EQ(f.asells(), 10);
    EXPECT_EQ(f.contracts(), 20);
    EXPECT_DOUBLE_EQ(f.buyPrice(), 1500);
    EXPECT_DOUBLE_EQ(f.sellPrice(), 2000);
    EXPECT_DOUBLE_EQ(f.netPrice(), -500);
    EXPECT_DOUBLE_EQ(f.sec(), 0.0556);
    EXPECT_DOUBLE_EQ(f.taf(), 0.0279);
    EXPECT_DOUBLE_EQ(f.orf(), 0.537);
    EXPECT_DOUBLE_EQ(f.occ(), 0.4);
    EXPECT_DOUBLE_EQ(f.total(), 1.0205);
    EXPECT_EQ(f.repr(),
              "BUY 10; SELL 10; TOTAL 20\n"
              "Selling: $2,000.00\n"
              "Buying:  $1,500.00\n"
              "Net:     -$500.00\n"
              "SEC: $0.06\n"
              "TAF: $0.03\n"
              "ORF: $0.54\n"
              "OCC: $0.40\n"
              "Total estimate: $1.02");
}

TEST(OptionFees, MinimumsApplyPerLeg) {
    OptionFees f = OptionFees::legsTwo(1, 0.5, 1.0);
    // The sale is worth $100, and 100 x 0.0000278 = 0.00278 is raised to one cent. TAF is raised
    // likewise from 0.00279, while ORF has no minimum and stays at 2 x 0.02685.
    EXPECT_DOUBLE_EQ(f.sec(), 0.01);
    EXPECT_DOUBLE_EQ(f.taf(), 0.01);
    EXPECT_DOUBLE_EQ(f.orf(), 0.0537);
    EXPECT_DOUBLE_EQ(f.occ(), 0.04);
    EXPECT_DOUBLE_EQ(f.total(), 0.1137);
}

TEST(OptionFees, FourLegsSumEachLegsOwnMoney) {
    OptionFees f = OptionFees::legsFour(2, 1.0, 0.5, 3.0, 1.5);
    EXPECT_EQ(f.abuys(), 4);
    EXPECT_EQ(f.asells(), 4);
    // (1.0 x 2 + 3.0 x 2) x 100, not the summed prices times the summed counts.
    EXPECT_DOUBLE_EQ(f.buyPrice(), 800);
    EXPECT_DOUBLE_EQ(f.sellPrice(), 400);
    EXPECT_DOUBLE_EQ(f.netPrice(), 400);
    // The sell legs are worth $100 and $300, giving 0.00278 and 0.00834; each is raised to 0.01
    // before adding. One minimum on the $400 total would give 0.01112 instead.
    EXPECT_DOUBLE_EQ(f.sec(), 0.02);
    EXPECT_DOUBLE_EQ(f.taf(), 0.02);

    OptionFees uneven;
    uneven.legs_buy = OptionFees::Legs{{1, 2.0}, {3, 1.0}};
    uneven.legs_sell = OptionFees::Legs{};
    EXPECT_DOUBLE_EQ(uneven.buyPrice(), 500);  // 200 + 300
    EXPECT_DOUBLE_EQ(uneven.priceOf(*uneven.legs_buy), 300);
}

TEST(OptionFees, BoundsOfTafAndOcc) {
    // TAF is 0.00279 a contract between 0.01 and 5.95: 3 contracts give 0.00837, raised to 0.01,
    // and 2133 give 5.95107, cut to 5.95. OCC is 0.02 a contract and reaches its cap of 55 at
    // 2750.
    struct Row {
        int64_t contracts;
        double taf, occ;
    } rows[] = {
        {3, 0.01, 0.06},     {4, 0.01116, 0.08},  {2132, 5.94828, 42.64},
        {2133, 5.95, 42.66}, {2749, 5.95, 54.98}, {2750, 5.95, 55.0},
    };
    for (const auto& r : rows) {
        OptionFees f;
        f.legs_buy = OptionFees::Legs{};
        f.legs_sell = OptionFees::Legs{{r.contracts, 0.0}};
        EXPECT_NEAR(f.taf(), r.taf, 1e-9) << r.contracts;
        EXPECT_NEAR(f.occ(), r.occ, 1e-9) << r.contracts;
    }
    OptionFees two;
    two.legs_buy = OptionFees::Legs{{3000, 1.0}};
    two.legs_sell = OptionFees::Legs{{3000, 1.0}};
    // The cap holds for each leg: 3000 x 0.02 = 60 is cut to 55, twice.
    EXPECT_DOUBLE_EQ(two.occ(), 110.0);
}

TEST(OptionFees, EmptyAndAbsentSides) {
    OptionFees buyOnly;
    buyOnly.legs_buy = OptionFees::Legs{{5, 1.0}};
    // An empty list means a side with no legs and costs nothing, not even the minimums. A side
    // that was never set makes the calculations throw, as `absent` shows below.
    buyOnly.legs_sell = OptionFees::Legs{};
    EXPECT_EQ(buyOnly.asells(), 0);
    EXPECT_EQ(buyOnly.sellPrice(), 0);
    EXPECT_EQ(buyOnly.sec(), 0);
    EXPECT_EQ(buyOnly.taf(), 0);
    EXPECT_DOUBLE_EQ(buyOnly.orf(), 0.02685 * 5);
    EXPECT_DOUBLE_EQ(buyOnly.occ(), 0.1);
    EXPECT_FALSE(buyOnly.sells().has_value());
    auto buys = buyOnly.buys();
    ASSERT_TRUE(buys.has_value());
    EXPECT_EQ(buys->first, std::vector<int64_t>{5});

    OptionFees none;
    none.legs_buy = OptionFees::Legs{};
    none.legs_sell = OptionFees::Legs{};
    EXPECT_EQ(none.total(), 0);

    OptionFees absent;
    EXPECT_THROW(absent.abuys(), FeesError);
    EXPECT_THROW(absent.total(), FeesError);
    EXPECT_THROW(absent.repr(), FeesError);
}

TEST(OptionFees, RatesAreTheRecordsOwn) {
    OptionFees f = OptionFees::legsTwo(10, 1.5, 2.0);
    f.rate_orf = 0.1;
    EXPECT_DOUBLE_EQ(f.orf(), 2.0);
    // Equality takes the rates into account, so two records with the same legs but different rates
    // differ.
    EXPECT_NE(f, OptionFees::legsTwo(10, 1.5, 2.0));
}

TEST(OptionFees, RequestFeesCountLegsTimesSize) {
    OrderRequest r;
    // With size 3 the legs become 3 bought and 6 sold; the order with the UNSET side adds no leg.
    r.orders = {Order(Side::BTO, 1, "A240119C00100000", 1.0),
                Order(Side::STO, 2, "A240119C00105000", 0.5), Order(Side::UNSET, 7, "X")};
    r.size = 3;
    OptionFees expect;
    expect.legs_buy = OptionFees::Legs{{3, 1.0}};
    expect.legs_sell = OptionFees::Legs{{6, 0.5}};
    EXPECT_DOUBLE_EQ(r.fees(), expect.total());

    OrderRequest noLimits;
    noLimits.orders = {Order(Side::STO, 1, "A240119C00105000")};
    // A missing limit price counts as zero, yet the sell leg still pays the one cent SEC minimum.
    EXPECT_DOUBLE_EQ(noLimits.fees(), 0.01 + 0.01 + 0.02685 + 0.02);
    EXPECT_EQ(OrderRequest{}.fees(), 0);
}

TEST(MoneyText, FormatsLikeATrader) {
    EXPECT_EQ(mn(1234.5), "$1,234.50");
    EXPECT_EQ(mn(-1234.5), "-$1,234.50");
    EXPECT_EQ(mn(0), "$0.00");
    // The sign comes from the value before rounding, so a tiny negative amount keeps its minus.
    EXPECT_EQ(mn(-0.001), "-$0.00");
    EXPECT_EQ(mn(1000000), "$1,000,000.00");
    // Rounding happens before the digits are grouped, so the carry brings in a new comma.
    EXPECT_EQ(mn(999.999), "$1,000.00");
}

}  // namespace
