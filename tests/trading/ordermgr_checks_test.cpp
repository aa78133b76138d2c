// Position book validation and diagnostics: the rules each check applies,
// their messages, and the trade-by-trade analysis of one position.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/scratch_dir.hpp"
#include "trading/ordermgr.hpp"

using namespace kx::trading;
using kx::util::Decimal;
using namespace std::chrono;
using Messages = std::vector<std::string>;

namespace {

// Ids from this helper are pairs, which the messages print as "(1, 235)"; plain integers and text
// also convert to OrderId.
OrderId oid(int64_t client, int64_t order) {
    return BookId(std::pair<int64_t, int64_t>{client, order});
}

// sys_days counts in UTC, so minute(30) is 14:30 UTC on a fixed day whatever the machine's time
// zone.
Timestamp minute(int m) {
    return Timestamp(Timestamp::Micros(sys_days(2024y / 3 / 5) + hours(14) + minutes(m)));
}

// Numbers arrive as text so that Decimal gets them exactly. Trades that leave out `at` all share
// minute 0.
Trade trade(OrderId id, const char* price, const char* qty, const char* commission = "0",
            int at = 0) {
    return Trade(std::move(id), Decimal(price), Decimal(qty), Decimal(commission), minute(at));
}

class OrderMgrChecks : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture object for each test, so no two tests share this directory
    // object.
    kx::test::ScratchWorkingDir scratch_{"kx-ordermgr-checks"};
};

TEST(OrderMgrValidation, TradeRulesInOrder) {
    // The integer id 0 counts as an empty order id, just as the empty string does further down.
    Trade bad = trade(0, "1", "0");
    bad.price = Decimal("-1.5");  // a record changed after construction
    bad.commission = Decimal(-2);
    EXPECT_EQ(DataValidator::validate_trade(bad),
              (Messages{"Trade price -1.5 is negative (not allowed)",
                        "Trade commission -2.0 is negative (unusual)",
                        "Trade quantity is zero (may indicate data error)",
                        "Trade orderid is empty/None"}));
    // The boundaries that pass: a price of exactly zero, a negative quantity (a sale), and the
    // pair (0, 0), which is not empty although both halves are zero.
    EXPECT_TRUE(DataValidator::validate_trade(trade(oid(0, 0), "0", "-5")).empty());
    EXPECT_EQ(DataValidator::validate_trade(trade("", "1", "1")),
              Messages{"Trade orderid is empty/None"});
}

TEST(OrderMgrValidation, PositionRulesThenItsTrades) {
    // Bought 10, sold 9 at a large gain: the cost basis went negative.
    Position p(7);
    // Cost is 10 x 100 - 9 x 200 = -800 with 1 unit left, which gives the average of -800.0 in the
    // message.
    p.add_trade(trade(oid(1, 233), "100", "10"));
    p.add_trade(trade(oid(1, 234), "200", "-9"));
    // Goes straight into the trade map, not through add_trade. With zero quantity and no
    // commission it adds nothing to quantity or cost, so the average stays at -800.0.
    p.trades.try_emplace(oid(1, 235), trade(oid(1, 235), "1", "0"));
    EXPECT_EQ(DataValidator::validate_position_consistency(p),
              (Messages{"Position average_price -800.0 is negative (should always be positive in "
                        "Position class)",
                        "Trade (1, 235): Trade quantity is zero (may indicate data error)"}));
    Position good(8);
    // A short position keeps a positive average: (-1000 - 5) / -10 = 100.5, so the
    // negative-average rule does not fire.
    good.add_trade(trade(1, "100", "-10", "5"));
    EXPECT_TRUE(DataValidator::validate_position_consistency(good).empty());
}

TEST(OrderMgrValidation, SummaryRules) {
    const PositionSummary flat(Decimal(0), Decimal(0), Decimal(0), Decimal(0), minute(0));
    EXPECT_EQ(DataValidator::validate_position_summary_consistency(flat),
              (Messages{"PositionSummary qty 0 is not positive",
                        "PositionSummary stop 0.0 is not positive"}));
    // The negative second argument raises no message; quantity and stop must be above zero.
    const PositionSummary fine(Decimal(10), Decimal(-100), Decimal(110), Decimal(1), minute(0));
    EXPECT_TRUE(DataValidator::validate_position_summary_consistency(fine).empty());
}

TEST(OrderMgrValidation, ResultsReplaceTheirValidity) {
    // The third argument contradicts the error list in both cases, and the list wins: is_valid is
    // true exactly when there are no errors.
    EXPECT_FALSE(ValidationResult("1", {"x"}, true).is_valid);
    EXPECT_TRUE(ValidationResult("1", {}, false).is_valid);
}

TEST_F(OrderMgrChecks, BookValidationHasOneResultPerPosition) {
    OrderMgr m("Checks");
    EXPECT_TRUE(m.validate_consistency().empty());
    m.add_trade(1, trade(1, "10", "5"));
    m.add_trade(2, trade(2, "100", "10"));
    // Position 2 is the faulty one: 1000 - 1800 leaves -800 for its single remaining unit.
    m.add_trade(2, trade(3, "200", "-9"));
    m.add_trade(3, trade(4, "10", "-5"));
    const auto results = m.validate_consistency();
    // ASSERT stops the test here, since indexing a shorter vector below would be undefined
    // behaviour.
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].position_key, "1");
    EXPECT_TRUE(results[0].is_valid);
    EXPECT_FALSE(results[1].is_valid);
    EXPECT_EQ(results[1].errors.size(), 1u);
    EXPECT_TRUE(results[2].is_valid && results[2].errors.empty());
}

TEST_F(OrderMgrChecks, HealthOfAnEmptyAndAFlaggedBook) {
    OrderMgr m("Health");
    SystemHealthReport r = m.health_check();
    EXPECT_EQ(r.status, "healthy");
    EXPECT_EQ(r.total_positions, 0);
    EXPECT_EQ(r.total_trades, 0);
    EXPECT_TRUE(r.warnings.empty() && r.errors.empty() && r.violations.empty());

    m.add_trade(7, trade(1, "100", "10", "1"));
    // The commissions cancel, because each takes the sign of its trade's quantity: (1000 + 1) -
    // (1800 + 1) = -800.
    m.add_trade(7, trade(2, "200", "-9", "1"));
    m.add_trade(8, trade(3, "100", "-10", "5"));
    r = m.health_check();
    // A violation moves the status to "warnings" while the error list stays empty.
    EXPECT_EQ(r.status, "warnings");
    EXPECT_EQ(r.total_positions, 2);
    EXPECT_EQ(r.total_trades, 3);
    const Messages expected = {
        "Position 7: average_price=-800.0 is negative (should always be positive)"};
    EXPECT_EQ(r.violations, expected);
    EXPECT_EQ(r.warnings, expected);  // each violation is also a warning
    EXPECT_TRUE(r.errors.empty());
}

TEST_F(OrderMgrChecks, AnalysisRunsTheTradesInTimeOrder) {
    OrderMgr m("Analysis");
    EXPECT_FALSE(m.analyze_position(1).has_value());
    // Added first but timed last but one, so the book's insertion order differs from the time
    // order the analysis must use.
    m.add_trade(1, trade(oid(0, 2), "110", "-4", "1", 30));
    m.add_trade(1, trade(oid(0, 1), "100", "10", "5", 10));
    m.add_trade(1, trade(oid(0, 3), "120", "1", "0", 30));  // same time: added order
    const auto a = m.analyze_position(1);
    ASSERT_TRUE(a.has_value());
    ASSERT_EQ(a->trade_flow.size(), 3u);
    // Running cost after each trade: 10 x 100 + 5 = 1005, then 1005 - (4 x 110 + 1) = 564, then
    // 564 + 120 = 684. The average is cost over quantity, so 564 / 6 = 94, and 684 / 7 is rounded
    // to 28 significant digits.
    struct Row {
        OrderId id;
        const char *qty, *cost, *avg;
    } rows[] = {{oid(0, 1), "10", "1005", "100.5"},
                {oid(0, 2), "6", "564", "94"},
                {oid(0, 3), "7", "684", "97.71428571428571428571428571"}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(a->trade_flow[i].orderid, rows[i].id) << i;
        EXPECT_EQ(a->trade_flow[i].running_qty, Decimal(rows[i].qty)) << i;
        EXPECT_EQ(a->trade_flow[i].running_cost, Decimal(rows[i].cost)) << i;
        EXPECT_EQ(a->trade_flow[i].running_avg, Decimal(rows[i].avg)) << i;
    }
    // The start is the earliest trade time, minute 10, not the time of the trade added first.
    EXPECT_EQ(a->started, minute(10));
    EXPECT_TRUE(a->is_long);
    EXPECT_EQ(a->total_commission, Decimal(6));
    // Both flags hold even though the position received its trades out of time order.
    EXPECT_TRUE(a->calculations.qty_matches);
    EXPECT_TRUE(a->calculations.avg_price_matches);
    EXPECT_EQ(a->calculations.final_cost, Decimal(684));
    EXPECT_TRUE(a->consistency_errors.empty());
}

TEST_F(OrderMgrChecks, AnalysisOfAShortPosition) {
    OrderMgr m("Short");
    m.add_trade(9, trade(1, "100", "-10", "5"));
    const auto a = m.analyze_position(9);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->trade_flow.at(0).running_qty, Decimal(-10));
    // Commission makes a short's cost more negative, -1000 - 5, and dividing by -10 turns the
    // average positive again.
    EXPECT_EQ(a->trade_flow.at(0).running_cost, Decimal(-1005));
    EXPECT_EQ(a->trade_flow.at(0).running_avg, Decimal("100.5"));
    EXPECT_EQ(a->average_price, Decimal("100.5"));
    EXPECT_FALSE(a->is_long);
    EXPECT_TRUE(m.health_check().warnings.empty());
}

}  // namespace
