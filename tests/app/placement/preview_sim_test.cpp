// The what-if preview against kx-gateway-sim: every order asked, the report
// built on the entry, and a refused request giving no report.

#include "tests/app/placement/record_sim.hpp"

#include "app/orders/iorder.hpp"
#include "app/record/connection.hpp"
#include "tests/app/core/logcapture.hpp"
#include "util/dualcache.hpp"

namespace kx::app {
namespace {

using testing::RecordOnSim;
using util::Decimal;

TEST(PreviewOnSim, EveryOrderAskedAndTheReportDescribesTheEntry) {
    RecordOnSim s;
    broker::Contract aapl = s.qualified(broker::Stock("AAPL"));
    broker::Order entry = *IOrder("BUY", 10, {.lmt = Decimal("100.00")}).order("LMT");
    entry.account = "DU1234567";
    auto [profit, loss] = s.record->createBracketAttachParent(
        entry, "SELL", Decimal(10), Decimal("120.00"), Decimal("90.00"), Decimal("90.00"), true,
        "GTC", "LMT", "STP LMT");
    test::LogCapture logs;
    auto report = s.run(s.record->generatePreviewReport(
        aapl, 99.99, 100.01, {{"PROFIT", &*profit}, {"LOSS", &*loss}, {"TRADE", &entry}}, 1.0));
    ASSERT_TRUE(report);
    EXPECT_EQ(logs.count("PREVIEW REQUEST"), 3u);
    EXPECT_EQ(logs.count("[AAPL :: QTY 10 :: PROFIT] PREVIEW RESULT"), 1u);
    EXPECT_EQ((*report)["order"]["orderType"], "LMT");
    EXPECT_EQ((*report)["order"]["action"], "BUY");
    // The simulator asks 30 % initial and 25 % maintenance margin of the order's value.
    EXPECT_EQ((*report)["status"]["initMarginChange"], 300.0);
    EXPECT_EQ((*report)["margin"]["requirement_init_pct"], 30.0);
    EXPECT_EQ((*report)["margin"]["requirement_main_pct"], 25.0);
    EXPECT_EQ((*report)["spread"]["ask"], 100.01);
    EXPECT_TRUE((*report)["commission"].contains("roundtrip_total"));
    // Previewed orders are standalone, transmitted what-ifs; nothing was placed.
    EXPECT_EQ(profit->parentId, 0);
    EXPECT_TRUE(entry.transmit);
    s.drain(std::chrono::milliseconds(100));
    EXPECT_TRUE(s.record->ib.trades().empty());
}

TEST(PreviewOnSim, ARefusedRequestGivesNoReport) {
    RecordOnSim s;
    broker::Contract unknown = broker::Stock("NOSUCH");
    unknown.conId = 999999;
    broker::Order entry = *IOrder("BUY", 1, {.lmt = Decimal("1.00")}).order("LMT");
    // The broker's refusal is an error that says so, not an empty report.
    EXPECT_THROW(
        s.run(s.record->generatePreviewReport(unknown, 1.0, 1.1, {{"TRADE", &entry}}, 1.0)),
        util::RefusedError);
}

}  // namespace
}  // namespace kx::app
