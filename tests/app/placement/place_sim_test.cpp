// Order placement against kx-gateway-sim: market orders filled, bracket groups
// held until their last exit arrives, refusals that send nothing.

#include "tests/app/placement/record_sim.hpp"

#include "app/placement/options.hpp"
#include "tests/app/core_logcapture.hpp"

namespace kx::app {
namespace {

using testing::RecordOnSim;
using util::Decimal;

PriceOrQuantity units(long long n, std::optional<std::string> exchange = std::nullopt) {
    return PriceOrQuantity(n, true, false, true, std::move(exchange));
}

const FullOrderPlacementRecord& placed(const AppRecord::PlacementResult& r) {
    if (!std::holds_alternative<FullOrderPlacementRecord>(r))
        throw std::runtime_error("nothing was placed");
    return std::get<FullOrderPlacementRecord>(r);
}

TEST(PlaceOrder, MarketOrderFills) {
    RecordOnSim s;
    broker::Contract aapl = s.qualified(broker::Stock("AAPL"));
    test::LogCapture logs;
    auto r = s.run(
        s.record->placeOrderForContract("aapl x", true, aapl, units(10), std::nullopt, "MKT"));
    const auto& rec = placed(r);
    EXPECT_FALSE(rec.profit);
    EXPECT_FALSE(rec.loss);
    EXPECT_EQ(rec.limit.order.orderType, "MKT");
    EXPECT_EQ(rec.limit.order.account, "DU1234567");
    EXPECT_EQ(rec.limit.order.totalQuantity.toString(), "10");
    EXPECT_TRUE(rec.limit.order.transmit);
    EXPECT_TRUE(s.until([&] { return rec.limit.trade->orderStatus.status == "Filled"; }));
    // The market order went out without reading a quote and shows no price.
    EXPECT_EQ(logs.count("[MKT :: BUY] 10.00 @ $0.00 x 1 ($0.00) ALL_HOURS=True TIF=GTC"), 1u);
    EXPECT_EQ(logs.count("[AAPL :: AAPL] Using exchange: SMART"), 1u);
    EXPECT_EQ(logs.count("[AAPL] Request to order qty 10.00 at current prices"), 1u);
}

TEST(PlaceOrder, BracketIsHeldUntilItsLossExitArrives) {
    RecordOnSim s({"--manual-fills"});
    broker::Contract aapl = s.qualified(broker::Stock("AAPL"));
    Bracket b({.profitLimit = Decimal("500.00"), .lossLimit = Decimal("50.00")});
    auto r = s.run(s.record->placeOrderForContract("AAPL", true, aapl, units(5), std::nullopt,
                                                   "MKT", {.bracket = b}));
    const auto& rec = placed(r);
    ASSERT_TRUE(rec.profit && rec.loss);
    const auto& entry = rec.limit.order;
    EXPECT_FALSE(entry.transmit);
    EXPECT_FALSE(rec.profit->order.transmit);
    EXPECT_TRUE(rec.loss->order.transmit);
    EXPECT_EQ(rec.profit->order.parentId, entry.orderId);
    EXPECT_EQ(rec.loss->order.parentId, entry.orderId);
    EXPECT_EQ(rec.profit->order.orderId, entry.orderId + 1);
    EXPECT_EQ(rec.loss->order.orderId, entry.orderId + 2);
    EXPECT_EQ(rec.profit->order.action, "SELL");
    EXPECT_EQ(rec.profit->order.lmtPrice, Decimal("500.00"));
    EXPECT_EQ(rec.loss->order.orderType, "STP LMT");
    EXPECT_EQ(rec.loss->order.auxPrice, Decimal("50.00"));
    // The group went live together: the entry works, its exits wait for its fill.
    EXPECT_TRUE(s.until([&] { return rec.limit.trade->orderStatus.status == "Submitted"; }));
    EXPECT_TRUE(s.until([&] { return rec.loss->trade->orderStatus.status == "PreSubmitted"; }));
    EXPECT_NE(rec.profit->trade->orderStatus.status, "Filled");

    // The entry's fill releases the exits.
    EXPECT_EQ(s.sim.control(fmt::format("fill {} 5", entry.orderId)).rfind("ok", 0), 0u);
    EXPECT_TRUE(s.until([&] { return rec.limit.trade->orderStatus.status == "Filled"; }));
    EXPECT_TRUE(s.until([&] { return rec.profit->trade->orderStatus.status == "Submitted"; }));
}

TEST(PlaceOrder, RefusalsSendNothing) {
    RecordOnSim s;
    broker::Contract aapl = s.qualified(broker::Stock("AAPL"));
    broker::Contract byId;
    byId.conId = 600000001;
    broker::Contract es = s.qualified(byId);
    struct Case {
        const char* why;
        broker::Contract* contract;
        PriceOrQuantity qty;
        std::string orderType;
        std::string message;
    };
    std::vector<Case> cases = {
        {"an exchange the instrument is not known on", &aapl, units(1, "NOWHERE"), "MKT",
         "Requested exchange not found for instrument! Requested exchange: NOWHERE"},
        {"an order type no builder knows", &aapl, units(1), "MKT + NOPE",
         "ORDER GENERATION FAILED. CANNOT PLACE ORDER!"},
        {"an unknown order type on a future", &es, units(1), "MKT + NOPE",
         "ORDER GENERATION FAILED. CANNOT PLACE ORDER!"},
    };
    for (auto& c : cases) {
        test::LogCapture logs;
        size_t before = s.record->ib.trades().size();
        auto r = s.run(s.record->placeOrderForContract("x", true, *c.contract, c.qty, std::nullopt,
                                                       c.orderType));
        EXPECT_TRUE(std::holds_alternative<std::monostate>(r)) << c.why;
        EXPECT_EQ(logs.count(c.message), 1u) << c.why;
        s.drain(std::chrono::milliseconds(100));
        EXPECT_EQ(s.record->ib.trades().size(), before) << c.why;
    }
}

}  // namespace
}  // namespace kx::app
