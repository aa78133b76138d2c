// math, cash, paper and simulate over the HTTP gateway of a service connected to
// kx-gateway-sim: command lines and their answers.

#include <gtest/gtest.h>

#include <string>

#include "app/orders/paperlog.hpp"
#include "tests/app/service/e2e.hpp"
#include "trading/ordermgr.hpp"

namespace kx::test {
namespace {

using Json = nlohmann::ordered_json;

// The service is shared by the tests of this fixture, so its log, quotes and books carry over from
// one to the next. Expected log counts are totals for the service, not for a single command.
struct UtilitiesE2E : SharedServiceE2E<UtilitiesE2E> {};

// Runs of blanks in an expression are folded to one, both in the echoed command and in the log.
// The answer rounds to 8 decimals, while the log line shows 4.
TEST_F(UtilitiesE2E, Calculator) {
    runTable(
        *service,
        {{"math (+ 1 2)", 200,
          result({{"command", "(+ 1 2)"}, {"result", 3.0}, {"success", true}})},
         {"math (+   1   2)", 200,
          result({{"command", "(+ 1 2)"}, {"result", 3.0}, {"success", true}})},
         {"math (/ 100 3)", 200,
          result({{"command", "(/ 100 3)"}, {"result", 33.33333333}, {"success", true}})},
         {"math", 400, error("COMMAND_ERROR", "No expression provided")},
         {"math (+ 1 2", 400, error("COMMAND_ERROR")},
         {"math (frobnicate 1 2)", 400, error("COMMAND_ERROR")},
         // Neither a power of a tiny exponent nor a number of many digits holds
         // up the service: the one answers, the other is refused.
         {"math (grow 1 150.2 1E-20000000)", 200,
          result({{"command", "(grow 1 150.2 1E-20000000)"}, {"result", 1.0}, {"success", true}})},
         {"math (* 2 " + std::string(200'000, '7') + ")", 400, error("COMMAND_ERROR")}});
    EXPECT_EQ(service->logCount("[(/ 100 3)]: 33.3333"), 1u);
    EXPECT_EQ(service->logCount("[math] No expression provided!"), 1u);

    // A typed line that begins with "(" is the calculator's.
    service->runLine("(* 2 21)");
    EXPECT_EQ(service->logCount("[(* 2 21)]: 42.0000"), 1u);
    // The semicolon splits the line into two commands, and each is routed by itself: the first by
    // its bracket, the second by its name.
    service->runLine("(+ 1 2); math (- 5 1)");
    EXPECT_EQ(service->logCount("[(+ 1 2)]: 3.0000"), 3u);  // two math runs before
    EXPECT_EQ(service->logCount("[(- 5 1)]: 4.0000"), 1u);
}

TEST_F(UtilitiesE2E, CashFromTheAccountSummary) {
    auto reply = service->execute("cash these words are ignored");
    ASSERT_EQ(reply.status, 200u) << reply.body.dump();
    const Json& r = reply.body["result"];
    // The record is read through onLoop, which runs the function on the service's own loop instead
    // of touching the record from the test.
    const double a = service->onLoop([](app::AppRecord& rec) { return rec.accountStatus.at("AvailableFunds"); });
    const double n = service->onLoop([](app::AppRecord& rec) { return rec.accountStatus.at("NetLiquidation"); });
    ASSERT_GT(a, 0);  // the simulator's account summary arrived
    EXPECT_EQ(r["available_funds"], a);
    EXPECT_EQ(r["net_liquidation"], n);
    // Overnight power is twice the funds and day power four times. Each buffer is the matching
    // figure divided by 1.1, so funds of 1000 give 1000, 2000 and 4000, with buffers of about 909,
    // 1818 and 3636. The doubles are compared exactly, so the expected values multiply before they
    // divide.
    EXPECT_EQ(r["cash"], Json({{"available_full", a},
                               {"available_overnight", a * 2},
                               {"available_day", a * 4},
                               {"buffer_full", a / 1.1},
                               {"buffer_overnight", a * 2 / 1.1},
                               {"buffer_day", a * 4 / 1.1}}));
    EXPECT_EQ(r["net"]["net_day"], n * 4);
    EXPECT_EQ(r["net"]["buffer_overnight"], n * 2 / 1.1);
    EXPECT_EQ(service->logCount("Row count: 4"), 1u);
}

TEST_F(UtilitiesE2E, PaperTrades) {
    // The quote has to be live first, because the profit report values the open part of the
    // position at its midpoint.
    ASSERT_EQ(service->execute("add AAPL").status, 200u);
    // Words after the price are ignored, a negative quantity is a sale, and a quantity of 0 only
    // prints the report.
    runTable(*service,
             {{"paper AAPL 100 150.00 more words", 200, result(nullptr)},
              {"paper AAPL -40 160", 200, result(nullptr)},
              {"paper aapl 0", 200, result(nullptr)},
              {"paper NOPE.X 5", 400, error("COMMAND_ERROR", "Contract not found for: NOPE.X")},
              {"paper AAPL five", 400, error("COMMAND_ERROR")}});
    const std::string log = service->appLog();
    // 100 bought at 150, 40 sold at 160: 400 realized, the rest valued at the live midpoint.
    EXPECT_NE(log.find(R"([AAPL] Profit Report: {"total_size":60.0,"average_price":143.33333333333334,"total_cost":8600.0,"realized_pl":400.0,)"),
              std::string::npos)
        << log;
    // Another text is another log: nothing traded under "aapl" yet.
    EXPECT_NE(log.find(R"([aapl] Profit Report: {"total_size":0.0,"average_price":null,"total_cost":0.0,"realized_pl":0.0,"unrealized_pl":null,"total_pl":0.0})"),
              std::string::npos);
    // Two trades, because neither the refused quantity "five" nor the report for "aapl" added one
    // here.
    EXPECT_EQ(service->onLoop([](app::AppRecord& r) { return r.paperLog.at("AAPL").trades().size(); }), 2u);
}

TEST_F(UtilitiesE2E, SimulatedFillsStayOutOfThePositionBook) {
    auto bookSize = [] {
        return service->onLoop([](app::AppRecord& r) { return r.ordermgr->positions().size(); });
    };
    // The real book may already hold positions, so its size is compared with this starting value
    // rather than with 0.
    const size_t before = bookSize();
    runTable(*service,
             {{"simulate COMMISSION qty 5 price 6.47 side BOT", 200, result(nullptr)},
              {"simulate commission", 200, result(nullptr)},
              {"simulate execution qty 5", 200, result(nullptr)},
              {"simulate commission qty 1 price 6.5 side BOT", 200, result(nullptr)},
              {"simulate commission qty abc", 400, error("COMMAND_ERROR")},
              {"simulate commission qty 0", 400,
               error("COMMAND_ERROR", "A simulated fill needs a quantity other than 0")},
              {"simulate commission side XYZ", 400,
               error("COMMAND_ERROR", "side must be BOT (a purchase) or SLD (a sale), not XYZ")}});
    EXPECT_EQ(bookSize(), before);
    // The simulated book holds each fill once: 5 bought, 2 sold (the defaults), 1 bought.
    struct Simulated {
        size_t positions = 0, fills = 0;
        std::string qty;
    };
    // Everything needed is copied out while on the loop, so the checks below hold no pointer into
    // the book. The simulated book does not exist until something is simulated, and then zeros are
    // returned.
    auto simulated = service->onLoop([](app::AppRecord& r) {
        Simulated s;
        if (!r.simulatedOrdermgr) return s;
        for (const auto& [key, pos] : r.simulatedOrdermgr->positions()) {
            ++s.positions;
            s.qty = trading::qtyText(pos->qty());
            for (const auto& [id, trade] : pos->trades) s.fills += trade.execids.size();
        }
        return s;
    });
    EXPECT_EQ(simulated.positions, 1u);
    // Four lines were accepted but there are three fills: the execution event alone adds none to
    // the book.
    EXPECT_EQ(simulated.fills, 3u);
    // 5 bought, 2 sold and 1 bought leave 4, held in one position because all the fills are for
    // the same contract.
    EXPECT_EQ(simulated.qty, "4.0");
    EXPECT_EQ(service->logCount("Fill refused by the position book"), 0u);
    EXPECT_EQ(service->logCount("SIMULATED ["), 3u);  // the side XYZ fill is refused before
    EXPECT_EQ(service->logCount("commission: BOT 5.0 SPXW  240816P05520000 at $6.47 (total 2 of 5)"), 1u);
    EXPECT_TRUE(std::filesystem::exists(service->data / "positions-Simulated-Positions"));
}

}  // namespace
}  // namespace kx::test
