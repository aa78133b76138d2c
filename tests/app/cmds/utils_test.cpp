/*
 * Checks how far a limit price is moved past the target so that an order is likely to fill, and
 * which order types the order type question offers. The buffer depends on the contract's security
 * type, the side and the price, so one table crosses these.
 */
#include <gtest/gtest.h>

#include "app/cmds/utils.hpp"

namespace {

using namespace kx::app;
using kx::broker::Contract;

TEST(CommandUtils, LimitBufferBeyondTheTarget) {
    Contract stock, option, fop, future;
    stock.secType = "STK";
    option.secType = "OPT";
    fop.secType = "FOP";
    future.secType = "FUT";
    struct Case {
        const char* what;
        const Contract& contract;
        bool buying;
        double price;
        double want;
    } cases[] = {
        {"stock bought at 100", stock, true, 100, 100.25},
        {"stock sold at 100", stock, false, 100, 99.750623441},
        {"future bought: equity bounds", future, true, 10, 10.025},
        {"cheap option bought: boosted", option, true, 1.50, 2.299425},
        {"option bought at 2: no boost", option, true, 2.00, 2.30},
        {"option sold at 2.30: exactly 2, no boost", option, false, 2.30, 2.0},
        {"option sold at 2: boosted down", option, false, 2.00, 1.304673},
        {"futures option bought cheap", fop, true, 1.00, 1.53295},
        {"zero passes through", option, true, 0, 0},
    };
    // Equities and futures move by a factor of 1.0025, options by 1.15: multiplied when buying,
    // divided when selling. If the option result is under 2 the factor grows to 1.53295, so a sale
    // at 2.00 (1.74 at first) ends at 1.304673.
    for (const auto& c : cases)
        EXPECT_NEAR(cmds::automaticLimitBuffer(c.contract, c.buying, c.price), c.want, 1e-6)
            << c.what;
}

TEST(CommandUtils, OrderTypeQuestion) {
    const auto& q = cmds::ORDER_TYPE_Q;
    EXPECT_EQ(q.name, "Order Type");
    EXPECT_EQ(q.msg, "Order Type");
    ASSERT_TRUE(q.choices);
    ASSERT_EQ(q.choices->size(), 17u);
    auto choice = [&](size_t i) { return std::get<Choice>((*q.choices)[i]); };
    EXPECT_EQ(choice(0), (Choice{"Limit", "LMT"}));
    EXPECT_EQ(choice(9), (Choice{"Adaptive Fast Market", "MKT + ADAPTIVE + FAST"}));
    EXPECT_EQ(choice(16), (Choice{"Peg to Midpoint (IBKR Dark Pool Routing)", "PEG MID"}));
}

}  // namespace
