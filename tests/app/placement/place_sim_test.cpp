// Order placement against kx-gateway-sim: market orders filled, bracket groups
// held until their last exit arrives, refusals that send nothing.

#include "tests/app/placement/record_sim.hpp"

#include "app/helpers/poq.hpp"
#include "app/instruments/instrumentdb.hpp"
#include "app/orders/tradeorder.hpp"
#include "app/placement/options.hpp"
#include "app/record/connection.hpp"
#include "app/record/sources.hpp"
#include "tests/app/core/logcapture.hpp"

namespace kx::app {
namespace {

using testing::RecordOnSim;
using util::Decimal;

// The order size is given in units, not money. Without an exchange none is requested, and the AAPL
// order below then reports SMART.
PriceOrQuantity units(long long n, std::optional<std::string> exchange = std::nullopt) {
    return PriceOrQuantity(n, true, false, true, std::move(exchange));
}

// The result is a reference into the argument, so callers keep the placement result in a named
// variable for as long as they use the record. It throws because a gtest ASSERT cannot be used in
// a function that returns a value.
const FullOrderPlacementRecord& placed(const AppRecord::PlacementResult& r) {
    if (!std::holds_alternative<FullOrderPlacementRecord>(r))
        throw std::runtime_error("nothing was placed");
    return std::get<FullOrderPlacementRecord>(r);
}

// This simulator runs without --manual-fills, so the market order fills without a command from the
// test.
TEST(PlaceOrder, MarketOrderFills) {
    RecordOnSim s;
    broker::Contract aapl = s.qualified(broker::Stock("AAPL"));
    // Capturing starts after the contract is qualified, so the counts cover the placement alone.
    test::LogCapture logs;
    auto r = s.run(
        s.record->placeOrderForContract("aapl x", true, aapl, units(10), std::nullopt, "MKT"));
    const auto& rec = placed(r);
    EXPECT_FALSE(rec.profit);
    EXPECT_FALSE(rec.loss);
    EXPECT_EQ(rec.limit.order.orderType, "MKT");
    EXPECT_EQ(rec.limit.order.account, "DU1234567");
    EXPECT_EQ(rec.limit.order.totalQuantity.toString(), "10");
    // No exits follow this order, so it has to transmit itself.
    EXPECT_TRUE(rec.limit.order.transmit);
    // The fill arrives after placeOrderForContract has returned. The test has to keep the
    // connection running until the status changes.
    EXPECT_TRUE(s.until([&] { return rec.limit.trade->orderStatus.status == "Filled"; }));
    // The market order went out without reading a quote and shows no price.
    EXPECT_EQ(logs.count("[MKT :: BUY] 10.00 @ $0.00 x 1 ($0.00) ALL_HOURS=True TIF=GTC"), 1u);
    EXPECT_EQ(logs.count("[AAPL :: AAPL] Using exchange: SMART"), 1u);
    EXPECT_EQ(logs.count("[AAPL] Request to order qty 10.00 at current prices"), 1u);
}

TEST(PlaceOrder, BracketIsHeldUntilItsLossExitArrives) {
    // Manual fills keep the market entry open, which leaves time to see the exits waiting before
    // the entry fills.
    RecordOnSim s({"--manual-fills"});
    broker::Contract aapl = s.qualified(broker::Stock("AAPL"));
    Bracket b({.profitLimit = Decimal("500.00"), .lossLimit = Decimal("50.00")});
    auto r = s.run(s.record->placeOrderForContract("AAPL", true, aapl, units(5), std::nullopt,
                                                   "MKT", {.bracket = b}));
    const auto& rec = placed(r);
    ASSERT_TRUE(rec.profit && rec.loss);
    const auto& entry = rec.limit.order;
    // The broker holds an order with transmit off until a later order of its group has it on. Only
    // the loss exit, sent last, carries the flag, so the entry cannot start working before both
    // exits are there. Turning it on earlier would leave a position without its protection for a
    // moment.
    EXPECT_FALSE(entry.transmit);
    EXPECT_FALSE(rec.profit->order.transmit);
    EXPECT_TRUE(rec.loss->order.transmit);
    // The exits refer to the entry by its order id, so that id must be assigned before they are
    // built. The three ids follow each other: entry n, profit n + 1, loss n + 2.
    EXPECT_EQ(rec.profit->order.parentId, entry.orderId);
    EXPECT_EQ(rec.loss->order.parentId, entry.orderId);
    EXPECT_EQ(rec.profit->order.orderId, entry.orderId + 1);
    EXPECT_EQ(rec.loss->order.orderId, entry.orderId + 2);
    EXPECT_EQ(rec.profit->order.action, "SELL");
    EXPECT_EQ(rec.profit->order.lmtPrice, Decimal("500.00"));
    // The loss exit is a stop limit order, so the 50.00 of the bracket is its trigger and sits in
    // auxPrice, while the profit exit holds its 500.00 in lmtPrice.
    EXPECT_EQ(rec.loss->order.orderType, "STP LMT");
    EXPECT_EQ(rec.loss->order.auxPrice, Decimal("50.00"));
    // The group went live together: the entry works, its exits wait for its fill.
    EXPECT_TRUE(s.until([&] { return rec.limit.trade->orderStatus.status == "Submitted"; }));
    // PreSubmitted means the exit is accepted but not yet working, as its parent is still
    // unfilled.
    EXPECT_TRUE(s.until([&] { return rec.loss->trade->orderStatus.status == "PreSubmitted"; }));
    EXPECT_NE(rec.profit->trade->orderStatus.status, "Filled");

    // The entry's fill releases the exits.
    EXPECT_EQ(s.sim.control(fmt::format("fill {} 5", entry.orderId)).rfind("ok", 0), 0u);
    // The command fills all 5 units of the entry, so it ends as Filled and not as a partial fill.
    EXPECT_TRUE(s.until([&] { return rec.limit.trade->orderStatus.status == "Filled"; }));
    EXPECT_TRUE(s.until([&] { return rec.profit->trade->orderStatus.status == "Submitted"; }));
}

// A refusal is reported by a log line and an empty result, not by an exception. The cases stop at
// two stages: the check of the requested exchange, and the building of the order, tried on a stock
// and on a future.
TEST(PlaceOrder, RefusalsSendNothing) {
    RecordOnSim s;
    broker::Contract aapl = s.qualified(broker::Stock("AAPL"));
    broker::Contract byId;
    // The future is identified by its id alone; qualifying fills in the rest of the contract.
    byId.conId = 600000001;
    broker::Contract es = s.qualified(byId);
    struct Case {
        const char* why;
        broker::Contract* contract;
        PriceOrQuantity qty;
        std::string orderType;
        std::string message;
    };
    std::vector<Case> cases = {
        {"an exchange the instrument is not known on", &aapl, units(1, "NOWHERE"), "MKT",
         "Requested exchange not found for instrument! Requested exchange: NOWHERE"},
        {"an order type no builder knows", &aapl, units(1), "MKT + NOPE",
         "ORDER GENERATION FAILED. CANNOT PLACE ORDER!"},
        {"an unknown order type on a future", &es, units(1), "MKT + NOPE",
         "ORDER GENERATION FAILED. CANNOT PLACE ORDER!"},
    };
    for (auto& c : cases) {
        test::LogCapture logs;
        // Counted anew in each round, so each case is measured against the trades that existed
        // just before it.
        size_t before = s.record->ib.trades().size();
        auto r = s.run(s.record->placeOrderForContract("x", true, *c.contract, c.qty, std::nullopt,
                                                       c.orderType));
        EXPECT_TRUE(std::holds_alternative<std::monostate>(r)) << c.why;
        EXPECT_EQ(logs.count(c.message), 1u) << c.why;
        // An order sent by mistake could show up after the call returns. Without this pause the
        // count might be compared too early and pass.
        s.drain(std::chrono::milliseconds(100));
        EXPECT_EQ(s.record->ib.trades().size(), before) << c.why;
    }
}

// The simulator's instrument with contract id `id`, qualified.
broker::Contract qualifiedById(RecordOnSim& s, int64_t id) {
    // The id is enough, because qualified() gets the other fields from the simulator.
    broker::Contract c;
    c.conId = id;
    return s.qualified(c);
}

// The request line shows the amount and the given limit with the contract's
// decimals, grouped by thousands.
TEST(PlaceOrder, RequestLineShowsTheAmountAndTheLimit) {
    RecordOnSim s;
    // The tests that pass a limit price give the record an instrument database first. The market
    // order tests above do without one.
    s.record->idb = std::make_unique<IInstrumentDatabase>(s.record->instrumentState);
    auto byId = [&](int64_t id) { return qualifiedById(s, id); };
    const broker::Contract aapl = s.qualified(broker::Stock("AAPL"));
    struct Case {
        const char* what;
        broker::Contract contract;
        PriceOrQuantity qty;
        Decimal limit;
        std::string line;
    };
    // The price decimals follow the instrument: 1234.5 for a stock is padded to 1,234.50, while
    // the currency pair keeps all five of 1.08125. The amount is shown with two decimals, and with
    // a dollar sign only when it is money.
    const Case cases[] = {
        {"a stock", aapl, units(10), Decimal("1234.5"),
         "] Request to order at dynamic qty 10.00 @ price 1,234.50"},
        {"a money amount", aapl, PriceOrQuantity(Decimal(1500), false, true), Decimal("150"),
         "] Request to order at dynamic qty $1,500.00 @ price 150.00"},
        {"a future", byId(600000001), units(2), Decimal("5010.25"),
         "] Request to order at dynamic qty 2.00 @ price 5,010.25"},
        {"an option", byId(500000001), units(4), Decimal("1.05"),
         "] Request to order at dynamic qty 4.00 @ price 1.05"},
        {"a currency pair", s.qualified(broker::Forex("EURUSD")), units(20000), Decimal("1.08125"),
         "] Request to order at dynamic qty 20,000.00 @ price 1.08125"},
    };
    for (const auto& c : cases) {
        broker::Contract contract = c.contract;
        test::LogCapture logs;
        auto r = s.run(s.record->placeOrderForContract("x", true, contract, c.qty, c.limit, "LMT"));
        EXPECT_TRUE(std::holds_alternative<FullOrderPlacementRecord>(r)) << c.what;
        // The expected text starts at the closing bracket, so the contract label in front of it is
        // not compared.
        EXPECT_EQ(logs.count(c.line), 1u) << c.what;
    }
}

// The entry line shows the units, the limit with the contract's decimals, the
// multiplier and the amount, each grouped by thousands.
TEST(PlaceOrder, EntryLineShowsUnitsLimitMultiplierAndAmount) {
    RecordOnSim s;
    s.record->idb = std::make_unique<IInstrumentDatabase>(s.record->instrumentState);
    auto byId = [&](int64_t id) { return qualifiedById(s, id); };
    struct Case {
        const char* what;
        broker::Contract contract;
        long long units;
        Decimal limit;
        std::string line;
    };
    // The amount is units x limit x multiplier: 2 x 5010.25 x 50 is 501,025.00 for the future, and
    // 4 x 1.05 x 100 is 420.00 for the option. ALL_HOURS is true for the stock and the currency
    // pair and false for the other two.
    const Case cases[] = {
        {"a stock", s.qualified(broker::Stock("AAPL")), 1200, Decimal("1234.5"),
         "[LMT :: BUY] 1,200.00 @ $1,234.50 x 1 ($1,481,400.00) ALL_HOURS=True TIF=GTC"},
        {"a future", byId(600000001), 2, Decimal("5010.25"),
         "[LMT :: BUY] 2.00 @ $5,010.25 x 50 ($501,025.00) ALL_HOURS=False TIF=GTC"},
        {"an option", byId(500000001), 4, Decimal("1.05"),
         "[LMT :: BUY] 4.00 @ $1.05 x 100 ($420.00) ALL_HOURS=False TIF=GTC"},
        {"a currency pair", s.qualified(broker::Forex("EURUSD")), 20000, Decimal("1.08125"),
         "[LMT :: BUY] 20,000.00 @ $1.08125 x 1 ($21,625.00) ALL_HOURS=True TIF=GTC"},
    };
    for (const auto& c : cases) {
        broker::Contract contract = c.contract;
        test::LogCapture logs;
        auto r = s.run(
            s.record->placeOrderForContract("x", true, contract, units(c.units), c.limit, "LMT"));
        EXPECT_TRUE(std::holds_alternative<FullOrderPlacementRecord>(r)) << c.what;
        EXPECT_EQ(logs.count(c.line), 1u) << c.what;
    }
}

// The lines written on the way to an order's frame wait until the frame is
// handed to the connection (its trade is recorded by then), and keep their order.
TEST(PlaceOrder, LinesBeforeTheFrameComeAfterItInTheirOrder) {
    RecordOnSim s({"--manual-fills"});
    s.record->idb = std::make_unique<IInstrumentDatabase>(s.record->instrumentState);
    auto byId = [&](int64_t id) { return qualifiedById(s, id); };
    struct Case {
        const char* what;
        broker::Contract contract;
        std::optional<Decimal> limit;
        const char* orderType;
        const char* request;
    };
    // The stock goes without a limit, which selects the "at current prices" wording; the other two
    // give a limit and get the "dynamic qty" one.
    const Case cases[] = {
        {"a stock", s.qualified(broker::Stock("AAPL")), std::nullopt, "MKT",
         "] Request to order qty 3.00 at current prices"},
        {"a future", byId(600000001), Decimal("5010.25"), "LMT",
         "] Request to order at dynamic qty 3.00 @ price 5,010.25"},
        {"an option", byId(500000001), Decimal("1.05"), "LMT",
         "] Request to order at dynamic qty 3.00 @ price 1.05"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        broker::Contract contract = c.contract;
        // A first order subscribes the quote and reads the price rules, which log
        // lines of their own: the second is the warm one.
        s.run(s.record->placeOrderForContract("x", true, contract, units(3), c.limit, c.orderType));
        // Taken after the warming order, so the second order brings the count to exactly before +
        // 1.
        const size_t before = s.record->ib.trades().size();
        // The sink stores each line together with the number of trades known when it was written.
        // It needs the connection pointer before the first line reaches it.
        auto seen = std::make_shared<test::LinesWithTrades>();
        seen->ib = &s.record->ib;
        auto saved = spdlog::default_logger();
        spdlog::set_default_logger(std::make_shared<spdlog::logger>("seen", seen));
        auto r = s.run(
            s.record->placeOrderForContract("x", true, contract, units(3), c.limit, c.orderType));
        // The saved logger goes back before the first ASSERT, because a failed ASSERT leaves the
        // test at once and would keep this sink installed for later tests.
        spdlog::set_default_logger(saved);
        ASSERT_TRUE(std::holds_alternative<FullOrderPlacementRecord>(r));
        // The order in which the parts must appear. The first two lines arise before the order is
        // built, so they would be the first to come too early if they were not held back.
        const std::string expected[] = {"] Using exchange: ",
                                        c.request,
                                        std::string("[") + c.orderType + " :: BUY] 3.00 @ $",
                                        "] Ordering ",
                                        "placeOrder: New order ",
                                        "] Placed: "};
        size_t at = 0;
        // The search only moves forward, so the parts must come in this order, though other lines
        // may stand between them. Stepping past each match stops one line from serving two parts.
        for (const std::string& part : expected) {
            while (at < seen->lines.size() && seen->lines[at].first.find(part) == std::string::npos)
                ++at;
            // This must be an ASSERT, since the next check reads the line at this position and
            // would run past the end.
            ASSERT_LT(at, seen->lines.size()) << "no line with \"" << part << "\" in its place";
            // A line written before the frame was handed over would carry the old count, before.
            // With before + 1 on the exchange and request lines too, they are shown to have
            // waited.
            EXPECT_EQ(seen->lines[at].second, before + 1) << part;
            ++at;
        }
    }
}

}  // namespace
}  // namespace kx::app
