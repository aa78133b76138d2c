// PaperLog: recorded paper trades, the refused ones, and the profit report.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "app/orders/paperlog.hpp"

namespace kx::app {
namespace {

using Trades = std::vector<std::pair<double, double>>;

// Feeds trades through a PaperLog and compares its profit report, written out as one
// slash-separated line, with the expected text. A missing figure becomes "none", which keeps it
// apart from a real 0.0, and the same text form serves both the report table and the reset test.
// The remaining tests check that refused trades leave the log as it was and that the JSON form
// keeps its field order. Each test, and each row of the report table, starts with a log of its
// own.
std::string opt(const std::optional<double>& v) {
    if (!v) return "none";
    return nlohmann::ordered_json(*v).dump();
}

// "size/average/cost/realized/unrealized/total"
std::string reportText(const PaperReport& r) {
    // The JSON writer keeps the point and the shortest exact digits of a double, so 10 prints as
    // 10.0 and 0.123456 stays whole, where std::to_string would pad 10 to six places.
    return nlohmann::ordered_json(r.total_size).dump() + "/" + opt(r.average_price) + "/" +
           opt(r.total_cost) + "/" + opt(r.realized_pl) + "/" + opt(r.unrealized_pl) + "/" +
           nlohmann::ordered_json(r.total_pl).dump();
}

TEST(PaperLog, ProfitReport) {
    struct Case {
        const char* what;
        Trades trades;
        std::optional<double> current;
        const char* report;  // size/average/cost/realized/unrealized/total
    };
    // A buy adds size times price to the cost and a sale subtracts it. In the flip that is 1000 -
    // 1650 = -650 over a size of -5, an average of 130. Closing 10 at 110 realizes 100, and the
    // short 5 gain 50 at 120. The total is -5 * 120 + 650 = 50, not 100 + 50. Without a current
    // price the total is just the realized part.
    const Case cases[] = {
        {"an empty log reports zeros whatever the price", {}, 120.0, "0.0/none/0.0/0.0/none/0.0"},
        {"a closed round trip realizes its profit",
         {{10, 100}, {-10, 110}},
         120.0,
         "0.0/none/-100.0/100.0/none/100.0"},
        {"an open position gains at a higher price",
         {{10, 100}},
         110.0,
         "10.0/100.0/1000.0/none/100.0/100.0"},
        {"no current price: no unrealized value",
         {{10, 100}},
         std::nullopt,
         "10.0/100.0/1000.0/none/none/0.0"},
        {"the cost counts once: bought at 150 and priced at 150 is a total of 0",
         {{100, 150}},
         150.0,
         "100.0/150.0/15000.0/none/none/0.0"},
        {"a zero unrealized value is reported as none",
         {{10, 100}},
         100.0,
         "10.0/100.0/1000.0/none/none/0.0"},
        // The net average holds what the partial close realized; the total
        // is the cash received plus the value held, not both added again.
        {"a partial close", {{10, 100}, {-5, 200}}, 50.0, "5.0/0.0/none/500.0/250.0/250.0"},
        {"a partial close without a current price",
         {{10, 100}, {-5, 200}},
         std::nullopt,
         "5.0/0.0/none/500.0/none/500.0"},
        {"a flip from long to short",
         {{10, 100}, {-15, 110}},
         120.0,
         "-5.0/130.0/-650.0/100.0/50.0/50.0"},
        {"a short covered lower realizes a gain",
         {{-10, 50}, {4, 40}, {6, 45}},
         std::nullopt,
         "0.0/none/-70.0/70.0/none/70.0"},
        {"amounts are rounded to 4 places",
         {{3, 0.123456}},
         0.2,
         "3.0/0.123456/0.3704/none/0.2296/0.2296"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PaperLog log;
        for (const auto& [size, price] : c.trades) log.log(size, price);
        EXPECT_EQ(reportText(log.report(c.current)), c.report);
    }
}

TEST(PaperLog, ResetForgetsEveryTrade) {
    PaperLog log;
    log.log(10, 100.0);
    log.reset();
    EXPECT_TRUE(log.trades().empty());
    EXPECT_EQ(reportText(log.report(50.0)), "0.0/none/0.0/0.0/none/0.0");
}

TEST(PaperLog, RefusesInvalidTradesAndKeepsTheLog) {
    PaperLog log;
    log.log(0, 10.0);  // a size of 0 is recorded
    log.log(-3, 10.0);
    // NaN compares false with every number, so a check for price <= 0 alone would let it through.
    // The table tries it both as a price and as a size.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        double size;
        std::optional<double> price;
    };
    const Case cases[] = {
        {"a zero price", 5, 0.0},
        {"a negative price", 5, -1.0},
        {"no price", 5, std::nullopt},
        {"a price that is not a number", 5, nan},
        {"a size that is not a number", nan, 10.0},
        {"an infinite price", 5, std::numeric_limits<double>::infinity()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            log.log(c.size, c.price);
            ADD_FAILURE() << "accepted";
        } catch (const InvalidTrade& e) {
            EXPECT_STREQ(e.what(), "Invalid trade parameters");
        }
    }
    // Just the two trades logged before the table may remain. ASSERT ends the test on a wrong
    // count, before the indexing below could run past the end.
    ASSERT_EQ(log.trades().size(), 2u);
    EXPECT_EQ(log.trades()[0].size, 0.0);
    EXPECT_EQ(log.trades()[1].size, -3.0);
}

TEST(PaperLog, ReportMappingKeepsItsKeyOrder) {
    PaperLog log;
    log.log(10, 100.0);
    EXPECT_EQ(log.report(110.0).toJson().dump(),
              R"({"total_size":10.0,"average_price":100.0,"total_cost":1000.0,)"
              R"("realized_pl":null,"unrealized_pl":100.0,"total_pl":100.0})");
}

}  // namespace
}  // namespace kx::app
