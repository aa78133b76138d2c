// Position groups: key, quantity, averages, summaries and the order texts
// that open or close a group.

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "trading/ordermgr_group.hpp"

using namespace kx::trading;
using kx::util::Decimal;
using namespace std::chrono;

namespace {

// Kept as text so each value reaches Decimal exactly as written, without passing through binary
// floating point.
struct Fill {
    const char *price, *qty, *commission;
};

Timestamp minute(int m) {
    return Timestamp(Timestamp::Micros(sys_days(2024y / 3 / 5) + hours(14) + minutes(m)));
}

// A position of `fills`, one minute apart, order ids 1, 2, ...
std::shared_ptr<Position> position(BookId key, std::vector<Fill> fills, int firstOrder = 1) {
    auto p = std::make_shared<Position>(std::move(key));
    // One counter serves as order id and minute. Passing a higher firstOrder keeps ids distinct
    // between positions of the same group.
    int order = firstOrder;
    for (const auto& f : fills) {
        p->add_trade(
            Trade(order, Decimal(f.price), Decimal(f.qty), Decimal(f.commission), minute(order)));
        ++order;
    }
    return p;
}

// The group shares ownership of the positions, which therefore outlive the argument vector.
PositionGroup groupOf(std::vector<std::shared_ptr<Position>> members) {
    PositionGroup g;
    for (auto& m : members) g.add(m);
    return g;
}

TEST(OrderMgrGroup, KeyIsFourUrlSafeCharactersOfTheMembers) {
    PositionGroup empty;
    EXPECT_FALSE(empty.key.has_value());
    auto a = position(100, {{"1", "1", "0"}}), b = position(99, {{"1", "-1", "0"}}),
         c = position("X", {{"1", "1", "0"}});
    // The same two members are added in both orders, because the key must depend on which
    // positions are in the group and not on how they arrived.
    const PositionGroup ab = groupOf({a, b}), ba = groupOf({b, a}), abc = groupOf({a, b, c});
    // The keys are optionals, so they must be known to hold a value before they are dereferenced
    // below.
    ASSERT_TRUE(ab.key && ba.key && abc.key);
    EXPECT_EQ(*ab.key, *ba.key);
    EXPECT_NE(*ab.key, *abc.key);
    for (const auto& k : {*ab.key, *abc.key}) {
        EXPECT_EQ(k.size(), 4u);
        EXPECT_EQ(
            k.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
    }
    // Adding a position that is already in the group leaves one entry, so its quantity and cost
    // cannot count twice.
    PositionGroup twice = groupOf({a, a});
    EXPECT_EQ(twice.positions.size(), 1u);
}

TEST(OrderMgrGroup, OrderTextsForSpreadsAndButterflies) {
    // Each leg's number is its size divided by the group's size, which is the smallest absolute
    // leg. In the butterfly that is 10, so 20 of B becomes 2. The leg's sign picks BUY or SELL,
    // and closing swaps them.
    struct Case {
        const char* name;
        std::vector<std::pair<BookId, const char*>> legs;  // key, qty
        const char *open, *close;
    } cases[] = {
        {"vertical", {{111, "10"}, {222, "-10"}}, "BUY 1 111 SELL 1 222", "SELL 1 111 BUY 1 222"},
        {"butterfly",
         {{"A", "10"}, {"B", "-20"}, {"C", "10"}},
         "BUY 1 A SELL 2 B BUY 1 C",
         "SELL 1 A BUY 2 B SELL 1 C"},
        {"single short", {{333, "-5"}}, "SELL 1 333", "BUY 1 333"},
    };
    for (const auto& c : cases) {
        PositionGroup g;
        for (const auto& [key, qty] : c.legs) g.add(position(key, {{"1", qty, "0"}}));
        EXPECT_EQ(g.open(), c.open) << c.name;
        EXPECT_EQ(g.close(), c.close) << c.name;
        // An unknown action word gives the closing text, not an error.
        EXPECT_EQ(g.generateOrderDesc("anything"), c.close) << c.name;
    }
}

TEST(OrderMgrGroup, OrderTextsRefuseFractionalRatiosAndZeroSize) {
    // The group size is the smallest leg, 10, and not a common divisor such as 5, so the second
    // leg's ratio is 15 / 10 = 1.5 and no whole-number order text exists.
    const PositionGroup uneven =
        groupOf({position(1, {{"1", "10.0", "0"}}), position(2, {{"1", "15.0", "0"}})});
    // A try block is used because EXPECT_THROW does not check the message. FAIL is reached when
    // open() returns normally.
    try {
        uneven.open();
        FAIL();
    } catch (const OrderMgrAssertion& e) {
        EXPECT_STREQ(e.what(),
                     "How did you end up with a fractional position ratio? ratio=1.5 = "
                     "p.qty=15.0 / selfsize=10.0");
    }
    // The entry text contains the opening order text, so the same ratio check stops it.
    EXPECT_THROW(uneven.start(), OrderMgrAssertion);

    // A member holding nothing (its history was reset) gives a group of 0.
    auto flat = position(3, {{"1", "5", "0"}, {"1", "-5", "0"}});
    // The smallest leg is now 0, which makes the whole group's size 0 although the other member
    // still holds 10.
    const PositionGroup zero = groupOf({position(1, {{"1", "10", "0"}}), flat});
    try {
        zero.close();
        FAIL();
    } catch (const OrderMgrValueError& e) {
        EXPECT_STREQ(e.what(),
                     "Cannot generate order description for position group with zero quantity");
    }
    // These divide the total cost by a group size of zero, so the error comes from Decimal and not
    // from the group's own check.
    EXPECT_THROW(zero.average_price(), kx::util::DecimalError);
    EXPECT_THROW(zero.stop(), kx::util::DecimalError);

    const PositionGroup none;
    // With no members there is no smallest leg, so quantity and summary throw, while sums and
    // lists simply come out empty.
    EXPECT_THROW(none.qty(), OrderMgrValueError);
    EXPECT_THROW(none.summary(), OrderMgrValueError);
    EXPECT_EQ(none.total_commission(), Decimal(0));
    EXPECT_TRUE(none.keys().empty() && none.orderids().empty());
}

TEST(OrderMgrGroup, AveragePriceIsTheMembersWholeCostPerGroupUnit) {
    // The average is the signed cost of all members divided by the group size. For the vertical
    // that is (51 - 31) / 10 = 2.0. For the short it is -(200 + 1) / 5 = -40.2, negative here,
    // unlike a short Position's own average. Its sign matches is_long.
    struct Case {
        const char* name;
        std::vector<std::vector<Fill>> members;
        const char *qty, *avg;
        bool isLong;
    } cases[] = {
        // (51 + 61 - 40) / 15: the sale counts too, as in the position's own average.
        {"scaled in then partly out",
         {{{"5.0", "10", "1.0"}, {"6.0", "10", "1.0"}, {"8.0", "-5", "0"}}},
         "15",
         "4.8",
         true},
        {"vertical debit", {{{"5.0", "10", "1.0"}}, {{"3.0", "-10", "1.0"}}}, "10", "2.0", true},
        {"short single", {{{"40.0", "-5", "1.0"}}}, "5", "-40.2", false},
        // One unit holds both middle contracts: 1 - (6 + 0.2) + 6.
        {"butterfly",
         {{{"1.0", "1", "0"}}, {{"3.0", "-2", "0.2"}}, {{"6.0", "1", "0"}}},
         "1",
         "0.8",
         true},
    };
    for (const auto& c : cases) {
        PositionGroup g;
        int order = 1;
        int key = 1;
        for (const auto& fills : c.members) {
            g.add(position(key++, fills, order));
            // Moves past the ids just used, so no two members of a group share an order id.
            order += static_cast<int>(fills.size());
        }
        // Compared as text, so the notation must match as well as the value.
        EXPECT_EQ(qtyText(g.qty()), c.qty) << c.name;
        EXPECT_EQ(g.average_price(), Decimal(c.avg)) << c.name;
        EXPECT_EQ(g.is_long(), c.isLong) << c.name;
    }
}

TEST(OrderMgrGroup, CommissionTotalCountsEveryTrade) {
    // The average counts every commission too: (2 + 1.0) + (1 x -2 - 2.0) = -1.0.
    const PositionGroup g =
        groupOf({position(1, {{"2", "1", "1.0"}}), position(2, {{"1", "-2", "2.0"}}, 2)});
    EXPECT_EQ(g.total_commission(), Decimal("3.0"));
    // The smaller leg sets the group size to 1, so the total cost is also the average.
    EXPECT_EQ(g.average_price(), Decimal("-1.0"));
}

TEST(OrderMgrGroup, EntryAndExitTexts) {
    // The average is (25 + 1) / 10 = 2.6. Entry adds the percentage, 2.6 x 1.1 = 2.86, and the
    // stop takes it off, 2.6 x 0.9 = 2.34. Entry is for 1 unit, whereas the stop reverses the
    // group's full quantity, -10. A negative percentage moves the stop to the other side of the
    // average.
    const PositionGroup longOne = groupOf({position(12345, {{"2.5", "10", "1.0"}})});
    EXPECT_EQ(longOne.open("LIM"), "BUY 1 12345");
    EXPECT_EQ(longOne.close(), "SELL 1 12345");
    EXPECT_EQ(longOne.start(Decimal("0.1")), "buy 'BUY 1 12345' 1 LIM @ 2.86");
    EXPECT_EQ(longOne.stop(Decimal("0.1")), "buy 'BUY 1 12345' -10 LIM @ 2.34");
    EXPECT_EQ(longOne.stop(Decimal("-0.1")), "buy 'BUY 1 12345' -10 LIM @ 2.86");

    // For a short the directions swap: from 40.2, entry is 10% lower at 36.18 and the stop 10%
    // higher at 44.22. The price is printed without the average's minus sign, and the quantities
    // change sign instead.
    const PositionGroup shortOne = groupOf({position(333, {{"40.0", "-5", "1.0"}})});
    EXPECT_EQ(shortOne.open(), "SELL 1 333");
    EXPECT_EQ(shortOne.start(Decimal("0.1")), "buy 'SELL 1 333' -1 LIM @ 36.18");
    EXPECT_EQ(shortOne.stop(Decimal("0.1")), "buy 'SELL 1 333' 5 LIM @ 44.22");

    // Whole prices keep one decimal; fractional sizes stay fractional.
    const PositionGroup hundred = groupOf({position(7, {{"100", "2.5", "0"}})});
    EXPECT_EQ(hundred.start(Decimal("0.1"), "AF"), "buy 'BUY 1 7' 1 AF @ 110.0");
    EXPECT_EQ(hundred.stop(Decimal("0.1")), "buy 'BUY 1 7' -2.5 LIM @ 90.0");
    const PositionGroup tiny = groupOf({position(8, {{"0.00005", "3", "0"}})});
    // A zero percentage leaves the price at the average, and a price this small is printed with an
    // exponent.
    EXPECT_EQ(tiny.stop(Decimal(0)), "buy 'BUY 1 8' -3 LIM @ 5e-05");
}

TEST(OrderMgrGroup, SummaryStopsFollowTheBetterOfEntryAndMarket) {
    // A price function returns NaN to say that it has no price; the summary then leaves
    // marketPrice empty.
    const auto nan = Decimal::nan();
    // With 10%, a long stops below the higher of entry and market: 120 x 0.9 = 108, or 100 x 0.9 =
    // 90. A short stops above the lower of them: 80 x 1.1 = 88, or 100 x 1.1 = 110.
    struct Case {
        const char* name;
        const char* legQty;  // one leg bought (or sold) at 100, no commission
        std::map<int, Decimal> prices;
        std::optional<const char*> market;
        const char* stop;
    } cases[] = {
        {"long, market above entry", "10", {{1, Decimal(120)}}, "120", "108"},
        {"long, market below entry", "10", {{1, Decimal(80)}}, "80", "90"},
        {"short, market below entry", "-10", {{1, Decimal(80)}}, "80", "88"},
        {"short, market above entry", "-10", {{1, Decimal(120)}}, "120", "110"},
        {"zero price is passed on, not used", "10", {{1, Decimal(0)}}, "0", "90"},
        {"no price", "10", {{1, nan}}, std::nullopt, "90"},
    };
    for (const auto& c : cases) {
        const PositionGroup g = groupOf({position(1, {{"100", c.legQty, "0"}})});
        const PositionSummary s =
            g.summary(Decimal("0.1"), [&](const Key& k) { return c.prices.at(k.integer()); });
        EXPECT_EQ(s.stop, Decimal(c.stop)) << c.name;
        EXPECT_EQ(s.marketPrice.has_value(), c.market.has_value()) << c.name;
        if (c.market && s.marketPrice) {
            EXPECT_EQ(*s.marketPrice, Decimal(*c.market)) << c.name;
        }
        // The summary's quantity is the group size, positive for the short cases too.
        EXPECT_EQ(s.qty, Decimal(10)) << c.name;
    }
    // Without a price function there is no market price.
    EXPECT_FALSE(groupOf({position(1, {{"100", "10", "0"}})}).summary().marketPrice);
}

TEST(OrderMgrGroup, SpreadMarketPriceIsTheUnweightedNetOfItsLegs) {
    const PositionGroup fly =
        groupOf({position(1, {{"1.0", "1", "0"}}), position(2, {{"3.0", "-2", "0"}}, 2),
                 position(3, {{"6.0", "1", "0"}}, 3)});
    // Leg 2 holds two contracts but its price is subtracted once; weighting it by size would give
    // 1.5 - 6 + 5 = 0.5 instead of 3.5.
    std::map<int, Decimal> prices = {{1, Decimal("1.5")}, {2, Decimal("3.0")}, {3, Decimal("5.0")}};
    // Captures the map by reference, so the later change to prices[2] is seen without building a
    // new function.
    auto fetch = [&](const Key& k) { return prices.at(k.integer()); };
    EXPECT_EQ(*fly.summary(Decimal("0.1"), fetch).marketPrice, Decimal("3.5"));  // 1.5 - 3 + 5
    // One leg without a price leaves the whole spread without one, since a partial net would be
    // misleading.
    prices[2] = Decimal::nan();
    EXPECT_FALSE(fly.summary(Decimal("0.1"), fetch).marketPrice.has_value());
}

}  // namespace
