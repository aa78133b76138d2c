// One include gives a command the shared helpers and the instrument notation.
#include "app/helpers.hpp"

#include <gtest/gtest.h>

namespace kx::app {
namespace {

TEST(HelpersUmbrella, OneIncludeServesACommand) {
    broker::Contract aapl = contractForName("AAPL");
    EXPECT_EQ(aapl.symbol, "AAPL");
    EXPECT_EQ(split_commands("buy AAPL 100; orders").size(), 2u);
    EXPECT_EQ(ALGOMAP().at("MID"), "MIDPRICE");
    EXPECT_TRUE(isset(0.0));
    EXPECT_EQ(as_duration(60), "1 min");
    AlgoBinder binder;
    EXPECT_EQ(binder.url, "ws://127.0.0.1:4442/bars");
}

}  // namespace
}  // namespace kx::app
