// A contract's multiplier has one reading: an empty text is 1, a number is that
// number, anything else an error that names the contract, wherever it is read.

#include <gtest/gtest.h>

#include "app/cmds/portfolio/execframe.hpp"
#include "app/cmds/portfolio/orderrows.hpp"
#include "app/instruments/descriptors.hpp"
#include "app/instruments/sorting.hpp"
#include "app/orders/position.hpp"
#include "tests/app/cmds/portfolio/views_fixture.hpp"

namespace kx::test {
namespace {

using app::contractMultiplier;
using app::MultiplierError;

// Only the multiplier varies between calls. The localSymbol and conId are fixed because the
// expected error message below spells both out.
broker::Contract option(const std::string& multiplier) {
    broker::Contract c;
    c.secType = "OPT";
    c.symbol = "SPY";
    c.localSymbol = "SPY   260116C00500000";
    c.conId = 500000025;
    c.multiplier = multiplier;
    return c;
}

TEST(ContractMultiplier, AnEmptyTextIsOneAndANumberItself) {
    const std::pair<const char*, double> rows[] = {
        {"", 1}, {"100", 100}, {"50", 50}, {"0.1", 0.1}, {"1000", 1000}, {"0", 0},
    };
    for (const auto& [text, value] : rows)
        EXPECT_DOUBLE_EQ(contractMultiplier(option(text)), value) << "'" << text << "'";
}

TEST(ContractMultiplier, AMalformedTextIsAnErrorNamingTheContract) {
    // Covers junk after a number, no number at all, a space at either end, the words inf and nan,
    // a value beyond the range of double, a plus sign and a thousands separator. std::stod would
    // accept several of these, reading "100abc" and " 100" as 100.
    for (const char* text :
         {"100abc", "abc", " 100", "100 ", "inf", "nan", "1e400", "+100", "1,000"}) {
        SCOPED_TRACE(text);
        try {
            // Has to throw before ADD_FAILURE is reached. The try block replaces EXPECT_THROW
            // because the whole message is compared as well as the type.
            contractMultiplier(option(text));
            ADD_FAILURE() << "read as a number";
        } catch (const MultiplierError& e) {
            EXPECT_EQ(std::string(e.what()),
                      fmt::format("The multiplier of SPY   260116C00500000 (conId 500000025) is "
                                  "not a number: '{}'",
                                  text));
        }
    }
}

// Each reader of a contract's multiplier refuses "100abc" instead of reading 100
// or falling back to 1.
using MultiplierReaders = ViewsFixture;

TEST_F(MultiplierReaders, EveryReaderRefusesAMalformedMultiplier) {
    const broker::Contract bad = option("100abc");
    EXPECT_THROW(record.multiplier(bad), MultiplierError) << "sizing and placement";

    app::IPosition held(bad);
    // Stands outside EXPECT_THROW: storing the position must succeed, and the error is due only
    // once averageCost needs the multiplier.
    held.update(bad, 2, 250);
    EXPECT_THROW(held.averageCost(), MultiplierError) << "the position model";

    broker::PortfolioItem item;
    item.contract = bad;
    item.position = 2;
    item.averageCost = 250;
    EXPECT_THROW(app::strFromPositionRow(item), MultiplierError) << "the position label";

    broker::Fill fill;
    fill.contract = bad;
    fill.execution.side = "BOT";
    fill.execution.shares = util::Decimal(2);
    fill.execution.cumQty = util::Decimal(2);
    // One complete fill, with shares equal to cumQty and price equal to avgPrice, which leaves the
    // multiplier as the one malformed value.
    fill.execution.price = fill.execution.avgPrice = 2.5;
    EXPECT_THROW(app::cmds::portfolio::executionTables({fill}, date::locate_zone("US/Eastern")),
                 MultiplierError)
        << "the executions view";

    broker::Trade trade;
    trade.contract = bad;
    trade.order.action = "BUY";
    trade.order.orderType = "LMT";
    trade.order.totalQuantity = util::Decimal(2);
    trade.order.lmtPrice = util::Decimal("2.50");
    trade.orderStatus.remaining = trade.order.totalQuantity;
    trade.log.push_back({{}, "Submitted", "", 0});
    // orderRow is a coroutine, so its error is held in a future until run rethrows it here.
    EXPECT_THROW(run(app::cmds::portfolio::orderRow(record, trade)), MultiplierError)
        << "the orders view";
}

}  // namespace
}  // namespace kx::test
