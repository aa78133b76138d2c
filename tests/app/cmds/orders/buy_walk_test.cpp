// buy: a limit taken from the live quote is followed through its statuses and
// walked toward the market in timed steps, its exits moved along, until the order
// is done or a step finds something wrong. Manual time.

#include "tests/app/cmds/orders/buy_fixture.hpp"

namespace kx::test {
namespace {

struct BuyWalk : BuyFixture {
    // The order begins as PendingSubmit, so that each test decides when it goes live. The quote
    // gives the first limit: 1.00 + 0.3 * 0.10 = 1.03.
    void SetUp() override {
        fake->statusAtPlacement = "PendingSubmit";
        fake->quote = {1.00, 1.10};
    }
    // Places `text` (a live limit of 1.03) and brings the order live; the stamp of the
    // first live pass is then about 0.1 s old.
    void goLive(const std::string& text = "AAPL 100 AF") {
        start(text);
        turn(0.3);
        ASSERT_TRUE(fake->entry) << errorText();
        ASSERT_FALSE(finished);
        fake->status(fake->entry, "PreSubmitted");
        turn(0.1);
        fake->status(fake->entry, "Submitted");
        turn(0.1);
        ASSERT_EQ(logged("Received first Submitted status update... pausing 1.25 seconds"), 1u);
    }
    // Lists the sent updates in sending order as id@price, so one comparison covers which orders
    // moved, where to and in what sequence.
    std::vector<std::string> sentPrices() const {
        std::vector<std::string> out;
        for (const auto& o : fake->sent)
            out.push_back(fmt::format("{}@{:.2f}", o.orderId, o.lmtPrice.toDouble()));
        return out;
    }
};

// After the first second the stamp is about 1.1 s old, which is too early for a step, and after
// another 0.3 s it is past 1.25 s. The new limit is 1.20 + 0.03 = 1.23, and 100 shares at that
// price make the logged 123.00.
TEST_F(BuyWalk, WalksTowardTheMovedMarketUntilFilled) {
    goLive();
    EXPECT_EQ(logged("Order is marked as not live yet!"), 1u);
    EXPECT_TRUE(fake->placements.at(0).limit->sameRepresentation(Decimal("1.03")));

    fake->quote = {1.20, 1.30};
    turn(1.0);  // a price step comes no sooner than 1.25 s after the stamp
    EXPECT_EQ(logged("Adjusting price for more aggressive fills..."), 0u);
    EXPECT_GT(logged("Waiting 0.22 s for next update..."), 3u);
    turn(0.3);
    EXPECT_EQ(logged("Price changing from 1.03 to 1.23 (difference 0.20) for spending 123.00"), 1u);
    EXPECT_EQ(sentPrices(), std::vector<std::string>{"11@1.23"});

    fake->status(fake->entry, "Filled", Decimal(100));
    turn(0.5);
    ASSERT_TRUE(finished) << errorText();
    EXPECT_EQ(result["status"]["status"], "Filled");  // the order's final state
    EXPECT_EQ(logged("Order is marked as complete! Not running further price updates."), 1u);
}

TEST_F(BuyWalk, ExitsMoveWithTheLimitAndAreSentFirst) {
    goLive("AAPL 100 AF @ live + 0.10 - (+ 0.02 0.03)");
    EXPECT_EQ(logged("[bracketLoss] Live calculation result: 0.05"), 1u);
    fake->quote = {1.20, 1.30};
    turn(1.3);
    EXPECT_EQ(sentPrices(), (std::vector<std::string>{"12@1.33", "13@1.18", "11@1.23"}));
    EXPECT_EQ(fake->sent.at(1).auxPrice, Decimal("1.18"));
    // The exits stay attached to the unfilled entry: a stop never goes live alone.
    EXPECT_EQ(fake->sent.at(0).parentId, 11);
    EXPECT_EQ(fake->sent.at(1).parentId, 11);
    EXPECT_EQ(logged("Updating PROFIT exit: $1.33"), 1u);
    EXPECT_EQ(logged("Updating LOSS exit: $1.18"), 1u);
    // The calculated exit was evaluated once, then kept as an offset.
    EXPECT_EQ(logged("[bracketLoss] Live calculation result"), 1u);
    // The order is still working at this point, so the test cancels the wait to let the command
    // finish before the fixture goes away.
    cancel.emit(asio::cancellation_type::terminal);
    turn(0.5);
    EXPECT_TRUE(finished);
}

// In the unchanged case only an ask of 1.03 is left. A quote with one side gives that side as the
// price, which equals the current limit. In all three cases the command ends without sending an
// update.
TEST_F(BuyWalk, StepsThatFindSomethingWrongEndTheCommand) {
    struct Case {
        const char* name;
        std::function<void(FakeEntry&)> arrange;
        json answer;
        const char* line;
    } cases[] = {
        {"nothing remaining", [](FakeEntry& f) { f.entry->orderStatus.remaining = Decimal(0); },
         true, "How is remaining quantity zero here if the order is still live?"},
        {"unchanged price",
         [](FakeEntry& f) {
             f.quote = {std::nullopt, 1.03};
         },
         false, "Not submitting order update because no price change? Order still active!"},
        {"no quote",
         [](FakeEntry& f) {
             f.quote = {std::nullopt, std::nullopt};
         },
         false, "Failed to find new midpoint for price updating! Order still active."},
    };
    for (const auto& c : cases) {
        logs.clear();
        // A new fake drops the previous case's entry and sent orders. SetUp is then called by
        // hand, because the starting status and quote belong to the fake that was replaced.
        fake = std::make_shared<FakeEntry>();
        SetUp();
        goLive();
        c.arrange(*fake);
        turn(5);
        ASSERT_TRUE(finished) << c.name;
        EXPECT_EQ(result, c.answer) << c.name;
        EXPECT_EQ(logged(c.line), 1u) << c.name;
        EXPECT_TRUE(fake->sent.empty()) << c.name;
    }
}

// The first step would go to 1.23, above 1.1 * 1.1 = 1.21, so it is skipped while the command
// keeps running.
TEST_F(BuyWalk, PriceOutsideThePositionBoundIsSkipped) {
    fake->avgCost = 1.1;  // adding to a position: at most 1.21
    goLive();
    fake->quote = {1.20, 1.30};
    turn(1.3);
    EXPECT_EQ(logged("Safe bounds (0.1) exceeded"), 1u);
    EXPECT_EQ(logged("Price changing"), 0u);
    EXPECT_TRUE(fake->sent.empty());
    fake->quote = {1.00, 1.10};
    turn(1.4);
    // A new live price from 1.00 and 1.10 would again be 1.03, yet the limit goes to 1.05. A step
    // thus moves on from the current limit toward the ask, even when the quote is back where it
    // started.
    EXPECT_EQ(logged("Price changing from 1.03 to 1.05"), 1u);
    EXPECT_EQ(sentPrices(), std::vector<std::string>{"11@1.05"});
    EXPECT_FALSE(finished);
    cancel.emit(asio::cancellation_type::terminal);
    turn(0.5);
}

// Cancelling ends only the waiting. No update goes out, the status stays Submitted, and the answer
// is false and not an order state.
TEST_F(BuyWalk, CancellingTheWaitLeavesTheOrderLive) {
    goLive();
    cancel.emit(asio::cancellation_type::terminal);
    turn(0.5);
    ASSERT_TRUE(finished);
    EXPECT_EQ(result, json(false));
    EXPECT_EQ(logged("[11] User canceled waiting before order checks completed! Order still live."),
              1u);
    EXPECT_TRUE(fake->sent.empty());
    EXPECT_EQ(fake->entry->orderStatus.status, "Submitted");
}

// A change into ValidationError, or a repeat of it, is logged without waking the wait, while the
// return to Submitted wakes it.
TEST_F(BuyWalk, StatusHandlerReactsOnlyToMarketProgress) {
    goLive();
    logs.clear();
    fake->status(fake->entry, "ValidationError", Decimal(0), "Order held");
    fake->status(fake->entry, "ValidationError");
    EXPECT_EQ(logged("[ValidationError -> Submitted] Not triggering status update event"), 1u);
    EXPECT_EQ(logged("[ValidationError -> ValidationError] Not triggering"), 1u);
    EXPECT_EQ(logged("[11 :: ValidationError] New message: Order held"), 1u);
    fake->status(fake->entry, "Submitted");
    EXPECT_EQ(logged("[ValidationError -> Submitted] Status updated!"), 1u);
    // This turn is shorter than the 0.22 s wait between looks, so the logged wake-up comes from
    // the status change and not from the timer.
    turn(0.05);
    EXPECT_EQ(logged("Received status update in wait cycle"), 1u);
    cancel.emit(asio::cancellation_type::terminal);
    turn(0.5);
    EXPECT_TRUE(finished);
}

// Here goLive is skipped, so no change to Submitted ever arrives to start the clock. The 1.25 s
// must count from the start of tracking, or the limit would stay at 1.03.
TEST_F(BuyWalk, AnOrderWorkingWhenTrackingStartsIsWalkedToo) {
    fake->statusAtPlacement = "Submitted";
    fake->quote = {1.00, 1.10};
    start("AAPL 100 AF");
    turn(0.3);
    ASSERT_TRUE(fake->entry) << errorText();
    fake->quote = {1.20, 1.30};
    turn(1.3);  // no status change at all: the timed step still comes
    EXPECT_EQ(logged("Adjusting price for more aggressive fills..."), 1u);
    EXPECT_EQ(sentPrices(), std::vector<std::string>{"11@1.23"});
    cancel.emit(asio::cancellation_type::terminal);
    turn(0.5);
    EXPECT_TRUE(finished);
}

TEST_F(BuyWalk, TheStatusHandlerIsDetachedWhenTheCommandEnds) {
    goLive();
    fake->status(fake->entry, "Filled", Decimal(100));
    turn(0.5);
    ASSERT_TRUE(finished) << errorText();
    logs.clear();
    // The fake can still report changes after the command has finished. A handler left attached
    // would log this one.
    fake->status(fake->entry, "Cancelled");
    EXPECT_EQ(logged("Got status update"), 0u);
}

}  // namespace
}  // namespace kx::test
