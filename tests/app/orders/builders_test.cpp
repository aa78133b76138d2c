// Every order-type name of IOrder::order and the broker order fields it sets;
// the combo routing tags of spread orders.

#include <string>

#include <gtest/gtest.h>

#include "app/orders/builders.hpp"
#include "app/orders/combotags.hpp"
#include "app/orders/iorder.hpp"

namespace kx::app {
namespace {

using util::Decimal;

// "-" is the broker record's default: no value.
void expectPrice(const Decimal& actual, const char* expected, const std::string& what) {
    // The dash is handled first because it is not a number that Decimal could parse. Wrapping the
    // expected text in std::string compares characters; comparing the bare pointers would compare
    // addresses.
    if (std::string(expected) == "-")
        EXPECT_TRUE(actual.isNaN()) << what << " should be unset, is " << actual;
    else
        EXPECT_EQ(actual, Decimal(expected)) << what;
}

// A request with every price the builders read set to a distinct value, so
// each row shows which request field reaches which order field.
IOrder pricedRequest(Quantity qty = 10) {
    // trailingPercent is left out on purpose: TRAIL LIMIT refuses a request that has both aux and
    // a trailing percentage, so setting it here would make that row throw.
    return IOrder("BUY", qty,
                  {.lmt = Decimal("101"),
                   .lmtPriceOffset = Decimal("0.1"),
                   .aux = Decimal("99"),
                   .tif = "GTC",
                   .trailStopPrice = Decimal("95"),
                   .triggerPrice = Decimal("2.4"),
                   .outsiderth = true});
}

// Two tests walk these rows. One builds each name with 10 shares and compares the order fields,
// the other repeats the names with a cash amount and reads only the cash flag.
struct BuilderRow {
    const char* name;       // the name given to order()
    const char* orderType;  // is sent to the broker as this order type,
    const char* lmtPrice;   // with this limit price,
    const char* auxPrice;   // this auxiliary price,
    const char* tif;        // this time in force,
    bool outsideRth;        // this outside-RTH flag,
    const char* priority;   // the Adaptive algorithm at this priority ("" none),
    bool notHeld;           // not held or not,
    const char* trigger;    // this trigger price,
    bool trail;             // the trailing offset and stop price or not,
    bool cash;              // and turns "$2500" into a cash quantity (else refuses it).
};

// The prices 101 and 99 show where a value came from. LIT and MIT carry 101 as their auxiliary
// price, so they trigger at the request's limit and not at its aux. PEG MID expects "0", a price
// that is set to zero, which is different from the unset "-". MOO is the row whose name and order
// type differ without an algorithm: it is a MKT order with the time in force OPG.
const BuilderRow kBuilders[] = {
    {"LMT", "LMT", "101", "-", "GTC", true, "", false, "-", false, true},
    {"MKT", "MKT", "-", "-", "GTC", true, "", false, "-", false, true},
    {"STP", "STP", "-", "99", "GTC", true, "", false, "-", false, false},
    {"STP LMT", "STP LMT", "101", "99", "GTC", true, "", false, "-", false, true},
    {"LIT", "LIT", "101", "101", "GTC", true, "", false, "-", false, false},
    {"MIT", "MIT", "-", "101", "GTC", true, "", false, "-", false, false},
    {"REL", "REL", "101", "99", "GTC", true, "", false, "-", false, true},
    {"TRAIL LIMIT", "TRAIL LIMIT", "-", "99", "GTC", true, "", false, "-", true, true},
    {"MIDPRICE", "MIDPRICE", "101", "-", "DAY", true, "", false, "-", false, true},
    {"SNAP MID", "SNAP MID", "101", "99", "GTC", true, "", false, "-", false, true},
    {"SNAP MKT", "SNAP MKT", "101", "99", "GTC", true, "", false, "-", false, true},
    {"SNAP PRIM", "SNAP PRIM", "101", "99", "GTC", true, "", false, "-", false, true},
    {"LMT + ADAPTIVE + SLOW", "LMT", "101", "-", "DAY", true, "Patient", false, "-", false, true},
    {"LMT + ADAPTIVE + FAST", "LMT", "101", "-", "DAY", true, "Urgent", false, "-", false, true},
    {"MKT + ADAPTIVE + SLOW", "MKT", "-", "-", "DAY", true, "Patient", false, "-", false, true},
    {"MKT + ADAPTIVE + FAST", "MKT", "-", "-", "DAY", true, "Urgent", false, "-", false, true},
    {"MKT PRT", "MKT PRT", "-", "-", "GTC", true, "", false, "-", false, true},
    {"MTL", "MTL", "-", "-", "GTC", true, "", false, "-", false, true},
    {"STP PRT", "STP PRT", "-", "99", "GTC", true, "", false, "-", false, true},
    {"PEG MID", "PEG MID", "101", "0", "GTC", true, "", true, "-", false, true},
    {"REL + MKT", "REL + MKT", "-", "-", "GTC", true, "", false, "2.4", false, true},
    {"REL + LMT", "REL + LMT", "-", "-", "GTC", true, "", false, "2.4", false, true},
    {"LMT + MKT", "LMT + MKT", "-", "-", "GTC", true, "", false, "2.4", false, true},
    {"MOO", "MKT", "-", "-", "OPG", false, "", false, "-", false, false},
    {"MOC", "MOC", "-", "-", "", false, "", false, "-", false, false},
};

TEST(OrdersBuilders, EveryNameSetsItsBrokerFields) {
    // The counts must agree, so a name added to ORDER_TYPES() fails here until it has a row in the
    // table.
    ASSERT_EQ(std::size(kBuilders), ORDER_TYPES().size());
    for (const auto& row : kBuilders) {
        SCOPED_TRACE(row.name);
        // order() gives an empty optional for a name it does not know, so the ASSERT has to come
        // before the first dereference. When it fails it leaves the whole test, and the remaining
        // rows are not run.
        std::optional<broker::Order> o = pricedRequest().order(row.name);
        ASSERT_TRUE(o.has_value());
        EXPECT_EQ(o->action, "BUY");
        EXPECT_EQ(o->totalQuantity, Decimal(10));
        // A plain share count must leave cashQty at NaN, the record's "no value"; a zero here
        // would be a set amount.
        EXPECT_TRUE(o->cashQty.isNaN());
        EXPECT_EQ(o->orderType, row.orderType);
        expectPrice(o->lmtPrice, row.lmtPrice, "lmtPrice");
        expectPrice(o->auxPrice, row.auxPrice, "auxPrice");
        EXPECT_EQ(o->tif, row.tif);
        EXPECT_EQ(o->outsideRth, row.outsideRth);
        EXPECT_EQ(o->goodTillDate, "");
        EXPECT_EQ(o->goodAfterTime, "");
        EXPECT_FALSE(o->whatIf);
        // The request sets no postToAts, so the order must keep the broker's unset marker and not
        // send a zero.
        EXPECT_EQ(o->postToAts, broker::UNSET_INTEGER);
        // The priority is a C string, so its first character is the terminator when it is empty.
        // That makes this test true just for the rows with an algorithm.
        if (*row.priority) {
            EXPECT_EQ(o->algoStrategy, "Adaptive");
            EXPECT_EQ(o->algoParams,
                      (std::vector<broker::TagValue>{{"adaptivePriority", row.priority}}));
        } else {
            EXPECT_EQ(o->algoStrategy, "");
            EXPECT_TRUE(o->algoParams.empty());
        }
        EXPECT_EQ(o->notHeld, row.notHeld);
        expectPrice(o->triggerPrice, row.trigger, "triggerPrice");
        // The request carries the offset 0.1 and the stop price 95 for each row, so builders other
        // than TRAIL LIMIT must leave both out and keep them unset.
        expectPrice(o->lmtPriceOffset, row.trail ? "0.1" : "-", "lmtPriceOffset");
        expectPrice(o->trailStopPrice, row.trail ? "95" : "-", "trailStopPrice");
        EXPECT_TRUE(o->smartComboRoutingParams.empty());
        // Nothing of the caller's: account, ids and transmit keep their defaults.
        EXPECT_EQ(o->account, "");
        EXPECT_EQ(o->orderId, 0);
        EXPECT_EQ(o->parentId, 0);
        EXPECT_TRUE(o->transmit);
    }
}

TEST(OrdersBuilders, CashQuantityBecomesCashQtyOrIsRefused) {
    for (const auto& row : kBuilders) {
        SCOPED_TRACE(row.name);
        // The request is built outside EXPECT_THROW, so the constructor must accept the cash text
        // for each row. The refusal has to come from order(), once the order type is known.
        IOrder req = pricedRequest("$2500");
        if (row.cash) {
            std::optional<broker::Order> o = req.order(row.name);
            ASSERT_TRUE(o.has_value());
            // The share count is set to zero when the cash amount is filled in, so the order does
            // not carry two sizes at once.
            EXPECT_EQ(o->totalQuantity, Decimal(0));
            EXPECT_EQ(o->cashQty, Decimal("2500.0"));
        } else {
            EXPECT_THROW(req.order(row.name), CashQuantityRefused);
        }
    }
}

TEST(OrdersBuilders, DefaultLimitOrder) {
    // limit() is called directly and returns a plain order, with no optional to unwrap. The
    // request names no limit, and the order then carries the price 0.0 and not an unset one.
    broker::Order o = IOrder("BUY", 10).limit();
    EXPECT_EQ(o.orderType, "LMT");
    EXPECT_EQ(o.totalQuantity, Decimal(10));
    EXPECT_EQ(o.lmtPrice, Decimal("0.0"));
    EXPECT_EQ(o.tif, "GTC");
    EXPECT_TRUE(o.outsideRth);
    EXPECT_FALSE(o.whatIf);
    EXPECT_EQ(o.goodTillDate, "");
    EXPECT_EQ(o.goodAfterTime, "");
}

// The two inputs are of type Price, so a row can give a missing value as well as a zero. The
// expected texts use "-" for unset, as in the table above.
struct PriceCase {
    const char* what;
    const char* name;
    Price lmt;
    Price aux;
    const char* lmtPrice;
    const char* auxPrice;
};

TEST(OrdersBuilders, PriceFallbacks) {
    // For STP LMT a limit of 0.0 and a missing limit mean the same: with aux 5 both give 5 and 5,
    // while a limit of 4.9 is kept beside the stop at 5. STP PRT falls back the other way: limit 7
    // with aux 0.0 stops at 7, and with aux 6 it stops at 6. In neither case does it send a limit
    // price.
    const PriceCase cases[] = {
        {"a stop limit without a limit takes the stop as its limit", "STP LMT", Decimal("0.0"),
         Decimal(5), "5", "5"},
        {"a stop limit keeps a limit of its own", "STP LMT", Decimal("4.9"), Decimal(5), "4.9",
         "5"},
        {"a stop limit with no limit value takes the stop", "STP LMT", std::nullopt, Decimal(5),
         "5", "5"},
        {"a protected stop without aux stops at the limit", "STP PRT", Decimal(7), Decimal("0.0"),
         "-", "7"},
        {"a protected stop with aux stops there and sends no limit", "STP PRT", Decimal(7),
         Decimal(6), "-", "6"},
        {"market-if-touched triggers at the limit, not at aux", "MIT", Decimal(101), Decimal(99),
         "-", "101"},
        {"limit-if-touched triggers at its limit", "LIT", Decimal(101), Decimal("0.0"), "101",
         "101"},
        {"peg to midpoint never reads aux", "PEG MID", Decimal(3), Decimal("0.25"), "3", "0"},
        {"limit-then-market sends no limit price", "LMT + MKT", Decimal("2.5"), Decimal("0.0"), "-",
         "-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the two prices are given, so a difference between rows that use the same order type
        // comes from lmt or aux alone.
        IOrder req("SELL", 1, {.lmt = c.lmt, .aux = c.aux});
        std::optional<broker::Order> o = req.order(c.name);
        ASSERT_TRUE(o.has_value());
        expectPrice(o->lmtPrice, c.lmtPrice, "lmtPrice");
        expectPrice(o->auxPrice, c.auxPrice, "auxPrice");
    }
}

TEST(OrdersBuilders, TrailingStopLimitTrailsByPointsOrPercent) {
    struct Case {
        const char* what;
        Price aux;
        Decimal trailingPercent;
        const char* auxPrice;
        double percent;  // UNSET_DOUBLE: the broker default
    };
    // A zero aux counts as no trail in points, and the auxiliary price is then left unset. The
    // percentage is sent in that case even when it is zero: 0.0 and 0.0 give a trailing percentage
    // of 0.0, not UNSET_DOUBLE. With 0.5 points the percentage keeps the broker default.
    const Case cases[] = {
        {"points only", Decimal("0.5"), Decimal("0.0"), "0.5", broker::UNSET_DOUBLE},
        {"percent only", Decimal("0.0"), Decimal(2), "-", 2.0},
        {"neither: a zero percentage is sent", Decimal("0.0"), Decimal("0.0"), "-", 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        IOrder req("SELL", 5, {.aux = c.aux, .trailingPercent = c.trailingPercent});
        broker::Order o = req.trailingStopLimit();
        expectPrice(o.auxPrice, c.auxPrice, "auxPrice");
        EXPECT_EQ(o.trailingPercent, c.percent);
    }
    IOrder both("SELL", 5, {.aux = Decimal("0.5"), .trailingPercent = Decimal(2)});
    // The message is checked as well as the type, so this uses try and catch. FAIL() is needed
    // because without it the test would pass when nothing is thrown.
    try {
        both.order("TRAIL LIMIT");
        FAIL() << "both trails were accepted";
    } catch (const InvalidOrderValue& e) {
        EXPECT_STREQ(e.what(),
                     "Can't specify both Aux (for trailing points) and Trailing Percent!");
    }
}

TEST(OrdersBuilders, AuctionOrdersReplaceTimeInForceAndHours) {
    // Both values differ from what the auction orders expect, so the test shows that moo() and
    // moc() replace them and do not merely pass them on.
    IOrder req("BUY", 10, {.tif = "GTC", .outsiderth = true});
    broker::Order open = req.moo();
    EXPECT_EQ(open.orderType, "MKT");
    EXPECT_EQ(open.tif, "OPG");
    EXPECT_FALSE(open.outsideRth);
    broker::Order close = req.moc();
    EXPECT_EQ(close.orderType, "MOC");
    EXPECT_EQ(close.tif, "");
    EXPECT_FALSE(close.outsideRth);
}

TEST(OrdersBuilders, RequestTimeInForceKeptExceptByDayOnlyTypes) {
    IOrder req("BUY", 10, {.tif = "IOC"});
    // The table pairs each name with a pointer to a member function of IOrder, so this loop calls
    // the builders themselves and skips the lookup that order() does.
    for (const auto& [name, builder] : ORDER_TYPES()) {
        SCOPED_TRACE(std::string(name));
        // The inner parentheses are required: a call binds tighter than the .* operator.
        broker::Order o = (req.*builder)();
        // MIDPRICE and the names containing ADAPTIVE replace the request's time in force with DAY,
        // so IOC does not reach their orders. A new day-only type has to be added to this
        // condition here and in the next test.
        bool dayOnly = name == "MIDPRICE" || name.find("ADAPTIVE") != std::string_view::npos;
        // The auction orders set their own time in force, which the test above checks. They are
        // still built before being skipped, so a builder that throws is noticed.
        if (name == "MOO" || name == "MOC") continue;
        EXPECT_EQ(o.tif, dayOnly ? "DAY" : "IOC");
    }
}

TEST(OrdersBuilders, RequestCommonFieldsReachEveryBuilder) {
    // The flags are the opposite of a default request, which has outsiderth true and whatif false.
    // A builder that ignores the request would leave the default and fail the checks below.
    IOrder req("BUY", 10,
               {.tif = "GTD",
                .goodtildate = "20300102 16:00:00 US/Eastern",
                .goodaftertime = "20300102 09:45:00 US/Eastern",
                .postToAts = 1,
                .outsiderth = false,
                .whatif = true});
    for (const auto& [name, builder] : ORDER_TYPES()) {
        SCOPED_TRACE(std::string(name));
        broker::Order o = (req.*builder)();
        bool dayOnly = name == "MIDPRICE" || name.find("ADAPTIVE") != std::string_view::npos;
        // Only the time in force is exempt for the auction orders; dates, flags and postToAts are
        // checked for them too.
        if (name != "MOO" && name != "MOC") {
            EXPECT_EQ(o.tif, dayOnly ? "DAY" : "GTD");
        }
        EXPECT_EQ(o.goodTillDate, "20300102 16:00:00 US/Eastern");
        EXPECT_EQ(o.goodAfterTime, "20300102 09:45:00 US/Eastern");
        EXPECT_FALSE(o.outsideRth);
        EXPECT_TRUE(o.whatIf);
        EXPECT_EQ(o.postToAts, 1);
    }
}

TEST(OrdersComboTags, NonGuaranteedRoutingTagsAreAppended) {
    // The vectors are compared element by element, so the order of the three tags is part of what
    // is tested.
    const std::vector<broker::TagValue> tags{
        {"NonGuaranteed", "1"}, {"LeginPrio", "0"}, {"DontLeginNext", "1"}};

    broker::Order fresh = IOrder("BUY", 1, {.lmt = Decimal("1.05")}).order("LMT").value();
    markOrderNotGuaranteed(fresh);
    EXPECT_EQ(fresh.smartComboRoutingParams, tags);

    broker::Order tagged;
    // Tags that are already there must stay in front: one existing tag plus three new ones gives
    // the size 4.
    tagged.smartComboRoutingParams.push_back({"Existing", "x"});
    markOrderNotGuaranteed(tagged);
    ASSERT_EQ(tagged.smartComboRoutingParams.size(), 4u);
    EXPECT_EQ(tagged.smartComboRoutingParams.front(), (broker::TagValue{"Existing", "x"}));
    EXPECT_EQ(std::vector<broker::TagValue>(tagged.smartComboRoutingParams.begin() + 1,
                                            tagged.smartComboRoutingParams.end()),
              tags);

    // The function appends without looking for its own tags, so two calls leave six entries. A
    // caller that wants one set must mark an order once.
    broker::Order twice;
    markOrderNotGuaranteed(twice);
    markOrderNotGuaranteed(twice);
    std::vector<broker::TagValue> six = tags;
    six.insert(six.end(), tags.begin(), tags.end());
    EXPECT_EQ(twice.smartComboRoutingParams, six);
}

}  // namespace
}  // namespace kx::app
