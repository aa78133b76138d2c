// The modification of a live order: field changes, the gateway-filled values
// cleared, the prices moved onto a 0.01 grid, and a price that cannot be moved.

#include <gtest/gtest.h>

#include <cmath>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/placement/ordermodify.hpp"
#include "broker/unset.hpp"
#include "tests/app/core/logcapture.hpp"
#include "tests/util/run_sync.hpp"
#include "util/numeric.hpp"

namespace kx::app::placement {
namespace {

using broker::Order;
using util::Decimal;
using util::ROUND;
using util::testing::runSync;

// A 0.01 grid that counts its calls; answers none when `broken`.
struct CentGrid {
    // Counted before the suspension and also when no price is answered, so a test can prove that
    // the grid was not asked at all.
    int calls = 0;
    bool broken = false;
    // The callable keeps a pointer to this grid, and a coroutine lambda reads its captures from
    // the lambda object, not from the coroutine frame. Both the grid and the returned rounder must
    // therefore stay alive until the modification has finished.
    GridRounder rounder() {
        return [this](Decimal price, ROUND dir) -> boost::asio::awaitable<std::optional<Decimal>> {
            ++calls;
            // Suspends, as a fetch of the instrument would.
            co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                                       boost::asio::use_awaitable);
            if (broken) co_return std::nullopt;
            // The caller picks the direction: 1.234 becomes 1.24 when rounded up and 1.23 when
            // rounded down.
            co_return util::roundnear(Decimal("0.01"), price, dir, 2);
        };
    }
};

// The values differ from what a modification should send, so a field that is not cleared or reset
// shows up: transmit is false, and the gateway-filled fields hold text or numbers. The limit of
// 10.00 already lies on the grid, so it moves only if a test changes it.
Order liveOrder() {
    Order o;
    o.orderId = 42;
    o.action = "BUY";
    o.totalQuantity = Decimal(100);
    o.orderType = "LMT";
    o.lmtPrice = Decimal("10.00");
    o.parentId = 1234;
    o.transmit = false;
    o.volatility = 0.3;
    o.adjustedOrderType = "None";
    o.clearingIntent = "IB";
    o.deltaNeutralOrderType = "None";
    o.displaySize = 0;
    o.dontUseAutoPriceForHedge = true;
    o.trailStopPrice = Decimal("9.5");
    o.volatilityType = 2;
    return o;
}

// Each call gets its own working grid, which outlives the coroutine because runSync hands back the
// finished order. Tests that count calls or break the grid call safeModifyOrder themselves.
Order modify(const Order& live, OrderChanges changes = {}) {
    CentGrid grid;
    return runSync(safeModifyOrder(live, changes, grid.rounder()));
}

TEST(SafeModify, OrderTypeVolatilityParentAndTransmit) {
    struct Case {
        std::string live;
        std::string sent;
        bool keepsVolatility;
    };
    for (const Case& c : std::vector<Case>{{"IBALGO", "LMT", false},
                                           {"LMT", "LMT", false},
                                           {"STP LMT", "STP LMT", false},
                                           {"MIDPRICE", "MIDPRICE", false},
                                           {"VOL", "VOL", true}}) {
        Order live = liveOrder();
        live.orderType = c.live;
        Order o = modify(live);
        EXPECT_EQ(o.orderType, c.sent) << c.live;
        EXPECT_EQ(o.volatility, c.keepsVolatility ? 0.3 : broker::UNSET_DOUBLE) << c.live;
        EXPECT_EQ(o.parentId, 1234);  // a child stays under its parent
        // The live order has transmit off, so true here shows that the modification sets it and
        // does not copy it.
        EXPECT_TRUE(o.transmit);
        // The order id must stay the same, since the broker takes a new id as a new order.
        EXPECT_EQ(o.orderId, 42);
    }
    Order noParent = liveOrder();
    noParent.parentId = 0;
    EXPECT_EQ(modify(noParent).parentId, 0);
}

// What counts as cleared depends on the field: empty text, UNSET_INTEGER, false, or NaN for the
// trailing stop price. A displaySize of 0 is cleared as well, because 0 is a value and not the
// unset marker.
TEST(SafeModify, GatewayFilledFieldsClearedUnlessChanged) {
    Order cleared = modify(liveOrder());
    EXPECT_EQ(cleared.adjustedOrderType, "");
    EXPECT_EQ(cleared.clearingIntent, "");
    EXPECT_EQ(cleared.deltaNeutralOrderType, "");
    EXPECT_EQ(cleared.displaySize, broker::UNSET_INTEGER);
    EXPECT_FALSE(cleared.dontUseAutoPriceForHedge);
    EXPECT_TRUE(cleared.trailStopPrice.isNaN());
    EXPECT_EQ(cleared.volatilityType, broker::UNSET_INTEGER);

    // A field named in the changes keeps its new value, and the rest are still cleared. Clearing
    // must therefore not run over a requested change: displaySize goes out as 5 while
    // volatilityType is unset.
    Order kept = modify(liveOrder(), {{"displaySize", int64_t{5}},
                                      {"clearingIntent", std::string("Away")},
                                      {"trailStopPrice", Decimal("9.25")}});
    EXPECT_EQ(kept.displaySize, 5);
    EXPECT_EQ(kept.clearingIntent, "Away");
    EXPECT_EQ(kept.trailStopPrice, Decimal("9.25"));
    EXPECT_EQ(kept.volatilityType, broker::UNSET_INTEGER);
}

// The comparison covers both requested changes and fields the modification rewrites by itself,
// such as transmit, displaySize and volatility. Working on the live order in place would alter
// them before the broker has accepted anything.
TEST(SafeModify, LiveOrderIsNotTouched) {
    Order live = liveOrder();
    Order before = live;
    modify(live, {{"lmtPrice", Decimal("11.234")}, {"totalQuantity", int64_t{50}}});
    EXPECT_EQ(live.lmtPrice, before.lmtPrice);
    EXPECT_EQ(live.totalQuantity, before.totalQuantity);
    EXPECT_EQ(live.parentId, before.parentId);
    EXPECT_EQ(live.transmit, before.transmit);
    EXPECT_EQ(live.displaySize, before.displaySize);
    EXPECT_EQ(live.volatility, before.volatility);
}

// A BUY rounds up and a SELL rounds down, whatever the nearest step is: 1.234 for a BUY becomes
// 1.24, and 1.236 for a SELL becomes 1.23.
TEST(SafeModify, PricesMoveOntoTheGridTowardTheTradersSide) {
    struct Case {
        std::string action;
        std::string field;
        Decimal given;
        Decimal sent;
        std::string warning;  // empty: none
    };
    std::vector<Case> cases = {
        {"BUY", "lmtPrice", Decimal("1.234"), Decimal("1.24"),
         "Updated limit price to comply with order mintick from 1.234 to 1.24"},
        {"SELL", "lmtPrice", Decimal("1.234"), Decimal("1.23"),
         "Updated limit price to comply with order mintick from 1.234 to 1.23"},
        {"BUY", "auxPrice", Decimal("1.234"), Decimal("1.24"),
         "Updated aux price to comply with order mintick from 1.234 to 1.24"},
        {"SELL", "auxPrice", Decimal("1.236"), Decimal("1.23"),
         "Updated aux price to comply with order mintick from 1.236 to 1.23"},
        {"BUY", "lmtPrice", Decimal("1.25"), Decimal("1.25"), ""},
    };
    for (const auto& c : cases) {
        test::LogCapture logs;
        Order live = liveOrder();
        live.action = c.action;
        live.orderType = c.field == "auxPrice" ? "STP" : "LMT";
        // A plain stop has no limit, so the 10.00 from liveOrder() is taken out and the stop price
        // is the one price left to move.
        if (c.field == "auxPrice") live.lmtPrice = Decimal::nan();
        Order o = modify(live, {{c.field, c.given}});
        EXPECT_EQ(c.field == "auxPrice" ? o.auxPrice : o.lmtPrice, c.sent) << c.given;
        // A price already on the grid, like 1.25, must log nothing. The short text "Updated"
        // covers the limit and the aux wording at once.
        if (c.warning.empty())
            EXPECT_EQ(logs.count("Updated"), 0u);
        else
            EXPECT_EQ(logs.count(c.warning), 1u) << c.warning;
    }
}

TEST(SafeModify, UnsetPricesAreLeftAloneAndAQuantityChangeStillRoundsTheLimit) {
    CentGrid grid;
    Order live = liveOrder();
    // A missing price can also arrive as the UNSET_DOUBLE marker turned into a Decimal, which is
    // not NaN. It must be recognised before rounding, or the marker would be sent to the grid as a
    // price.
    live.lmtPrice = Decimal::fromDouble(broker::UNSET_DOUBLE);
    Order o = runSync(safeModifyOrder(live, {}, grid.rounder()));
    EXPECT_EQ(grid.calls, 0);
    EXPECT_EQ(o.lmtPrice, live.lmtPrice);

    live = liveOrder();
    live.lmtPrice = Decimal("10.005");
    // The quantity comes as a double and is stored as a Decimal. The limit is not among the
    // changes, but 10.005 is off the grid, so the BUY still moves it up to 10.01.
    o = runSync(safeModifyOrder(live, {{"totalQuantity", 25.0}}, grid.rounder()));
    EXPECT_EQ(o.totalQuantity, Decimal(25));
    EXPECT_EQ(o.lmtPrice, Decimal("10.01"));
    // The grid is shared with the first half, which added no calls. The single call is for the
    // limit, so the unset stop price was not asked for.
    EXPECT_EQ(grid.calls, 1);
}

TEST(SafeModify, RefusesBadChangesAndPricesOffTheGrid) {
    // Four kinds of refusal: a field that may not be changed, an unknown name, text for a price,
    // and an integer for a flag. The last shows that 1 is not converted to true.
    EXPECT_THROW(modify(liveOrder(), {{"orderType", std::string("MKT")}}), OrderFieldError);
    EXPECT_THROW(modify(liveOrder(), {{"noSuchField", int64_t{1}}}), OrderFieldError);
    EXPECT_THROW(modify(liveOrder(), {{"lmtPrice", std::string("ten")}}), OrderFieldError);
    EXPECT_THROW(modify(liveOrder(), {{"transmit", int64_t{1}}}), OrderFieldError);

    // A change to no value (a price typed as inf or nan) sends nothing.
    for (const char* field : {"lmtPrice", "auxPrice", "totalQuantity"})
        EXPECT_THROW(modify(liveOrder(), {{field, Decimal::fromShortest(HUGE_VAL)}}), util::Error)
            << field;
    // A change of the parent or group does not detach the order.
    Order grouped = liveOrder();
    grouped.ocaGroup = "g1";
    // These two changes are dropped without an error, unlike the refused ones above.
    Order kept = modify(grouped, {{"parentId", int64_t{0}}, {"ocaGroup", std::string()}});
    EXPECT_EQ(kept.parentId, 1234);
    EXPECT_EQ(kept.ocaGroup, "g1");

    // A price the grid cannot take stops the modification instead of sending no price.
    CentGrid broken{.broken = true};
    // No change is requested and 10.00 would already fit, yet the call throws: a price that is set
    // needs an answer from the grid even when it was not edited.
    EXPECT_THROW(runSync(safeModifyOrder(liveOrder(), {}, broken.rounder())), util::Error);
}

}  // namespace
}  // namespace kx::app::placement
