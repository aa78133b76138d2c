// The preview report's figures from a what-if state: margin, leverage,
// commission, spread, option delta warnings, risk ratios, viability and funds.

#include <gtest/gtest.h>

#include "app/placement/preview.hpp"
#include "broker/contract.hpp"
#include "tests/app/core/logcapture.hpp"

namespace kx::app::placement {
namespace {

using nlohmann::ordered_json;

// Each test builds a Fixture, overrides a few inputs or what-if figures, and calls run(), which
// fills the fixture's report through completePreviewReport(). The outcome is checked in the
// report's JSON, in captured log lines, or in both. A run ends with true and a filled report, with
// false when equity does not cover the margin, or with a thrown util::Error when a needed input is
// absent. The unmodified trade is worth 10.00 x 100 x 1 = 1,000, which is the base for the
// expected percentages.
broker::Bag twoLegs() {
    broker::ComboLeg buy, sell;
    buy.conId = 1;
    buy.ratio = 1;
    buy.action = "BUY";
    sell = buy;
    sell.conId = 2;
    sell.action = "SELL";
    return broker::Bag("SPY", {buy, sell});
}

// 100 shares of a stock bought at 10.00, 2,500 of margin each way, 1.00 commission.
struct Fixture {
    PreviewInputs in;
    WhatIfState s;
    ordered_json report;
    Fixture() {
        in.contract = broker::Stock("AAPL");
        in.bid = 9.99;
        in.ask = 10.01;
        in.multiplier = 1;
        in.desc = "AAPL :: QTY 100";
        in.symname = "AAPL";
        in.previewPrice = 10.0;
        in.quantity = 100;
        in.action = "BUY";
        in.availableFunds = 10000;
        // A margin change of 250 on a trade worth 1,000 gives the 25 % expected below. Both
        // after-trade margins are 1,250, so the equity of 99,999 leaves 98,749 on either measure.
        s.initMarginChange = 250;
        s.maintMarginChange = 250;
        s.equityWithLoanChange = -1;
        s.initMarginAfter = 1250;
        s.maintMarginAfter = 1250;
        s.equityWithLoanAfter = 99999;
        s.commission = 1;
        s.minCommission = 1;
        s.maxCommission = 1;
        // The report is started here from the stock. A test that replaces in.contract afterwards
        // changes what run() computes from, not what this call has already written.
        report = newPreviewReport(in.contract);
    }
    // Inputs are read only at this call, so a test must make its changes between construction and
    // run().
    bool run() { return completePreviewReport(report, s, in); }
};

TEST(PreviewReport, KeysInOrderAndStockMargin) {
    Fixture f;
    test::LogCapture logs;
    ASSERT_TRUE(f.run());
    std::vector<std::string> keys;
    for (auto& [k, v] : f.report.items()) keys.push_back(k);
    // ordered_json keeps insertion order, so this checks the order in which the sections are
    // written as well as their presence.
    EXPECT_EQ(keys, (std::vector<std::string>{"contract", "order", "status", "margin", "leverage",
                                              "commission", "spread", "funds"}));
    const auto& m = f.report["margin"];
    // Comparing the dumped text pins key order and number form too: 25.0 would not match 25. The
    // loan share is the rest of the value, 100 - 25 = 75, and 250 over 100 shares gives 2.5 per
    // share.
    EXPECT_EQ(m.dump(),
              R"({"requirement_init_pct":25.0,"requirement_init_amount":250.0,"commission":1.0,)"
              R"("requirement_main_pct":25.0,"requirement_main_loan_pct":75.0,)"
              R"("drawdown_allowed_pct":0.0,"drawdown_leverage_points":0.0,)"
              R"("maint_per_share":2.5,"init_per_share":2.5})");
    EXPECT_EQ(logs.count("[AAPL :: QTY 100] PREVIEW LIMIT PRICE PER SHARE: $10.00 (actual @ 1x: "
                         "$10.00)"),
              1u);
    EXPECT_EQ(logs.count("(100.0 x 1): $0.20 STOCK MOVE LEVERAGE is $20.00"), 1u);
    // A price move is multiplied by quantity and multiplier: 0.20 x 100 x 1 = 20, and 5 x 100 x 1
    // = 500.
    EXPECT_EQ(f.report["leverage"]["per_0_20_move"], 20.0);
    EXPECT_EQ(f.report["leverage"]["per_5_move"], 500.0);
    // The used share is the maintenance change over the available funds: 250 of 10,000 is 2.5 %.
    EXPECT_EQ(f.report["funds"].dump(),
              R"({"remaining_init":98749.0,"remaining_maint":98749.0,"used_pct":2.5})");
}

TEST(PreviewReport, MarginSectionsThatStayEmpty) {
    struct Case {
        const char* why;
        std::optional<double> init, maint;
        std::string warning;
        // The unmodified trade yields nine margin keys. An initial margin below maintenance still
        // yields a section, but with six of them.
        size_t marginKeys;
    };
    for (const Case& c : std::vector<Case>{{"no initial margin", 0, 0, "", 0},
                                           {"negative initial margin", -5, 0, "", 0},
                                           {"a warning text", 250, 250, "too big", 0},
                                           {"init below maint", 200, 250, "", 6}}) {
        Fixture f;
        f.s.initMarginChange = c.init;
        f.s.maintMarginChange = c.maint;
        f.s.warningText = c.warning;
        ASSERT_TRUE(f.run()) << c.why;
        EXPECT_EQ(f.report["margin"].size(), c.marginKeys) << c.why;
        // An empty margin section must not stop the run: the funds figures come later in the
        // report and are still filled.
        EXPECT_FALSE(f.report["funds"].empty()) << c.why;
    }
}

TEST(PreviewReport, LeverageNeedsALossOfEquityOrMargin) {
    Fixture f;
    // The fixture normally has both an equity loss and a margin increase. With a gain of 50 and no
    // initial margin neither is left, and the section keeps its description without any move
    // figures.
    f.s.equityWithLoanChange = 50;
    f.s.initMarginChange = 0;
    ASSERT_TRUE(f.run());
    EXPECT_EQ(f.report["leverage"].dump(), R"({"desc":"per share price move"})");
}

TEST(PreviewReport, CommissionFigures) {
    Fixture f;
    f.in.contract = broker::Option("SPY", "20240119", 470, "C");
    // An option needs a quote to get through the run, as the delta test shows by leaving both out;
    // here nameQuote alone is enough.
    f.in.nameQuote = GreeksView{.present = true, .delta = 0.5};
    f.in.multiplier = 100;
    f.in.quantity = 2;
    f.s.commission = 1.30;
    f.s.minCommission = 1.30;
    f.s.maxCommission = 1.30;
    test::LogCapture logs;
    ASSERT_TRUE(f.run());
    EXPECT_EQ(logs.count("CONTRACT POINTS TO PAY ROUNDTRIP COMMISSION ($2.60): $0.01"), 1u);
    EXPECT_DOUBLE_EQ(f.report["commission"]["roundtrip_total"].get<double>(), 2.6);
    // Both ways cost 2 x 1.30 = 2.60, spread over 2 contracts x 100 = 200 shares, which is 0.013.
    // The log line shows the same figure rounded to $0.01.
    EXPECT_DOUBLE_EQ(f.report["commission"]["roundtrip_per_share"].get<double>(), 0.013);
    EXPECT_EQ(f.report["commission"]["currency"], "USD");

    Fixture noMax;
    noMax.s.maxCommission = 0;
    test::LogCapture logs2;
    ASSERT_TRUE(noMax.run());
    // A maximum of zero drops the per-share key but keeps the per-contract one as 0.0, while the
    // log still prints the range from 1 / 100 = 0.0100 to zero.
    EXPECT_FALSE(noMax.report["commission"].contains("per_share_max"));
    EXPECT_EQ(noMax.report["commission"]["per_contract_max"], 0.0);
    EXPECT_EQ(logs2.count("PREVIEW COMMISSION PER SHARE: $0.0100 to $0.0000"), 1u);

    Fixture spread;
    spread.in.contract = twoLegs();
    spread.in.quantity = 1;
    spread.in.multiplier = 100;
    // Without a minimum and maximum the single commission figure is used, reported under the flat
    // key. The log divides it by the bag's two legs: 2.60 / 2 = 1.30.
    spread.s.minCommission.reset();
    spread.s.maxCommission.reset();
    spread.s.commission = 2.60;
    test::LogCapture logs3;
    ASSERT_TRUE(spread.run());
    EXPECT_EQ(logs3.count("PER CONTRACT: $2.6000 (per ech leg (2): $1.3000)"), 1u);
    EXPECT_EQ(spread.report["commission"]["per_contract_flat"], 2.6);

    Fixture none;
    none.s.commission.reset();
    none.s.minCommission.reset();
    none.s.maxCommission.reset();
    test::LogCapture logs4;
    // Missing estimates only log that the trade is not viable. The run still succeeds, unlike the
    // missing equity case, which returns false.
    ASSERT_TRUE(none.run());
    EXPECT_EQ(logs4.count("TRADE NOT VIABLE DUE TO MISSING COMMISSION ESTIMATES"), 1u);
    EXPECT_TRUE(none.report["commission"].empty());
}

TEST(PreviewReport, SpreadWidth) {
    struct Case {
        std::optional<double> bid;
        double ask;
        double pct;
        bool warned;
    };
    // The expected figures equal the width over the bid, or over 1 where the bid is smaller or
    // absent: 0.10 / 1 is 10 %, 0.50 / 10 is 5 %, and 1.20 / 1 is 120 %. The warning starts
    // somewhere above 5 % and no later than 10 %.
    for (const Case& c : std::vector<Case>{{0.50, 0.60, 10.0, true},
                                           {10.00, 10.50, 5.0, false},
                                           {std::nullopt, 1.20, 120.0, true}}) {
        Fixture f;
        f.in.bid = c.bid;
        f.in.ask = c.ask;
        test::LogCapture logs;
        ASSERT_TRUE(f.run());
        EXPECT_DOUBLE_EQ(f.report["spread"]["pct"].get<double>(), c.pct) << c.ask;
        EXPECT_EQ(f.report["spread"]["bid"], c.bid.value_or(0.0));
        EXPECT_EQ(logs.count("MAY CAUSE NOTICEABLE LOSS/SLIPPAGE"), c.warned ? 1u : 0u) << c.ask;
    }
    Fixture noAsk;
    noAsk.in.ask.reset();
    // A missing bid is reported as zero, but a missing ask fails the whole run.
    EXPECT_THROW(noAsk.run(), util::Error);
}

TEST(PreviewReport, OptionDeltaWarningsAndUnderlyingMoves) {
    struct Case {
        std::optional<GreeksView> quote;
        std::string warning;  // empty: none
        size_t underlyingLines;
    };
    // The low-delta check goes by magnitude, so -0.10 warns just as 0.15 does, while -0.30 passes.
    // Unpopulated greeks and a delta of exactly 1.0 both suppress the underlying-move lines; a
    // zero delta warns but keeps all three.
    std::vector<Case> cases = {
        {GreeksView{}, "OPTION GREEKS NOT YET POPULATED FOR DELTA CHECKING", 0},
        {GreeksView{.present = true, .delta = 0.0}, "OPTION DELTA NOT POPULATED YET", 3},
        {GreeksView{.present = true, .delta = 0.15}, "OPTION DELTA IS LOW (0.15)", 3},
        {GreeksView{.present = true, .delta = -0.10}, "OPTION DELTA IS LOW (-0.10)", 3},
        {GreeksView{.present = true, .delta = -0.30}, "", 3},
        {GreeksView{.present = true, .delta = 1.0}, "", 0},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.in.contract = broker::Option("SPY", "20240119", 470, "C");
        f.in.multiplier = 100;
        f.in.keyQuote = c.quote;
        f.in.nameQuote = c.quote;
        test::LogCapture logs;
        ASSERT_TRUE(f.run());
        EXPECT_EQ(logs.count("WARNING: OPTION"), c.warning.empty() ? 0u : 1u) << c.warning;
        if (!c.warning.empty()) {
            EXPECT_EQ(logs.count(c.warning), 1u) << c.warning;
        }
        EXPECT_EQ(logs.count("UNDERLYING MOVE LEVERAGE"), c.underlyingLines) << c.warning;
    }
    // No quote at all is an error, unlike a quote whose greeks have not arrived, which only warns.
    Fixture noQuote;
    noQuote.in.contract = broker::Option("SPY", "20240119", 470, "C");
    EXPECT_THROW(noQuote.run(), util::Error);
}

TEST(PreviewReport, RiskRewardRatios) {
    struct Case {
        double ratio;
        std::string text;
    };
    // The ratio is taken in tenths and then reduced: 2.34 becomes 23:10, 10.5 is 105:10 and so
    // 21:2, and 12.0 is 120:10 and so 12:1.
    for (const Case& c : std::vector<Case>{
             {2.34, "23:10"}, {10.5, "21:2"}, {2.5, "5:2"}, {12.0, "12:1"}, {3.0, "3:1"}})
        EXPECT_EQ(riskRewardText(c.ratio), c.text) << c.ratio;

    // A sale consuming margin: maint 2,340 against a 1,000 credit is 2.34x.
    Fixture f;
    f.in.action = "SELL";
    f.s.maintMarginChange = 2340;
    f.s.equityWithLoanChange = 0;
    test::LogCapture logs;
    ASSERT_TRUE(f.run());
    EXPECT_EQ(logs.count("RISKING MARGIN: $2,340.00 (received $1,000.00 credit; risking 2.34x == "
                         "23:10 Risk:Reward ratio (2:1))"),
              1u);
}

TEST(PreviewReport, MissingEquityDropsTheReport) {
    Fixture f;
    // One cent below the margin of 1,250 is enough to reject the trade: 1,249.99 - 1,250 = -0.01.
    f.s.equityWithLoanAfter = 1249.99;
    test::LogCapture logs;
    EXPECT_FALSE(f.run());
    EXPECT_EQ(logs.count("TRADE NOT VIABLE. MISSING EQUITY: $-0.01"), 1u);
}

TEST(PreviewReport, FundsUsedOrAdded) {
    Fixture added;
    added.s.maintMarginChange = 0;
    // An equity gain with no margin change makes the risk negative, so it counts as funds added:
    // 345.6 / 10,000 = 3.456 %, logged as 3.46. The used percentage is then left out of the
    // report.
    added.s.equityWithLoanChange = 345.6;  // risk -345.6 of 10,000
    test::LogCapture logs;
    ASSERT_TRUE(added.run());
    EXPECT_EQ(logs.count("PREVIEW TRADE PERCENTAGE OF FUNDS ADDED: 3.46 %"), 1u);
    EXPECT_FALSE(added.report["funds"].contains("used_pct"));

    Fixture zero;
    zero.s.maintMarginChange = 0;
    zero.s.equityWithLoanChange = 0;
    ASSERT_TRUE(zero.run());
    // Zero risk falls on the used side, so the key is present with 0.0.
    EXPECT_EQ(zero.report["funds"]["used_pct"], 0.0);

    Fixture unknown;
    unknown.in.availableFunds.reset();
    EXPECT_THROW(unknown.run(), util::Error);
}

TEST(PreviewReport, CreditSpreadAndMarketOrder) {
    // A credit of 1.50 on 5 spreads arrives as 1.50 on -5 with the requested -1.50.
    Fixture credit;
    credit.in.contract = twoLegs();
    credit.in.multiplier = 100;
    credit.in.previewPrice = -1.50;
    credit.in.quantity = -5;
    credit.in.bid = 1.40;
    credit.in.ask = 1.60;
    test::LogCapture logs;
    ASSERT_TRUE(credit.run());
    // The negative price and negative quantity cancel in the trade's value, -1.50 x -5 x 100 =
    // 750, but the logged price keeps its sign.
    EXPECT_EQ(logs.count("PREVIEW LIMIT PRICE PER CONTRACT: $-1.50 (actual @ 100x: $-150.00)"), 1u);
    EXPECT_EQ(credit.report["margin"]["requirement_init_pct"], 33.33);  // 250 of 750
    // Leverage follows the sign of the quantity, while the commission per share must stay positive
    // for a negative quantity.
    EXPECT_LT(credit.report["leverage"]["per_1_move"].get<double>(), 0);
    EXPECT_GT(credit.report["commission"]["roundtrip_per_share"].get<double>(), 0);

    // A market order is valued at the ask it would take.
    Fixture market;
    market.in.previewPrice.reset();
    ASSERT_TRUE(market.run());
    // The value is 10.01 x 100 = 1,001, and 250 / 1,001 rounds to 24.98 %.
    EXPECT_DOUBLE_EQ(market.report["margin"]["requirement_init_pct"].get<double>(), 24.98);
}

}  // namespace
}  // namespace kx::app::placement
