// Bracket attachment: exit ids, parent links, transmit flags, prices and settings.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "app/cmds/dispatch.hpp"
#include "app/orders/iorder.hpp"
#include "app/placement/options.hpp"
#include "app/record/connection.hpp"
#include "app/record/record.hpp"

namespace kx::app {
namespace {

using broker::Order;
using util::Decimal;

// Attaches profit and loss exits to a parent limit order and checks the orders that come back. The
// fixture holds a record and a parent; attach passes them to createBracketAttachParent with fixed
// side, size and time in force, so a test varies just prices, loss type and settings. The call
// also changes the parent, giving it an id and clearing its transmit flag, so a test needing an
// untouched parent takes a new fixture. The io_context is declared before the record that uses its
// executor and so outlives it.
struct BracketFixture {
    boost::asio::io_context io;
    AppRecord r{{.accountId = "DU77",
                 .clientId = 0,
                 .dispatch = std::make_shared<app::cmds::Dispatch>(),
                 .executor = io.get_executor()}};
    Order parent = *IOrder("BUY", 100, {.lmt = Decimal("10.00")}).order("LMT");

    auto attach(std::optional<Decimal> profit, std::optional<Decimal> loss,
                std::optional<Decimal> stop, const placement::OrderConfig* config = nullptr,
                std::string lossType = "STP LMT") {
        return r.createBracketAttachParent(parent, "SELL", Decimal(100), profit, loss, stop, true,
                                           "GTC", "LMT", lossType, config);
    }
};

TEST(BracketAttach, BothExitsHangOnTheParentAndTheLossReleasesThem) {
    BracketFixture f;
    // Asking for an id uses one up, so the next one handed out is one higher. The parent must take
    // it before the exits, because they carry it as parentId.
    int64_t next = f.r.ib.getReqId() + 1;
    auto [profit, loss] = f.attach(Decimal("12.00"), Decimal("9.00"), Decimal("9.10"));
    ASSERT_TRUE(profit && loss);
    EXPECT_EQ(f.parent.orderId, next);
    EXPECT_EQ(profit->orderId, next + 1);
    EXPECT_EQ(loss->orderId, next + 2);
    EXPECT_EQ(profit->parentId, next);
    EXPECT_EQ(loss->parentId, next);
    // The broker holds an order whose transmit flag is false until a linked order with the flag
    // set arrives. Only the last order sent may have it set, or the parent could fill before its
    // exits are in place.
    EXPECT_FALSE(f.parent.transmit);
    EXPECT_FALSE(profit->transmit);
    EXPECT_TRUE(loss->transmit);
    for (const Order* o : {&*profit, &*loss}) {
        EXPECT_EQ(o->action, "SELL");
        EXPECT_EQ(o->totalQuantity, Decimal(100));
        EXPECT_EQ(o->account, "DU77");
        EXPECT_EQ(o->tif, "GTC");
        EXPECT_TRUE(o->outsideRth);
    }
    EXPECT_EQ(profit->orderType, "LMT");
    EXPECT_EQ(profit->lmtPrice, Decimal("12.00"));
    EXPECT_EQ(loss->orderType, "STP LMT");
    EXPECT_EQ(loss->lmtPrice, Decimal("9.00"));
    EXPECT_EQ(loss->auxPrice, Decimal("9.10"));
}

TEST(BracketAttach, OneExitTransmitsItselfAndAParentKeepsItsId) {
    BracketFixture f;
    f.parent.orderId = 500;
    // What decides is whether a price is present, not whether it is nonzero: the 0 builds a profit
    // exit, and the absent loss builds none.
    auto [profit, none] = f.attach(Decimal(0), std::nullopt, std::nullopt);
    ASSERT_TRUE(profit);  // a limit of 0 is still a limit
    EXPECT_FALSE(none);
    EXPECT_EQ(f.parent.orderId, 500);
    EXPECT_EQ(profit->parentId, 500);
    EXPECT_TRUE(profit->transmit);

    BracketFixture g;
    auto [noProfit, loss] =
        g.attach(std::nullopt, Decimal("9.00"), Decimal("9.00"), nullptr, "STP");
    EXPECT_FALSE(noProfit);
    ASSERT_TRUE(loss);
    EXPECT_TRUE(loss->transmit);
    EXPECT_EQ(loss->auxPrice, Decimal("9.00"));
}

TEST(BracketAttach, RefusesExitsItCannotBuild) {
    // An absent stop and a stop of 0 are refused alike, unlike the profit limit, where 0 is
    // accepted. Each round needs its own fixture because an attempt may already have changed the
    // parent.
    for (std::optional<Decimal> stop : {std::optional<Decimal>(), std::optional(Decimal(0))}) {
        BracketFixture f;
        EXPECT_THROW(f.attach(Decimal(12), Decimal(9), stop), util::Error);
    }
    BracketFixture g;
    EXPECT_THROW(
        g.r.createBracketAttachParent(g.parent, "SELL", Decimal(1), Decimal(12), std::nullopt,
                                      std::nullopt, true, "GTC", "NOPE", "STP"),
        util::Error);
}

TEST(BracketAttach, SettingsReachTheExitsOnlyWhenGiven) {
    BracketFixture f;
    placement::OrderConfig cfg{{{"tif", std::string("DAY")}}};
    // The setting wins over the "GTC" that attach passes as the time in force.
    auto [with, lossWith] = f.attach(Decimal(12), std::nullopt, std::nullopt, &cfg);
    EXPECT_EQ(with->tif, "DAY");
    BracketFixture g;
    auto [without, lossWithout] = g.attach(Decimal(12), std::nullopt, std::nullopt);
    EXPECT_EQ(without->tif, "GTC");
}

}  // namespace
}  // namespace kx::app
