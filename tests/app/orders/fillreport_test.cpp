// FillReport's signed quantity, and the immutable placement records.

#include <type_traits>

#include <gtest/gtest.h>

#include "app/orders/fillreport.hpp"
#include "app/orders/tradeorder.hpp"
#include "trading/orderlang_errors.hpp"

namespace kx::app {
namespace {

// The report stores a positive share count and takes the sign from the side: 100 shares give 100
// for BOT and -100 for SLD.
TEST(FillReport, QuantityIsSignedBySide) {
    FillReport r{.orderId = 7,
                 .conId = 265598,
                 .sym = "AAPL",
                 .side = "BOT",
                 .shares = 100,
                 .price = 190.5,
                 .pnl = 0,
                 .commission = 1.0,
                 .when = {},
                 .execId = "",
                 .execConId = 0};
    EXPECT_EQ(r.qty(), 100.0);
    r.side = "SLD";
    EXPECT_EQ(r.qty(), -100.0);
    // The side is matched exactly, including case. Other text throws and is not taken as a zero or
    // positive quantity, so a caller of qty() needs one of the two known codes.
    for (const char* side : {"BUY", "bot", ""}) {
        SCOPED_TRACE(side);
        r.side = side;
        EXPECT_THROW(r.qty(), trading::PreconditionError);
    }
}

TEST(TradeOrder, PlacementRecordsHoldTheirTradesAndCannotChange) {
    // These are checked by the compiler: the build breaks if either record becomes
    // copy-assignable, which would let a stored placement be overwritten.
    static_assert(!std::is_copy_assignable_v<TradeOrder>);
    static_assert(!std::is_copy_assignable_v<FullOrderPlacementRecord>);

    auto trade = std::make_shared<broker::Trade>();
    broker::Order entry;
    entry.orderId = 11;
    FullOrderPlacementRecord placed(TradeOrder(trade, entry));
    EXPECT_EQ(placed.limit.trade, trade);
    EXPECT_EQ(placed.limit.order.orderId, 11);
    EXPECT_FALSE(placed.profit);
    EXPECT_FALSE(placed.loss);

    broker::Order exit;
    exit.orderId = 12;
    // An exit may be recorded without a trade: the null pointer is accepted and the order is still
    // kept. In the entry-only record above both exits are empty.
    FullOrderPlacementRecord withExits(TradeOrder(trade, entry), TradeOrder(nullptr, exit),
                                       TradeOrder(nullptr, exit));
    EXPECT_EQ(withExits.profit->order.orderId, 12);
    EXPECT_EQ(withExits.loss->order.orderId, 12);

    trade->orderStatus.status = "Filled";  // the live trade is shared, not copied
    EXPECT_TRUE(placed.limit.trade->isDone());
}

}  // namespace
}  // namespace kx::app
