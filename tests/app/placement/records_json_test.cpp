// The order's field text of the placement log lines: the same text as its
// JSON mapping dumped, for every kind of value an order carries.

#include <gtest/gtest.h>

#include <limits>

#include "app/placement/records_json.hpp"
#include "broker/unset.hpp"

namespace kx::app::placement {
namespace {

using util::Decimal;

// Returns a new order on each call, so the changes one case makes cannot reach another.
broker::Order market() {
    broker::Order o;
    o.orderId = 41;
    o.action = "BUY";
    o.totalQuantity = Decimal(100);
    o.orderType = "MKT";
    o.tif = "GTC";
    o.outsideRth = true;
    o.account = "DU1234567";
    return o;
}

TEST(OrderFieldsText, MatchesTheDumpedMapping) {
    // The change is a plain function pointer, so the lambdas in the table must not capture
    // anything.
    struct Case {
        const char* name;
        void (*change)(broker::Order&);
    };
    const Case cases[] = {
        {"market order", [](broker::Order&) {}},
        {"limit with decimals",
         [](broker::Order& o) {
             o.orderType = "LMT";
             o.lmtPrice = Decimal("187.35");
             o.totalQuantity = Decimal("0.5");
         }},
        {"whole and huge prices",
         [](broker::Order& o) {
             // A whole number, a very large one and a small fraction are where two number writers
             // most easily part, for example over exponents or trailing zeros.
             o.lmtPrice = Decimal(5000);
             o.auxPrice = Decimal("1e17");
             o.cashQty = Decimal("0.0001");
         }},
        {"unset and infinite numbers",
         [](broker::Order& o) {
             // JSON has no literal for infinity, so both writers must make the same substitution.
             // The zero display size checks that zero is treated alike too.
             o.lmtPrice = Decimal::fromDouble(broker::UNSET_DOUBLE);
             o.trailingPercent = std::numeric_limits<double>::infinity();
             o.displaySize = 0;
         }},
        {"trailing stop child",
         [](broker::Order& o) {
             // Flips the two flags and uses a negative price and a negative order id, so signs and
             // both boolean values are compared.
             o.action = "SELL";
             o.orderType = "TRAIL";
             o.trailStopPrice = Decimal("-12.5");
             o.trailingPercent = 1.25;
             o.lmtPriceOffset = Decimal("0.05");
             o.parentId = 40;
             o.transmit = false;
             o.whatIf = true;
             o.displaySize = 300;
             o.orderId = -7;
         }},
        {"algorithm with parameters",
         [](broker::Order& o) {
             o.algoStrategy = "Adaptive";
             o.algoParams = {{"adaptivePriority", "Urgent"}, {"x", ""}};
             o.smartComboRoutingParams = {{"NonGuaranteed", "1"}};
             o.goodTillDate = "20261231 16:00:00 US/Eastern";
             o.goodAfterTime = "09:30";
         }},
        {"texts that need escapes",
         [](broker::Order& o) {
             // JSON requires escapes for the quote, the backslash and control characters such as
             // tab, 0x01 and the line break. The two-byte letter and 0x7f need none, so the text
             // must leave or escape them just as the dump does.
             o.account = "a\"b\\c\td\x01";
             o.algoParams = {{"t\xc3\xa9", "line\nbreak"}};
             o.goodTillDate = "\x7f";
         }},
    };
    // The expected text comes from the mapping itself and not from literals, so a field added to
    // only one of the two functions shows up as a mismatch.
    for (const auto& c : cases) {
        broker::Order o = market();
        c.change(o);
        EXPECT_EQ(orderFieldsText(o), orderFields(o).dump()) << c.name;
    }
}

TEST(OrderFieldsText, RefusesTextThatIsNotUtf8AsTheDumpDoes) {
    broker::Order o = market();
    // The byte 0xff cannot occur in UTF-8. The dump throws on it by default, so the direct writer
    // has to validate its text and may not copy bytes through.
    o.account = "\xff";
    EXPECT_THROW(orderFields(o).dump(), nlohmann::json::exception);
    EXPECT_THROW(orderFieldsText(o), nlohmann::json::exception);
}

}  // namespace
}  // namespace kx::app::placement
