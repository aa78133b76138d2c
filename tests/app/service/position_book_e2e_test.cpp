// The position book of a service connected to kx-gateway-sim, as the report
// command shows it over the HTTP gateway: averages of fills that close part of a
// position, options and futures with their multipliers, commission reports that
// come after the execution history, and "Inactive" orders in the orders view.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/record/connection.hpp"
#include "tests/app/service/e2e.hpp"
#include "trading/ordermgr.hpp"

namespace kx::test {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// The service after its first execution history load.
struct BookE2E : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(waitUntil([&] { return service.logCount("Execution history: ") >= 1; }));
    }
    // Fills the book holds (execution ids across all positions) and their commissions.
    std::pair<size_t, double> bookedFills() {
        return service.onLoop([](app::AppRecord& r) {
            size_t n = 0;
            double commission = 0;
            for (const auto& [key, pos] : r.ordermgr->positions())
                for (const auto& [id, t] : pos->trades) {
                    n += t.execids.size();
                    commission += t.commission.toDouble();
                }
            return std::pair<size_t, double>{n, commission};
        });
    }
    // Per executed instrument, from the broker's own fills and commission reports: the
    // quantity and the average the book's arithmetic gives (the commission spread
    // over the multiplier), signed by direction as the report shows it.
    struct Expected {
        double qty = 0, cost = 0;
        double signedAverage() const { return (qty > 0 ? 1 : -1) * cost / qty; }
    };
    std::map<int64_t, Expected> expectedFromBrokerFills() {
        return service.onLoop([](app::AppRecord& r) {
            std::map<int64_t, Expected> out;
            for (const auto& f : r.ib.fills()) {
                const double mult =
                    f.contract.multiplier.empty() ? 1 : std::stod(f.contract.multiplier);
                const double q =
                    (f.execution.side == "BOT" ? 1 : -1) * f.execution.shares.toDouble();
                const double c = f.commissionReport.commission / mult;
                Expected& e = out[f.contract.conId];
                e.qty += q;
                e.cost += q * f.execution.price + (q > 0 ? c : -c);
            }
            return out;
        });
    }
    Json reportRows() {
        auto reply = service.execute("report");
        EXPECT_EQ(reply.status, 200u) << reply.body.dump();
        return reply.body["result"]["report"];
    }
    // The report row of `qty` whose average is `average` (within 1e-6); "" when found.
    static std::string findRow(const Json& rows, double qty, double average) {
        for (const auto& row : rows)
            if (row["qty"] == qty && std::fabs(row["average_price"].get<double>() - average) < 1e-6)
                return "";
        return "no report row of qty " + std::to_string(qty) + " at " + std::to_string(average) +
               " in " + rows.dump();
    }

    ServiceE2E service;
};

TEST_F(BookE2E, ReportAveragesCountEveryFillAndSpreadCommissionsOverTheMultiplier) {
    // An option at a held quote: bought at the ask, 1.20, with a commission of 1.00.
    ASSERT_EQ(service.sim.command("pin AAPL 1.19 1.20").rfind("ok", 0), 0u);
    // Fills of the service's own client: bought, bought, sold, bought, bought (AAPL 3);
    // one option; one future.
    ASSERT_EQ(service.sim.command("burst 5 AAPL 5"), "ok filled=5");
    ASSERT_EQ(service.sim.command("burst 1 AAPL:OPT 5"), "ok filled=1");
    ASSERT_EQ(service.sim.command("burst 1 ES:FUT 5"), "ok filled=1");
    ASSERT_TRUE(waitUntil([&] { return bookedFills().first == 7; })) << bookedFills().first;

    const auto expected = expectedFromBrokerFills();
    ASSERT_EQ(expected.size(), 3u);
    const Json rows = reportRows();
    ASSERT_EQ(rows.size(), 3u) << rows.dump();
    for (const auto& [conId, e] : expected) {
        SCOPED_TRACE(conId);
        EXPECT_EQ(findRow(rows, std::fabs(e.qty), e.signedAverage()), "");
    }
    // The option by itself: 1.20 + 1.00 / 100.
    EXPECT_EQ(findRow(rows, 1, 1.21), "");
    // The report's exit texts come from the same average: 10 % under 1.21.
    EXPECT_GE(service.logCount("' -1 LIM @ 1.089"), 1u) << service.appLog().substr(0, 3000);
}

TEST_F(BookE2E, ACommissionReportAfterTheHistoryIsBookedWhenItComes) {
    // Another client's fills: this client learns of them from the history only, and
    // their commission reports come 300 ms after its end.
    ASSERT_EQ(service.sim.command("latecommissions 300"), "ok");
    ASSERT_EQ(service.sim.command("burst 3 AAPL 9"), "ok filled=3");
    auto reply = service.execute("executions :REF");
    ASSERT_EQ(reply.status, 200u) << reply.body.dump();
    ASSERT_TRUE(waitUntil([&] { return bookedFills().first == 3; }));
    // Booked with the history, before the reports came; then each report's commission.
    EXPECT_TRUE(waitUntil([&] { return std::fabs(bookedFills().second - 3.0) < 1e-9; }, 5s))
        << "commissions booked: " << bookedFills().second;
    EXPECT_EQ(service.logCount("booked for an execution booked before its report"), 3u);

    // Stored: a book opened from the service's folder holds the commissions too.
    const double stored = service.onLoop([](app::AppRecord&) {
        trading::OrderMgr again("Executed Positions");
        double c = 0;
        for (const auto& [key, pos] : again.positions()) c += pos->total_commission().toDouble();
        return c;
    });
    EXPECT_DOUBLE_EQ(stored, 3.0);
}

TEST_F(BookE2E, InactiveOrdersAreOpenTradesThatOrdersShowLists) {
    ASSERT_EQ(service.sim.command("manual on"), "ok");
    auto placed = service.execute("buy AAPL 100 AF @ 150.00");
    ASSERT_EQ(placed.status, 200u) << placed.body.dump();
    const int64_t id = placed.body["result"]["order"]["orderId"].get<int64_t>();
    auto listed = [&](const std::string& line) {
        auto reply = service.execute(line);
        if (reply.status != 200 || !reply.body["result"].is_array()) return false;
        for (const auto& row : reply.body["result"])
            if (row["id"] == id) return true;
        return false;
    };
    ASSERT_TRUE(waitUntil([&] { return listed("orders"); }));
    ASSERT_EQ(service.sim.command("inactive " + std::to_string(id)), "ok");
    ASSERT_TRUE(waitUntil([&] {
        return service.onLoop([id](app::AppRecord& r) {
            for (const auto& t : r.ib.trades())
                if (t->order.orderId == id) return t->orderStatus.status == "Inactive";
            return false;
        });
    }));
    EXPECT_TRUE(listed("orders show"));
    EXPECT_FALSE(listed("orders"));
    // Still an open order for the toolbar's count, but not a working exit.
    EXPECT_EQ(service.onLoop([](app::AppRecord& r) { return r.ib.openTrades().size(); }), 1u);
}

}  // namespace
}  // namespace kx::test
