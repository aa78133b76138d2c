// A broker connection that stops answering, over the HTTP gateway of a service
// connected to kx-gateway-sim: the simulator freezes (it neither reads nor writes
// and leaves the socket open), the service notices within the idle time and the
// answer time, treats it as a drop, reconnects after the thaw, and sends no order
// twice.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "tests/app/service/e2e.hpp"

namespace kx::test {
namespace {

using namespace std::chrono_literals;

struct FreezeRow {
    std::string idle;  // KESTRELIX_IBKR_IDLE; empty: the default of 30 s
    std::chrono::seconds frozen;
    std::chrono::seconds noticeWithin;
};

int64_t orderIdOf(const ServiceE2E::Reply& r) {
    return r.body["result"]["order"]["orderId"].get<int64_t>();
}

std::string placed(ServiceE2E& s, int64_t orderId) {
    return s.sim.command("placed " + std::to_string(orderId));
}

TEST(HeartbeatLong, AFrozenGatewayIsNoticedDroppedAndReconnectedWithoutRepeats) {
    // A short idle time, then the defaults: frozen for a minute, noticed within 45 s.
    for (const FreezeRow& row : {FreezeRow{"2", 20s, 15s}, FreezeRow{"", 60s, 45s}}) {
        SCOPED_TRACE(row.idle.empty() ? "default" : row.idle);
        std::map<std::string, std::string> env;
        if (!row.idle.empty()) env["KESTRELIX_IBKR_IDLE"] = row.idle;
        ServiceE2E s(env);
        ASSERT_EQ(s.sim.command("manual on"), "ok");
        ASSERT_EQ(s.execute("add MSFT").status, 200u);  // qualified before the freeze
        auto before = s.execute("buy AAPL 1 LMT @ 100");
        ASSERT_EQ(before.status, 200u) << before.body.dump();
        const int64_t working = orderIdOf(before);
        ASSERT_TRUE(waitFor([&] { return placed(s, working) == "ok 1"; }));
        const size_t connects = s.logCount("Connected! Current Request ID");

        ASSERT_TRUE(s.sim.command("freeze").starts_with("ok"));
        const auto frozenAt = std::chrono::steady_clock::now();
        // An order written into the frozen connection: it reaches the simulator at
        // most once, whatever the service learns of it.
        auto during =
            std::async(std::launch::async, [&] { return s.execute("buy MSFT 1 LMT @ 100"); });
        ASSERT_TRUE(waitFor([&] { return !connected(s); }, row.noticeWithin + 5s));
        const auto noticed = std::chrono::steady_clock::now() - frozenAt;
        EXPECT_LE(noticed, row.noticeWithin)
            << std::chrono::duration_cast<std::chrono::seconds>(noticed).count() << " s";
        EXPECT_NE(s.appLog("-ibkr.log").find("no answer from the broker"), std::string::npos);
        const auto duringReply = during.get();
        std::this_thread::sleep_until(frozenAt + row.frozen);
        EXPECT_EQ(s.logCount("Connected! Current Request ID"), connects)
            << "no connection while the gateway is frozen";

        ASSERT_TRUE(s.sim.command("thaw").starts_with("ok"));
        ASSERT_TRUE(waitFor([&] { return s.logCount("Connected! Current Request ID") > connects; },
                            STARTUP_LIMIT))
            << "the service reconnects after the thaw";
        std::this_thread::sleep_for(2s);  // anything sent again would have arrived
        EXPECT_EQ(placed(s, working), "ok 1");
        if (duringReply.status == 200) {
            const std::string again = placed(s, orderIdOf(duringReply));
            EXPECT_TRUE(again == "ok 0" || again == "ok 1") << again;
        }
        // The order placed before the freeze is still working, listed once.
        auto orders = s.execute("orders AAPL");
        ASSERT_EQ(orders.status, 200u) << orders.body.dump();
        size_t listed = 0;
        for (const auto& o : orders.body["result"])
            if (o.contains("id") && o["id"] == working) ++listed;
        EXPECT_EQ(listed, 1u) << orders.body.dump();
        // And the connection takes new orders.
        auto after = s.execute("buy AAPL 1 LMT @ 101");
        ASSERT_EQ(after.status, 200u) << after.body.dump();
        EXPECT_TRUE(waitFor([&] { return placed(s, orderIdOf(after)) == "ok 1"; }));
    }
}

}  // namespace
}  // namespace kx::test
