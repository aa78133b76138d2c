// Account summary and profit events: summary texts, accountStatus numbers,
// the paper/live decision and the profit percentages.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "app/cmds/dispatch.hpp"
#include "app/record/record.hpp"
#include "broker/account.hpp"
#include "broker/unset.hpp"

namespace kx::app {
namespace {

// Drives an AppRecord by calling its update handlers directly; the io_context is never run, so
// everything checked here has to happen synchronously inside those calls.
class Account : public ::testing::Test {
  protected:
    Account() {
        AppRecord::Args args;
        args.accountId = "DU1";
        args.executor = io.get_executor();
        args.dispatch = std::make_shared<app::cmds::Dispatch>();
        r = std::make_unique<AppRecord>(std::move(args));
    }
    // The account defaults to a live-style id although the record itself was made for DU1. The
    // paper or live decision follows the account on the incoming value.
    void value(const std::string& tag, const std::string& v, const std::string& account = "U1") {
        broker::AccountValue av;
        av.account = account;
        av.tag = tag;
        av.value = v;
        r->updateSummary(av);
    }
    void pnl(double daily, double unrealized, double realized) {
        broker::PnL p;
        p.dailyPnL = daily;
        p.unrealizedPnL = unrealized;
        p.realizedPnL = realized;
        r->updatePNL(p);
    }
    double status(const std::string& name) const { return r->accountStatus.at(name); }
    // Declared before the record so that it is destroyed after it, since the record was given this
    // context's executor.
    boost::asio::io_context io;
    std::unique_ptr<AppRecord> r;
};

TEST_F(Account, SummaryValuesBecomeAccountNumbers) {
    value("BuyingPower", "400000");
    EXPECT_EQ(r->summary.at("BuyingPower"), "400000");
    EXPECT_EQ(status("BuyingPower4"), 400000.0);
    // The divisor is a shortened 4/3, so the result lies slightly above 300000. The tolerance here
    // allows for that, while the next check needs exactly the same divisor.
    EXPECT_NEAR(status("BuyingPower3"), 300000.0, 0.001);
    EXPECT_EQ(status("BuyingPower3"), 400000 / 1.3333333333);
    EXPECT_EQ(status("BuyingPower2"), 200000.0);
    EXPECT_FALSE(r->accountStatus.contains("BuyingPower"));

    value("FullMaintMarginReq", "1234.5");
    EXPECT_EQ(status("FullMaintMarginReq"), 1234.5);
    value("AccountType", "INDIVIDUAL");  // kept in summary only
    EXPECT_EQ(r->summary.at("AccountType"), "INDIVIDUAL");
    EXPECT_FALSE(r->accountStatus.contains("AccountType"));
    // The size staying equal while AvailableFunds reads 0.0 shows that the entry was there
    // beforehand and that the bad text neither added nor changed a number.
    const size_t before = r->accountStatus.size();
    value("AvailableFunds", "n/a");  // not a number: nothing merged
    EXPECT_EQ(r->summary.at("AvailableFunds"), "n/a");
    EXPECT_EQ(status("AvailableFunds"), 0.0);
    EXPECT_EQ(r->accountStatus.size(), before);
}

TEST_F(Account, TheFirstRealAccountDecidesPaperOrLive) {
    // "All" names no single account and leaves the question open. In the last case U1 settles it
    // as live, and DU2 arriving later does not overturn that.
    struct Case {
        std::vector<std::string> accounts;
        std::optional<bool> sandbox;
    } cases[] = {
        {{"DU1234567"}, true},
        {{"U1234567"}, false},
        {{"All", "All"}, std::nullopt},
        {{"All", "U1", "DU2"}, false},
    };
    for (const auto& c : cases) {
        // The cases share one record and a decision sticks, so without this the "All" case would
        // still see the false left by the case before it.
        r->isSandbox.reset();
        for (const auto& a : c.accounts) value("Cushion", "0.5", a);
        EXPECT_EQ(r->isSandbox, c.sandbox) << c.accounts.back();
    }
}

TEST_F(Account, ProfitPercentagesAgainstTheAccountValueWithoutTheProfit) {
    value("MaintMarginReq", "100");  // does not recompute
    EXPECT_FALSE(r->accountStatus.contains("TotalPnL%"));
    value("NetLiquidation", "10500");  // recomputes with no profit yet
    EXPECT_EQ(status("TotalPnL%"), 0.0);
    // Each percentage takes its own profit out of the net value first: 500 / (10500 - 500) is 5%,
    // and -250 / (10500 + 250) is about -2.33%. The total is the sum of the two percentages.
    pnl(100, -250, 500);
    EXPECT_EQ(status("RealizedPnL"), 500.0);
    EXPECT_EQ(status("RealizedPnL%"), 5.0);
    EXPECT_NEAR(status("UnrealizedPnL%"), -250.0 / 10750 * 100, 1e-12);
    EXPECT_NEAR(status("TotalPnL%"), 5.0 - 2.3255813953, 1e-9);
    EXPECT_EQ(r->summary.at("DailyPnL"), "100");

    // A missing value: summary shows it, the numbers and percentages stay.
    pnl(broker::ABSENT, 10, 20);
    EXPECT_EQ(r->summary.at("DailyPnL"), "");
    EXPECT_EQ(r->summary.at("RealizedPnL"), "20");
    // One absent figure holds back the whole update of the numbers: the realized profit of 20 was
    // present, yet the earlier 500 remains.
    EXPECT_EQ(status("RealizedPnL"), 500.0);
    EXPECT_EQ(status("RealizedPnL%"), 5.0);
}

TEST_F(Account, AZeroDivisorKeepsThePreviousPercentages) {
    value("NetLiquidation", "1000");
    pnl(0, 0, 100);
    // About 11.11, from 100 / (1000 - 100).
    const double before = status("RealizedPnL%");
    value("NetLiquidation", "0");  // no value yet after a reset
    // Net value and profits are now all 0, so the divisor, net value minus profit, is 0 as well.
    pnl(0, 0, 0);
    EXPECT_EQ(status("RealizedPnL"), 0.0);  // merged before the recomputation stops
    EXPECT_EQ(status("RealizedPnL%"), before);
}

TEST_F(Account, PerPositionProfitIsStoredByContractId) {
    broker::PnLSingle one;
    one.conId = 265598;
    one.dailyPnL = 5;
    r->updatePNLSingle(one);
    // Stops the test here if the entry is missing, before the lookup below dereferences it.
    ASSERT_TRUE(r->pnlSingle.count(265598));
    EXPECT_EQ(r->pnlSingle.at(265598)->dailyPnL, 5.0);
}

}  // namespace
}  // namespace kx::app
