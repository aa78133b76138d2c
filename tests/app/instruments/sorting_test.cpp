#include "app/instruments/sorting.hpp"

// Contracts below are written with designated initializers, naming only the fields set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <algorithm>

#include <gtest/gtest.h>

#include "app/instruments/errors.hpp"

namespace kx::app {
namespace {

using broker::Contract;

broker::PortfolioItem position(std::string localSymbol, double qty = 0, double price = 0,
                               double cost = 0, std::string multiplier = "",
                               std::string secType = "STK", int64_t conId = 0) {
    broker::PortfolioItem p;
    p.contract = Contract{
        .conId = conId, .secType = secType, .multiplier = multiplier, .localSymbol = localSymbol};
    p.position = qty;
    p.marketPrice = price;
    p.averageCost = cost;
    return p;
}

TEST(PortSort, OptionsByExpirationThenRootBeforeStocks) {
    EXPECT_EQ(portSort(position("AAPL")), (SortKey{"AAPL"}));
    EXPECT_EQ(portSort(position("AAPL  240119C00190000")), (SortKey{"240119", "AAPL"}));
    EXPECT_EQ(portSort(position("A B 240119C00190000")), (SortKey{"240119", "B"}));
    EXPECT_THROW(portSort(position("  ")), InstrumentIndexError);

    std::vector<std::string> symbols = {
        "MSFT", "SPY   240216P00480000", "AAPL", "AAPL  240119C00190000", "AAPL  240216C00200000",
        "ESH4"};
    std::stable_sort(symbols.begin(), symbols.end(), [](const auto& a, const auto& b) {
        return portSort(position(a)) < portSort(position(b));
    });
    EXPECT_EQ(symbols, (std::vector<std::string>{"AAPL  240119C00190000", "AAPL  240216C00200000",
                                                 "SPY   240216P00480000", "AAPL", "ESH4", "MSFT"}));
}

TEST(PositionRow, LabelPerShare) {
    EXPECT_EQ(strFromPositionRow(position("AAPL", 100, 189.5, 150.25, "", "STK", 265598)),
              "AAPL :: STK 100.00 MKT:189.50 CB:150.25 :: 265598");
    EXPECT_EQ(
        strFromPositionRow(position("AAPL  240119C00190000", -2, 3.45, 345.67, "100", "OPT", 7)),
        "AAPL  240119C00190000 :: OPT -2.00 MKT:3.45 CB:3.46 :: 7");
    EXPECT_EQ(strFromPositionRow(position("AAPL", 1500, 0.125, -1234567.5, "", "STK", 1)),
              "AAPL :: STK 1,500.00 MKT:0.12 CB:-1,234,567.50 :: 1");
    EXPECT_THROW(strFromPositionRow(position("X", 1, 1, 1, "abc")), InstrumentValueError);
}

broker::Trade trade(Contract c, std::vector<std::string> statuses) {
    broker::Trade t;
    t.contract = std::move(c);
    for (auto& s : statuses) t.log.push_back({.status = s});
    return t;
}

TEST(TradeOrderCmp, StatusThenDateThenSymbolThenName) {
    using Key = std::array<std::string, 4>;
    EXPECT_EQ(tradeOrderCmp(
                  trade({.symbol = "AAPL", .localSymbol = "AAPL"}, {"PendingSubmit", "Submitted"})),
              (Key{"Submitted", "", "AAPL", "AAPL"}));
    EXPECT_EQ(tradeOrderCmp(
                  trade({.symbol = "AAPL", .localSymbol = "AAPL  240119C00190000"}, {"Submitted"})),
              (Key{"Submitted", "240119C00190000", "AAPL", "AAPL"}));
    EXPECT_EQ(
        tradeOrderCmp(trade(
            {.symbol = "ES", .lastTradeDateOrContractMonth = "20240315", .localSymbol = "ESH4"},
            {"Submitted"})),
        (Key{"Submitted", "240315", "ES", "ESH4"}));
    EXPECT_EQ(tradeOrderCmp(trade({.symbol = "SPY"}, {"Submitted"})),
              (Key{"Submitted", "-1", "SPY", "SPY"}));
    EXPECT_EQ(tradeOrderCmp(trade({.symbol = "SPY"}, {})), (Key{"", "-1", "SPY", "SPY"}));
}

TEST(BoundsByPercentDifference, EqualPercentDifferenceBothWays) {
    auto [lower, upper] = boundsByPercentDifference(100, 0.0025);
    EXPECT_DOUBLE_EQ(lower, 99.75031210986268);
    EXPECT_DOUBLE_EQ(upper, 100.2503128911139);
    EXPECT_EQ(boundsByPercentDifference(100, 0), (std::pair<double, double>{100, 100}));
    EXPECT_THROW(boundsByPercentDifference(100, 2), InstrumentValueError);
    EXPECT_THROW(boundsByPercentDifference(100, -2), InstrumentValueError);
}

TEST(FindNearest, PositionOfTheNearestLowerOnTies) {
    const struct {
        std::vector<double> list;
        double target;
        int position;
    } cases[] = {
        {{10, 20, 30}, 14, 0},
        {{10, 20, 30}, 15, 0},
        {{10, 20, 30}, 16, 1},
        {{10, 20, 30}, 20, 1},
        {{10, 20, 30}, 5, 0},
        {{10, 20, 30}, 35, 2},
        {{10, 20, 20, 30}, 20, 1},
        {{10}, 99, 0},
        {{10}, -5, 0},
        {{}, 1, -1},
        {{4510.0, 4512.5, 4515.0}, 4512.25, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(find_nearest(c.list, c.target), c.position) << c.target;
}

}  // namespace
}  // namespace kx::app
