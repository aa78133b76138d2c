// A single bracket exit's algorithm word over the HTTP gateway of a service
// connected to kx-gateway-sim: "stp_lmt" reads as the order type "STP LMT" and
// places a STP LMT stop-loss, on a stock and on a future.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "app/record/connection.hpp"
#include "tests/app/service/e2e.hpp"

namespace kx::test {
namespace {

using namespace std::chrono_literals;

// Holds copies of the checked fields, so nothing that leaves the onLoop callback points into the
// record's trades.
struct Seen {
    std::string orderType, status;
    int64_t parentId = 0;
};

// Gives nullopt while no trade has that id, which lets a caller poll for an order that has yet to
// appear. Null entries in the trade list are skipped.
std::optional<Seen> orderSeen(ServiceE2E& s, int64_t orderId) {
    return s.onLoop([orderId](app::AppRecord& r) -> std::optional<Seen> {
        for (const auto& t : r.ib.trades())
            if (t && t->order.orderId == orderId)
                return Seen{t->order.orderType, t->orderStatus.status, t->order.parentId};
        return std::nullopt;
    });
}

// Takes the first future in the account's portfolio and turns its local symbol into command text:
// "AB C5" would become "/ABC5". The result is empty when no future is held, which the caller has
// to check.
std::string heldFuture(ServiceE2E& s) {
    return s.onLoop([](app::AppRecord& r) {
        for (const auto& item : r.ib.portfolio(r.accountId))
            if (item.contract.secType == "FUT") {
                std::string local = item.contract.localSymbol;
                // The spaces must go because the symbol is joined into a command whose words are
                // separated by spaces.
                std::erase(local, ' ');
                return "/" + local;
            }
        return std::string();
    });
}

TEST(BracketAlgoE2E, AnUnderscoredExitWordPlacesThatOrderType) {
    struct Case {
        const char* name;
        bool future;
        const char* order;  // after the symbol
    };
    for (const Case& c : {Case{"stock", false, "1 LMT @ 150 - 1 stp_lmt"},
                          Case{"stock, abbreviation STPLMT", false, "1 LMT @ 150 - 1 stplmt"},
                          Case{"future", true, "1 LMT @ 4000 - 20 stp_lmt"}}) {
        SCOPED_TRACE(c.name);
        // A new service for each case keeps the orders of one case out of the next one's trade
        // list.
        ServiceE2E s;
        ASSERT_EQ(s.sim.command("manual on"), "ok");
        const std::string symbol = c.future ? heldFuture(s) : "AAPL";
        ASSERT_FALSE(symbol.empty());
        auto placed = s.execute("buy " + symbol + " " + c.order);
        ASSERT_EQ(placed.status, 200u) << placed.body.dump();
        const auto& r = placed.body["result"];
        ASSERT_TRUE(r.contains("loss")) << placed.body.dump();
        const int64_t entry = r["order"]["orderId"].get<int64_t>();
        const int64_t loss = r["loss"]["order"]["orderId"].get<int64_t>();
        // The order reaches the simulator some time after the answer comes back, so the status is
        // polled. An empty status or PendingSubmit counts as not there yet.
        EXPECT_TRUE(waitFor([&] {
            auto seen = orderSeen(s, loss);
            return seen && seen->status != "PendingSubmit" && !seen->status.empty();
        })) << "the stop-loss did not reach the simulator";
        auto seen = orderSeen(s, loss);
        // A failed wait above doesn't end the test, so the order may still be missing here.
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->orderType, "STP LMT");
        EXPECT_EQ(seen->parentId, entry);
        // The wait also ends on a rejected or cancelled order, so those two statuses are ruled out
        // separately.
        EXPECT_NE(seen->status, "Inactive");
        EXPECT_NE(seen->status, "Cancelled");
    }
}

// A word that names no order type is refused with its name, as before.
TEST(BracketAlgoE2E, AnUnknownExitWordIsRefusedByName) {
    ServiceE2E s;
    ASSERT_EQ(s.sim.command("manual on"), "ok");
    auto refused = s.execute("buy AAPL 1 LMT @ 150 - 3% adaptive_slow");
    // The message shows the word in upper case with its underscore as a space: adaptive_slow
    // becomes ADAPTIVE SLOW.
    EXPECT_NE(refused.body.dump().find("Unknown algo: ADAPTIVE SLOW"), std::string::npos)
        << refused.body.dump();
    // The entry itself is valid, so this shows that a bad exit word stops the whole order and not
    // just the exit.
    EXPECT_TRUE(s.onLoop([](app::AppRecord& r) { return r.ib.openTrades().empty(); }));
}

}  // namespace
}  // namespace kx::test
