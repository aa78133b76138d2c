// The portfolio views over the HTTP gateway of a service connected to
// kx-gateway-sim.

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "tests/app/service/e2e.hpp"
#include "trading/ordermgr.hpp"

namespace kx::test {
namespace {

// The execution ids the service's position book holds.
std::set<std::string> bookedExecIds(ServiceE2E& service) {
    return service.onLoop([](app::AppRecord& r) {
        std::set<std::string> ids;
        for (const auto& [key, pos] : r.ordermgr->positions())
            for (const auto& [id, trade] : pos->trades)
                ids.insert(trade.execids.begin(), trade.execids.end());
        return ids;
    });
}

TEST(PortfolioE2E, ExecutionsRefreshBooksTheFillsOfOtherClients) {
    ServiceE2E service;
    // The load of the first connect runs as a task.
    for (int i = 0; i < 200 && service.logCount("Execution history: ") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(service.logCount("Execution history: "), 1u);
    const size_t before = bookedExecIds(service).size();
    // Another client's fills: the gateway does not send them to this one.
    ASSERT_EQ(service.sim.command("burst 3 AAPL 9"), "ok filled=3");

    auto reply = service.execute("executions :REF");
    ASSERT_EQ(reply.status, 200u) << reply.body.dump();
    EXPECT_EQ(service.logCount("Execution history: 3 executions recovered into the position book"),
              1u);
    EXPECT_EQ(bookedExecIds(service).size(), before + 3);
}

}  // namespace
}  // namespace kx::test
