// The position group report over a position book of its own and the simulator's
// contracts.

#include "tests/app/cmds/portfolio/views_fixture.hpp"
#include "tests/scratch_dir.hpp"
#include "trading/ordermgr.hpp"

namespace kx::test {
namespace {

using namespace std::chrono;
using trading::Timestamp;
using util::Decimal;

// Gives each test an empty position book of its own. TearDown destroys the book before the base
// class disconnects, and the scratch directory, being a member, outlasts both.
struct ReportCommand : ViewsFixture {
    ScratchWorkingDir scratch{"kx-views-report"};

    void SetUp() override { record.ordermgr = std::make_unique<trading::OrderMgr>("Report Test"); }
    void TearDown() override {
        record.ordermgr.reset();
        ViewsFixture::TearDown();
    }
    // Books one trade at a fixed time. The key is client id 7 with orderId, so trades that share
    // an orderId belong to one order. Price and quantity are text to keep them exact, and a
    // negative quantity is a sale.
    void trade(int64_t conId, int orderId, const char* price, const char* qty) {
        auto when = Timestamp(Timestamp::Micros(sys_days(2024y / 3 / 5) + hours(14)));
        record.ordermgr->add_trade(
            conId, trading::Trade(std::pair<int64_t, int64_t>{7, orderId}, Decimal(price),
                                  Decimal(qty), Decimal("1.00"), when));
    }
};

TEST_F(ReportCommand, EmptyBookSaysSo) {
    EXPECT_TRUE(runop("report").is_null());
    EXPECT_EQ(logs.lines(), (std::vector<std::string>{"No saved positions to report!"}));
}

TEST_F(ReportCommand, ShowsGroupsOnceWithTradesSuggestionsAndSummaryRows) {
    GatewaySimProcess sim;
    connect(sim);
    trade(265598, 12, "150.50", "1500");  // AAPL
    // Both legs use order 13 and so form one group. The four trades make three groups, and the
    // unknown contract 999 drops out, which leaves two rows.
    trade(500000001, 13, "2.50", "2");    // an AAPL option, one spread order with the
    trade(500000002, 13, "3.00", "-2");   // next leg
    trade(999, 14, "1.00", "1");          // nothing the broker knows

    json r = runop("report");
    ASSERT_TRUE(r.contains("result")) << r.dump();
    const json& rows = r["result"]["report"];
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["qty"], 1500.0);
    EXPECT_TRUE(rows[0]["marketPrice"].is_null());  // no live quote: priced NaN
    EXPECT_EQ(rows[0].size(), 10u);

    EXPECT_EQ(logged("Contract 999 is expired or unresolvable, skipping: ").size(), 1u);
    EXPECT_EQ(logged("Skipped 1 expired contracts: [999]").size(), 1u);
    // The group line and the head of its trades line.
    EXPECT_EQ(logged("] [[STK AAPL] [qty 1500] [avg $150.50]]").size(), 2u);
    EXPECT_EQ(logged("[ord (7, 12)] 1,500 @ $150.50 (").size(), 1u);
    // One line for each of the two groups. 10 % applies when the command gets no argument.
    EXPECT_EQ(logged("ENTR ( 10.00 % max incr): buy '").size(), 2u);
    EXPECT_EQ(logged("EXIT ( 10.00 % max loss): buy '").size(), 2u);
    EXPECT_EQ(logged("EXIT (-10.00 % max wins): buy '").size(), 2u);
    EXPECT_EQ(logged(" :: [OPT ").size(), 2u);  // the spread's name, on its two lines
    EXPECT_EQ(logged("---").size(), 2u);
    EXPECT_EQ(logged("Groups Summary :: Row count: 2").size(), 1u);

    logs.clear();
    // The argument is a fraction: 0.05 is logged as 5.00 %.
    runop("report", "0.05");
    EXPECT_EQ(logged("ENTR (  5.00 % max incr)").size(), 2u);
}

TEST_F(ReportCommand, NothingResolvableEndsWithoutATable) {
    GatewaySimProcess sim;
    connect(sim);
    trade(998, 1, "1.00", "1");
    trade(999, 2, "1.00", "1");
    EXPECT_TRUE(runop("report").is_null());
    EXPECT_EQ(logged("is expired or unresolvable, skipping").size(), 2u);
    EXPECT_EQ(logged("No valid contracts to report (all expired or unresolvable)!").size(), 1u);
    // The count of skipped contracts is logged only when something is left to report. The search
    // is case-sensitive, so the two "skipping" lines do not match.
    EXPECT_EQ(logged("Skipped").size(), 0u);
}

}  // namespace
}  // namespace kx::test
