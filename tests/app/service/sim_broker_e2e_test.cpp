// kx-gateway-sim as the broker, over the HTTP gateway of a service connected to
// it: previews after futures trades (a future is bought on margin, its what-if
// asks its initial margin) on a stock, an option and a future.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/service/held_instruments.hpp"

namespace kx::test {
namespace {

double heldFutures(ServiceE2E& s) {
    return s.onLoop([](app::AppRecord& r) {
        double n = 0;
        for (const auto& item : r.ib.portfolio(r.accountId))
            if (item.contract.secType == "FUT") n += item.position;
        return n;
    });
}

TEST(SimBrokerE2E, PreviewsAfterFuturesTradesAnswerReports) {
    ServiceE2E s;
    ASSERT_TRUE(waitFor([&] { return !heldName(s, "FUT").empty(); }));
    const std::string future = heldName(s, "FUT");
    // Three more of the future, each worth more than the account's cash.
    for (int i = 0; i < 3; ++i) {
        auto bought = s.execute("buy " + future + " 1 MKT");
        ASSERT_EQ(bought.status, 200u) << bought.body.dump();
    }
    ASSERT_TRUE(waitFor([&] { return heldFutures(s) == 4; })) << heldFutures(s) << " held";

    const std::vector<std::string> previews = {
        "buy AAPL 10 LMT @ 180 preview",
        "buy " + heldName(s, "OPT") + " 1 LMT @ 1.00 preview",
        "buy " + future + " 1 LMT @ 4000 preview",
    };
    for (const std::string& line : previews) {
        SCOPED_TRACE(line);
        auto reply = s.execute(line);
        ASSERT_EQ(reply.status, 200u) << reply.body.dump();
        ASSERT_TRUE(reply.body["result"].is_object()) << reply.body.dump().substr(0, 2000);
        EXPECT_TRUE(reply.body["result"]["funds"].contains("remaining_init"));
    }
    // The future's what-if asks its initial margin: 6 % of 4000 x 50.
    auto future_ = s.execute(previews.back());
    EXPECT_EQ(future_.body["result"]["status"]["initMarginChange"], 12000.0)
        << future_.body["result"]["status"].dump();
}

}  // namespace
}  // namespace kx::test
