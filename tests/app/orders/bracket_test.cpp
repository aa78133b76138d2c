// Bracket: the stop price takes the loss limit when it has none of its own.

#include <gtest/gtest.h>

#include "app/orders/bracket.hpp"

namespace kx::app {
namespace {

using util::Decimal;

// Absent values come back as "none", so one string comparison checks both whether a value is there
// and what it is.
std::string text(const std::optional<Decimal>& d) {
    return d ? d->toString() : "none";
}

TEST(Bracket, LossStopDefaultsToTheLossLimit) {
    struct Case {
        const char* what;
        Bracket::Fields fields;
        const char* lossStop;
    };
    // A zero stop counts as no stop: with a limit of 95, a stop of 0 ends as 95 just as a missing
    // one does, while 96 stays 96.
    const Case cases[] = {
        {"a loss limit alone stops at the limit", {.lossLimit = Decimal(95)}, "95"},
        {"a stop of its own is kept", {.lossLimit = Decimal(95), .lossStop = Decimal(96)}, "96"},
        {"a zero stop takes the limit", {.lossLimit = Decimal(95), .lossStop = Decimal(0)}, "95"},
        {"neither gives no stop", {}, "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(text(Bracket(c.fields).lossStop), c.lossStop);
    }
}

TEST(Bracket, DefaultsAndLaterChanges) {
    // The stop is filled in during construction, so 95 is already stored in lossStop when
    // lossLimit is written below.
    Bracket b({.lossLimit = Decimal(95)});
    EXPECT_EQ(text(b.profitLimit), "none");
    EXPECT_EQ(b.orderProfit, "LMT");
    EXPECT_EQ(b.orderLoss, "STP LMT");
    b.lossLimit = Decimal(90);  // a later change does not move the stop
    EXPECT_EQ(text(b.lossStop), "95");

    Bracket profit({.profitLimit = Decimal("110.5"), .orderProfit = "MIDPRICE"});
    EXPECT_EQ(text(profit.profitLimit), "110.5");
    EXPECT_EQ(profit.orderProfit, "MIDPRICE");
    EXPECT_EQ(text(profit.lossLimit), "none");
    // With no loss limit to take over, the stop stays empty and does not become zero.
    EXPECT_EQ(text(profit.lossStop), "none");
}

}  // namespace
}  // namespace kx::app
