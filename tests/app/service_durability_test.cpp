// The position book of the running service against the simulator's executions:
// a burst of fills cut short by kill -9, more fills while the service is down,
// and after the restart every execution booked exactly once.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/app/core_sim.hpp"
#include "tests/app/service_process.hpp"
#include "trading/ordermgr.hpp"

namespace {

using kx::test::GatewaySimProcess;
using kx::test::ServiceProcess;
using namespace std::chrono_literals;

struct Tally {
    size_t count = 0;
    long long net = 0;
};

Tally simExecutions(GatewaySimProcess& sim, const std::string& symbol) {
    std::string answer = sim.command("executions " + symbol);
    Tally t;
    double net = 0;
    // Both fields must parse. A helper that returns a value can't use ASSERT, so on a malformed
    // answer the unread fields stay 0 and the caller's check of the count ends the test.
    EXPECT_EQ(std::sscanf(answer.c_str(), "ok count=%zu net=%lf", &t.count, &net), 2) << answer;
    t.net = static_cast<long long>(net);
    return t;
}

TEST(ServiceDurability, FillsCutShortByAKillAndMadeWhileDownAreAllBookedOnce) {
    GatewaySimProcess sim;
    ServiceProcess service(sim.port);
    auto started = service.start();
    ASSERT_EQ(started.status, 0) << started.output;
    ASSERT_TRUE(ServiceProcess::waitFor(
        [&] { return service.logCount("Execution history: ") >= 1; }, 20s));

    ASSERT_EQ(sim.command("burst 1500 AAPL"), "ok filled=1500");
    // The pause gives the service time to book some of the burst without waiting for it to finish.
    // The checks at the end hold wherever in the burst the kill lands.
    std::this_thread::sleep_for(100ms);
    service.killHard();
    ASSERT_FALSE(service.alive());
    ASSERT_EQ(sim.command("burst 120 AAPL"), "ok filled=120");  // while it is down

    started = service.start();
    ASSERT_EQ(started.status, 0) << started.output;
    // The first start already logged this line once, so the second one shows that the restarted
    // service has its history.
    ASSERT_TRUE(ServiceProcess::waitFor(
        [&] { return service.logCount("Execution history: ") >= 2; }, 60s))
        << service.appLogs().substr(0, 4000);
    auto stopped = service.run({"stop"});
    ASSERT_EQ(stopped.status, 0) << stopped.output;

    const Tally want = simExecutions(sim, "AAPL");
    // 1500 fills before the kill plus 120 while the service was down.
    ASSERT_EQ(want.count, 1620u);
    auto saved = std::filesystem::current_path();
    // The book is opened by name alone, from the service's working directory. Only EXPECTs follow
    // until the old directory is restored, so a mismatch can't skip that step.
    std::filesystem::current_path(service.root / "work");
    {
        kx::trading::OrderMgr book("Executed Positions");
        std::set<std::string> execIds;
        size_t execCount = 0;
        long long net = 0;
        for (const auto& [key, pos] : book.positions()) {
            for (const auto& [id, trade] : pos->trades) {
                // An id held by two trades raises execCount but not execIds; a lost execution
                // lowers both.
                execCount += trade.execids.size();
                execIds.insert(trade.execids.begin(), trade.execids.end());
                net += static_cast<long long>(trade.qty.toDouble());
            }
        }
        EXPECT_EQ(execCount, want.count) << "every execution once";
        EXPECT_EQ(execIds.size(), want.count) << "none twice";
        EXPECT_EQ(net, want.net);
    }
    std::filesystem::current_path(saved);
}

}  // namespace
