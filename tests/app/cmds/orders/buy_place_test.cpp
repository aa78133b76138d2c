// buy: exits on the price grid, the placement call, preview and refusal answers,
// the result mapping and which orders go on to the limit walk.

#include "tests/app/cmds/orders/buy_fixture.hpp"

namespace kx::test {
namespace {

using BuyPlace = BuyFixture;

// The price as a number with two decimals, or "None".
std::string text(const std::optional<Decimal>& d) {
    // Giving "None" for a missing price lets the tables below state an absent exit in the same
    // column as a price.
    return d ? fmt::format("{:.2f}", d->toDouble()) : "None";
}

TEST_F(BuyPlace, ExitsAreMeasuredFromTheLimitAndPutOnTheGrid) {
    // Percentages are taken of the limit: 5 % of 150 is 7.50, so 157.50 and 142.50. A short order
    // swaps the directions. For the credit, -1.20 + 0.50 is -0.70 and -1.20 - 0.50 is -1.70, and
    // the exits carry the opposite sign because they close the position. On the 0.05 grid 160.03
    // becomes 160.05.
    struct Case {
        std::string text;
        const char* tick;
        std::string profit, loss;
    } cases[] = {
        {"AAPL 100 AF @ 150.00 + 10 - 10", "0.01", "160.00", "140.00"},
        {"AAPL -100 AF @ 150.00 + 10 - 10", "0.01", "140.00", "160.00"},
        {"AAPL 100 AF @ 150.00 + 5 % - 5 %", "0.01", "157.50", "142.50"},
        {"AAPL 100 AF @ -1.20 + 0.50 - 0.50", "0.01", "0.70", "1.70"},  // a credit
        {"AAPL 100 AF @ 150 ± 10", "0.01", "160.00", "140.00"},
        {"AAPL 100 AF @ 150 + 10.03", "0.05", "160.05", "None"},
        {"AAPL 100 AF @ 150 - 10", "0.01", "None", "140.00"},
    };
    for (const auto& c : cases) {
        // The fake outlives each buy, so old requests must go before the count is checked.
        fake->placements.clear();
        fake->tick = Decimal(c.tick);
        buy(c.text);
        ASSERT_EQ(fake->placements.size(), 1u) << c.text;
        const auto& b = fake->placements[0].bracket;
        ASSERT_TRUE(b) << c.text;
        EXPECT_EQ(text(b->profitLimit), c.profit) << c.text;
        EXPECT_EQ(text(b->lossLimit), c.loss) << c.text;
        // The stop and its limit are the same price here, as the exit is given as a single
        // distance.
        EXPECT_EQ(text(b->lossStop), c.loss) << c.text;
        EXPECT_EQ(b->orderProfit, "LMT") << c.text;
        // The loss type is filled in even when there is no loss exit, so whether an exit exists
        // must be read from lossLimit and not from the type.
        EXPECT_EQ(b->orderLoss, c.loss == "None" ? "STP LMT" : "STP") << c.text;
    }
}

TEST_F(BuyPlace, ExitThatCannotBeRoundedIsRefusedNotDropped) {
    buy("AAPL 100 AF @ 150");  // no exits: nothing to round
    EXPECT_FALSE(fake->placements.at(0).bracket);
    fake->canRound = false;
    EXPECT_THROW(buy("AAPL 100 AF @ 150 + 10"), util::Error);
    // Still the one request from the first buy: the failed rounding stopped the second order
    // before the placement call.
    EXPECT_EQ(fake->placements.size(), 1u);
}

TEST_F(BuyPlace, PlacementGetsTheRequestAsResolved) {
    // With this multiplier $15,000 at 5.00 would be 30 contracts. The request still carries the
    // 15000 as money, so the command leaves the conversion to the placement.
    fake->mult = 100;
    buy("AAPL $15_000 MID @ 5.00 c trail=1");
    ASSERT_EQ(fake->placements.size(), 1u);
    const PlaceRequest& p = fake->placements[0];
    EXPECT_EQ(p.sym, "AAPL");
    EXPECT_TRUE(p.isLong);
    EXPECT_TRUE(p.qty.is_money);
    // std::get throws if the variant holds another type, so this checks the stored type along with
    // the value.
    EXPECT_EQ(std::get<long long>(p.qty.qty), 15000);
    EXPECT_EQ(p.orderType, "MIDPRICE");
    EXPECT_FALSE(p.preview);
    EXPECT_FALSE(p.ladder);
    EXPECT_EQ(std::get<Decimal>(p.config.at("aux")), Decimal(1));
}

TEST_F(BuyPlace, ResultHoldsTheEntryAndOnlyThePlacedExits) {
    json r = buy("AAPL 100 AF @ 150 + 10 - 5");
    ASSERT_TRUE(r.is_object());
    EXPECT_EQ(r["order"]["orderId"], 11);
    EXPECT_EQ(r["order"]["lmtPrice"], 150.0);
    EXPECT_EQ(r["status"]["status"], "PreSubmitted");
    EXPECT_EQ(r["contract"]["symbol"], "AAPL");
    EXPECT_EQ(r["profit"]["order"]["lmtPrice"], 160.0);
    // The stop is the limit less the distance, 150 - 5 = 145.
    EXPECT_EQ(r["loss"]["order"]["auxPrice"], 145.0);
    EXPECT_TRUE(r["loss"].contains("status"));

    r = buy("AAPL 100 AF @ 150 - 5");
    // The fake still holds the profit trade of the first order, so the result must come from this
    // placement's own record.
    EXPECT_FALSE(r.contains("profit"));
    EXPECT_TRUE(r.contains("loss"));
    r = buy("AAPL 100 AF @ 150");
    EXPECT_FALSE(r.contains("profit"));
    EXPECT_FALSE(r.contains("loss"));
}

TEST_F(BuyPlace, PreviewAnswersTheReportAndPlacesNothing) {
    EXPECT_EQ(buy("AAPL 100 AF @ 5 preview"), fake->previewReport);
    EXPECT_TRUE(fake->placements.at(0).preview);
    EXPECT_FALSE(fake->entry);
    // A null report is passed on as a null result and is not turned into an error.
    fake->previewReport = nullptr;
    EXPECT_TRUE(buy("AAPL 100 AF p").is_null());  // a live price, checked like an order
    // One quote read in total over both previews: the price is looked up once and not followed
    // afterwards.
    EXPECT_EQ(fake->quoteReads, 1);
    // A preview ends before the command decides about walking the limit, so neither reason is
    // logged.
    EXPECT_EQ(logged("Not running price algo"), 0u);
}

TEST_F(BuyPlace, RefusedPlacementAnswersAnError) {
    fake->refusePlacement = true;
    // A refusal comes back as an ordinary result with an error field; buy would have rethrown an
    // exception.
    EXPECT_EQ(buy("AAPL 100 AF @ 5"), json({{"error", "[AAPL] Order can't continue!"}}));
    EXPECT_EQ(logged("[AAPL] Order can't continue!"), 1u);
}

TEST_F(BuyPlace, OnlyLiveLimitsOfActiveTypesAreWalked) {
    const char* passive =
        "Not running price algo because this is a passive or slower resting order...";
    const char* direct = "Not running price algo because limit price provided directly...";
    struct Case {
        std::string text;
        const char* line;
    } cases[] = {
        {"AAPL 100 AS", passive},       {"AAPL 100 MKT", passive},
        {"AAPL 100 PEGMID", passive},   {"AAPL 100 AMS", passive},
        {"AAPL 100 AF @ 5", direct},    {"AAPL 100 AF @ (+ 1 1)", direct},
        {"AAPL 100 LMT @ 5.5", direct},
    };
    for (const auto& c : cases) {
        // Counts are per case, so the lines of the previous order are dropped first.
        logs.clear();
        EXPECT_TRUE(buy(c.text).is_object()) << c.text;
        EXPECT_EQ(logged(c.line), 1u) << c.text;
        EXPECT_EQ(logged("Starting with trade status"), 0u) << c.text;
    }
    // A live limit of an active type is tracked; an order done at once ends it.
    fake->statusAtPlacement = "Filled";
    logs.clear();
    json r = buy("AAPL 100 AF");
    EXPECT_EQ(r["status"]["status"], "Filled");
    EXPECT_EQ(logged("Starting with trade status"), 1u);
    // The status is already final when tracking starts, so the command ends without a single wait.
    EXPECT_EQ(logged("Waiting"), 0u);
}

TEST_F(BuyPlace, ScaleRequestIsReportedOnce) {
    buy("AAPL 100 AF @ 10.00 - 1 scale steps 2 pts 0.10");
    ASSERT_EQ(logged("Scale Details: total qty"), 1u);
    // No profit exit was given, so its price and amount show as nan and its percentage as None.
    EXPECT_EQ(logged("profit @ nan (+None % :: $nan)"), 1u);
    EXPECT_TRUE(fake->placements.at(0).ladder);
}

TEST_F(BuyPlace, ScaleOfAMoneyAmountIsRefusedBeforeAnythingIsPlaced) {
    // Covers a buy and a sell, with steps in points and in percent, so the refusal depends on
    // neither.
    for (const char* text : {"AAPL $5000 AF @ 50 scale steps 3 pts -0.5",
                             "AAPL -$5_000 AF @ 50 scale steps 2 grow 10 1%"}) {
        EXPECT_THROW(buy(text), util::Error) << text;
        // Checked after each throw, since an order placed before the refusal would be left without
        // the rest of its scale.
        EXPECT_TRUE(fake->placements.empty()) << text;
    }
    // A scale of no steps places one order, which takes a money amount.
    buy("AAPL $5000 AF @ 50 scale steps 0 pts 1");
    ASSERT_EQ(fake->placements.size(), 1u);
    EXPECT_TRUE(fake->placements[0].qty.is_money);
}

}  // namespace
}  // namespace kx::test
