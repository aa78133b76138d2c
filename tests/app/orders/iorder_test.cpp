// The order request: construction with a configuration mapping, field
// population, the common broker fields, cash quantities and dispatch by name.

#include <string>

#include <gtest/gtest.h>

#include "app/orders/iorder.hpp"
#include "tests/util/log_capture.hpp"

namespace kx::app {
namespace {

using trading::ConfigMap;
using trading::DecimalPrice;
using util::Decimal;
using util::testing::LogCapture;

// The last line relies on int being the one kind left after text and bool. If the variant gains
// another kind, std::get throws here until a branch is added.
std::string argText(const OrderArgValue& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return "'" + *s + "'";
    if (const auto* b = std::get_if<bool>(&v)) return *b ? "True" : "False";
    return std::to_string(std::get<int>(v));
}

// The entries are joined in the order in which the arguments are stored, so comparing this text
// also checks the position of each field and not just its value.
std::string argsText(const OrderArgs& args) {
    std::string out;
    for (const auto& [k, v] : args) out += (out.empty() ? "" : ", ") + k + "=" + argText(v);
    return out;
}

TEST(OrdersIOrder, ConfigurationWinsOverConstructionArguments) {
    // The configuration is applied after the other construction arguments: tif is DAY first and
    // GTC when the constructor is done.
    IOrder req("BUY", 10, {.tif = "DAY", .config = ConfigMap{{"tif", std::string("GTC")}}});
    EXPECT_EQ(req.tif, "GTC");
}

TEST(OrdersIOrder, ConfigurationValuesReachTheirFields) {
    LogCapture logs;
    // Each value is converted to the kind its field holds. The decimal 7 becomes an int for
    // parentId, 1 becomes true for whatif, and 20250101 becomes text for goodtildate. The
    // monostate entry clears ocagroup, although the constructor was also given "g1".
    ConfigMap cfg{{"tif", std::string("gtc")},      {"outsiderth", false},
                  {"lmt", DecimalPrice("12.5")},    {"parentId", DecimalPrice("7")},
                  {"postToAts", DecimalPrice("1")}, {"whatif", DecimalPrice("1")},
                  {"ocagroup", std::monostate{}},   {"goodtildate", DecimalPrice("20250101")}};
    IOrder req("SELL", 3, {.ocagroup = "g1", .config = cfg});
    EXPECT_EQ(req.tif, "gtc");  // values are not checked: the broker judges them
    EXPECT_FALSE(req.outsiderth);
    EXPECT_EQ(req.lmt, Decimal("12.5"));
    EXPECT_EQ(req.parentId, 7);
    EXPECT_EQ(req.postToAts, 1);
    EXPECT_TRUE(req.whatif);
    EXPECT_FALSE(req.ocagroup.has_value());
    EXPECT_EQ(req.goodtildate, "20250101");
    EXPECT_TRUE(logs.lines().empty());
}

TEST(OrdersIOrder, EmptyConfigurationAppliesAndLogsNothing) {
    // The capture has to exist before the request, because the configuration is applied, and would
    // log, inside the constructor.
    LogCapture logs;
    IOrder req("BUY", 10, {.tif = "DAY", .config = ConfigMap{}});
    EXPECT_EQ(req.tif, "DAY");
    EXPECT_TRUE(logs.lines().empty());
}

TEST(OrdersIOrder, KeysThatAreNoFieldsAreWarnedAndSkipped) {
    LogCapture logs;
    // lmtPrice, auxPrice and order are methods of the request. A configuration key must name a
    // data field, so these are refused although the class has members with those names; the field
    // behind lmtPrice() is lmt.
    IOrder req("BUY", 10,
               {.lmt = Decimal(5),
                .config = ConfigMap{{"lmtPrice", DecimalPrice("9")},
                                    {"auxPrice", std::string("x")},
                                    {"order", true},
                                    {"tif", std::string("IOC")}}});
    EXPECT_EQ(req.lmt, Decimal(5));
    EXPECT_EQ(req.tif, "IOC");  // the other entries still apply
    // The warnings follow the order in which the entries were written, not the alphabet: lmtPrice
    // comes before auxPrice.
    EXPECT_EQ(logs.lines(),
              (std::vector<std::string>{
                  "WARNING|Property 'lmtPrice' is not an Order() instance variable. Unable to set "
                  "lmtPrice=9",
                  "WARNING|Property 'auxPrice' is not an Order() instance variable. Unable to set "
                  "auxPrice=x",
                  "WARNING|Property 'order' is not an Order() instance variable. Unable to set "
                  "order=True"}));
}

TEST(OrdersIOrder, ValuesAFieldCannotHoldAreWarnedAndSkipped) {
    LogCapture logs;
    // Nothing is rounded or guessed: 1.5 does not become 1 or 2 for the integer field, and a
    // calculation is not evaluated for a price. The three fields keep their defaults, which are
    // true, 1 and 0.
    IOrder req("BUY", 10,
               {.config = ConfigMap{{"outsiderth", std::string("maybe")},
                                    {"ocatype", DecimalPrice("1.5")},
                                    {"lmt", trading::Calculation{"(+ live 1)"}}}});
    EXPECT_TRUE(req.outsiderth);
    EXPECT_EQ(req.ocatype, 1);
    EXPECT_EQ(req.lmt, Decimal(0));
    EXPECT_EQ(logs.lines(),
              (std::vector<std::string>{
                  "WARNING|Property 'outsiderth' of Order() cannot hold the value maybe; "
                  "outsiderth is unchanged",
                  "WARNING|Property 'ocatype' of Order() cannot hold the value 1.5; ocatype is "
                  "unchanged",
                  "WARNING|Property 'lmt' of Order() cannot hold the value (+ live 1); lmt is "
                  "unchanged"}));
}

TEST(OrdersIOrder, KeyLockSkipsOtherKeysSilently) {
    ConfigMap args{{"tif", std::string("DAY")}, {"nosuchfield", DecimalPrice("1")}};
    {
        LogCapture logs;
        IOrder req("BUY", 1);
        // With a lock, a key outside the set is dropped before it is looked up, so even a name
        // that is no field causes no warning.
        req.dictPopulate(args, std::set<std::string>{"tif"});
        EXPECT_EQ(req.tif, "DAY");
        EXPECT_TRUE(logs.lines().empty());
    }
    {
        LogCapture logs;
        IOrder req("BUY", 1);
        req.dictPopulate(args, std::set<std::string>{});  // an empty lock tries every entry
        EXPECT_EQ(req.tif, "DAY");
        // The single line is the warning for nosuchfield, which the lock above kept quiet.
        EXPECT_EQ(logs.lines().size(), 1u);
    }
}

TEST(OrdersIOrder, UnknownOrderTypeNamesLogTheNamesAndGiveNoOrder) {
    // Names must match to the letter: lower case, an underscore, a missing space and a trailing
    // space each fail, and so does an empty name. The result is an error line and an empty
    // optional, not an exception.
    for (const char* name : {"lmt", "STP_LMT", "STPLMT", "LMT ", ""}) {
        SCOPED_TRACE(name);
        LogCapture logs;
        IOrder req("BUY", 1);
        EXPECT_FALSE(req.order(name).has_value());
        // This must be an ASSERT, since reading the first line of an empty list below would go out
        // of bounds.
        ASSERT_EQ(logs.lines().size(), 1u);
        // The message lists the names in sorted order, so adding or renaming an order type changes
        // this text as well as the builder table.
        EXPECT_EQ(logs.lines()[0],
                  std::string("ERROR|[") + name +
                      "] Order type not found! You must pass in an implemented IBKR ALGO NAME as "
                      "one of: ['LIT', 'LMT', 'LMT + ADAPTIVE + FAST', 'LMT + ADAPTIVE + SLOW', "
                      "'LMT + MKT', 'MIDPRICE', 'MIT', 'MKT', 'MKT + ADAPTIVE + FAST', 'MKT + "
                      "ADAPTIVE + SLOW', 'MKT PRT', 'MOC', 'MOO', 'MTL', 'PEG MID', 'REL', 'REL + "
                      "LMT', 'REL + MKT', 'SNAP MID', 'SNAP MKT', 'SNAP PRIM', 'STP', 'STP LMT', "
                      "'STP PRT', 'TRAIL LIMIT']");
        EXPECT_TRUE(req.order("STP LMT").has_value());  // the request stays usable
    }
}

TEST(OrdersIOrder, CommonArgs) {
    struct Case {
        const char* what;
        int postToAts;
        OrderArgs overrideArgs;
        // Tells a call without an override, which passes a null pointer, from a call that passes a
        // map.
        bool withOverride;
        const char* expected;
    };
    // Zero in the request means that it has no postToAts, and the field is then not added at all.
    // An override is different: its zero is an explicit value and is kept. When both are given,
    // the request's 1 beats the override's 0. An overridden tif keeps its first place in the list.
    const Case cases[] = {
        {"a default request gives the five common fields",
         0,
         {},
         false,
         "tif='GTC', goodTillDate='', goodAfterTime='', outsideRth=True, whatIf=False"},
        {"a non-zero postToAts is added",
         1,
         {},
         false,
         "tif='GTC', goodTillDate='', goodAfterTime='', outsideRth=True, whatIf=False, "
         "postToAts=1"},
        {"an override replaces a common field in place",
         0,
         {{"tif", std::string("DAY")}},
         true,
         "tif='DAY', goodTillDate='', goodAfterTime='', outsideRth=True, whatIf=False"},
        {"the request's postToAts wins over an override",
         1,
         {{"postToAts", 0}},
         true,
         "tif='GTC', goodTillDate='', goodAfterTime='', outsideRth=True, whatIf=False, "
         "postToAts=1"},
        {"an override's postToAts stays when the request has none",
         0,
         {{"postToAts", 0}},
         true,
         "tif='GTC', goodTillDate='', goodAfterTime='', outsideRth=True, whatIf=False, "
         "postToAts=0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        IOrder req("BUY", 1, {.postToAts = c.postToAts});
        EXPECT_EQ(argsText(req.commonArgs(c.withOverride ? &c.overrideArgs : nullptr)), c.expected);
    }
    // The field must also get through the builder: the same value is read here from the finished
    // broker order.
    IOrder posted("BUY", 1, {.postToAts = 1});
    EXPECT_EQ(posted.order("LMT")->postToAts, 1);
}

TEST(OrdersIOrder, CashQuantityAdjustment) {
    broker::Order cash;
    // The 7 is a marker: it must become 0 for the cash request and stay 7 for the share request
    // below. The order passed in is changed in place.
    cash.totalQuantity = Decimal(7);
    IOrder("BUY", "$2500").adjustForCashQuantity(cash);
    EXPECT_EQ(cash.totalQuantity, Decimal(0));
    EXPECT_EQ(cash.cashQty, Decimal("2500.0"));

    broker::Order shares;
    shares.totalQuantity = Decimal(7);
    // The number 2500 without a dollar sign is a share count, so the adjustment leaves both fields
    // alone.
    IOrder("BUY", 2500).adjustForCashQuantity(shares);
    EXPECT_EQ(shares.totalQuantity, Decimal(7));
    EXPECT_TRUE(shares.cashQty.isNaN());

    // No thousands separators, no missing amounts, no NaN that would read as "no cash".
    for (const char* bad : {"$", "$abc", "$2,500", "$nan"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(IOrder("BUY", bad).order("MKT"), util::DecimalError);
    }
}

TEST(OrdersIOrder, QuantityKindsReachTheOrder) {
    // The double must arrive as exactly 0.1, not as the long binary fraction behind it. Text
    // without a dollar sign is read as a share count, so "25" gives 25 and "lots" cannot be
    // parsed.
    EXPECT_EQ(IOrder("BUY", 0.1).order("MKT")->totalQuantity, Decimal("0.1"));
    EXPECT_EQ(IOrder("BUY", Decimal("3.50")).order("MKT")->totalQuantity, Decimal("3.5"));
    EXPECT_EQ(IOrder("BUY", "25").order("MKT")->totalQuantity, Decimal(25));
    EXPECT_THROW(IOrder("BUY", "lots").order("MKT"), util::DecimalError);
}

TEST(OrdersIOrder, EveryCallBuildsANewOrderFromTheCurrentFields) {
    IOrder req("BUY", 10, {.lmt = Decimal("1.25")});
    broker::Order a = req.order("LMT").value();
    broker::Order b = req.order("LMT").value();
    EXPECT_EQ(a.lmtPrice, b.lmtPrice);
    EXPECT_EQ(a.totalQuantity, b.totalQuantity);
    EXPECT_EQ(a.tif, b.tif);
    // Changing one result must not touch the other, so the two orders may not share their fields.
    a.lmtPrice = Decimal(2);
    EXPECT_EQ(b.lmtPrice, Decimal("1.25"));

    // The builder reads the request at the time of the call, so a new limit shows in the next
    // order. The aux price was never given and reads as zero.
    req.lmt = Decimal("1.30");
    EXPECT_EQ(req.order("LMT")->lmtPrice, Decimal("1.30"));
    EXPECT_EQ(req.lmtPrice(), Decimal("1.30"));
    EXPECT_EQ(req.auxPrice(), Decimal(0));
}

}  // namespace
}  // namespace kx::app
