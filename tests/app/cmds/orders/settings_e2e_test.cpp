// Order settings written as texts and truth values (`config tif=day`,
// `outsideRth=no`), over the HTTP gateway of a service connected to
// kx-gateway-sim: the orders reach the simulator with them, on a stock, an
// option and a future.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/service/held_instruments.hpp"

namespace kx::test {
namespace {

TEST(OrderSettingsE2E, TextAndTruthSettingsReachTheSimulator) {
    ServiceE2E s;
    ASSERT_EQ(s.sim.command("manual on"), "ok");
    ASSERT_TRUE(waitFor([&] { return !heldName(s, "FUT").empty(); }));
    struct Instrument {
        std::string name, order;  // the order: "<symbol> <qty> LMT @ <price>"
    };
    const std::vector<Instrument> instruments = {
        {"stock", "AAPL 10 LMT @ 150"},
        {"option", heldName(s, "OPT") + " 1 LMT @ 1.00"},
        {"future", heldName(s, "FUT") + " 1 LMT @ 4000"},
    };
    struct Setting {
        std::string config;  // after "config"
        std::string shown;   // in the simulator's answer
    };
    const std::vector<Setting> settings = {
        {"tif=day", "tif=DAY"},
        {"tif=gtc", "tif=GTC"},
        {"tif=IOC", "tif=IOC"},
        {"outsideRth=false", "outsideRth=0"},
        {"outsideRth=no tif=day", "tif=DAY outsideRth=0"},
        {"outsideRth", "outsideRth=1"},
    };
    for (const Instrument& in : instruments)
        for (const Setting& setting : settings) {
            const std::string line = "buy " + in.order + " config " + setting.config;
            SCOPED_TRACE(line);
            auto reply = s.execute(line);
            ASSERT_EQ(reply.status, 200u) << reply.body.dump();
            const int64_t id = reply.body["result"]["order"]["orderId"].get<int64_t>();
            std::string seen;
            EXPECT_TRUE(waitFor([&] {
                seen = s.sim.command("order " + std::to_string(id));
                return seen.find("status=Submitted") != std::string::npos;
            })) << seen;
            EXPECT_NE(seen.find(setting.shown), std::string::npos) << seen;
        }
}

}  // namespace
}  // namespace kx::test
