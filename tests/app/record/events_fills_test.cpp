// Executions and commission reports: announcements, log lines and the position
// book entry of every fill, each execution recorded exactly once.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "app/cmds/dispatch.hpp"
#include "app/feeds/tonvik.hpp"
#include "app/orders/fillreport.hpp"
#include "app/record/events_text.hpp"
#include "app/record/record.hpp"
#include "tests/app/core/logcapture.hpp"
#include "tests/scratch_dir.hpp"
#include "trading/ordermgr.hpp"

namespace kx::app {
namespace {

using util::Decimal;

// The contract id is set by hand because the position book is looked up by it. Tests also use this
// helper for option legs, where only the id and the symbol text matter.
broker::Contract stock(int64_t conId, const std::string& sym) {
    broker::Contract c = broker::Stock(sym, "SMART", "USD");
    c.conId = conId;
    c.localSymbol = sym;
    return c;
}

// The total is the size of the whole order, which the texts show as the last figure in "100 of
// 100". It is independent of what a single fill carries.
broker::Trade tradeOf(const broker::Contract& c, int64_t orderId, const char* status, int total) {
    broker::Trade t;
    t.contract = c;
    t.order.orderId = orderId;
    t.order.totalQuantity = Decimal(total);
    t.orderStatus.orderId = orderId;
    t.orderStatus.status = status;
    return t;
}

// Quantities are passed as text so that Decimal holds them exactly. For the second part of an
// order, "70" and "100" mean 70 shares now and 100 so far. The execution id goes into both the
// execution and its commission report, which ties the two together. Client id 3 matches the
// fixture's record and forms the order key together with the order id. The time is fixed, so
// building the same fill twice gives equal data.
broker::Fill fillOf(const broker::Contract& c, const std::string& execId, const char* side,
                    const char* shares, const char* cum, double price, double commission,
                    double pnl = 0, int64_t orderId = 1) {
    broker::Fill f;
    f.contract = c;
    f.execution.execId = execId;
    f.execution.side = side;
    f.execution.shares = Decimal(shares);
    f.execution.cumQty = Decimal(cum);
    f.execution.price = price;
    f.execution.orderId = orderId;
    f.execution.clientId = 3;
    f.execution.time = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
    f.commissionReport.execId = execId;
    f.commissionReport.commission = commission;
    f.commissionReport.realizedPNL = pnl;
    return f;
}

// A record with a position book of its own in a scratch working directory.
class Fills : public ::testing::Test {
  protected:
    void SetUp() override { makeRecord(); }
    // A record (a run of the service) over the book in the working directory.
    void makeRecord() {
        AppRecord::Args args;
        args.accountId = "DU1";
        args.clientId = 3;
        args.executor = io.get_executor();
        args.dispatch = std::make_shared<app::cmds::Dispatch>();
        record = std::make_unique<AppRecord>(std::move(args));
        record->speak->url.reset();
        // The name has to stay the same between calls: a test that makes a second record relies on
        // finding the positions and executions of the first one.
        record->ordermgr = std::make_unique<trading::OrderMgr>("Events Test");
    }
    // Members are destroyed in reverse order, so the scratch directory would otherwise go before
    // the record that keeps its book there. Dropping the record here ends it while the directory
    // and the io_context still exist.
    void TearDown() override { record.reset(); }
    // The execution, then its commission report, as the broker delivers a live fill.
    void live(const broker::Trade& t, const broker::Fill& f) {
        // The order of these two calls matters. The execution marks the fill as live; a commission
        // report that arrives without it during a history load is only logged.
        record->orderExecuteHandler(t, f);
        record->commissionHandler(t, f, f.commissionReport);
    }
    // Gives null when the book has no entry for the contract id, which is also the state after a
    // position is closed. The pointer owns nothing, so the tests look the position up again after
    // each event.
    const trading::Position* position(int64_t key) const {
        auto p = record->ordermgr->positions().get(key);
        return p.get();
    }

    boost::asio::io_context io;
    std::unique_ptr<AppRecord> record;
    test::ScratchWorkingDir scratch_{"kx-events-fills"};
};

TEST(FillAnnouncement, OpenedAndClosedForms) {
    const broker::Contract aapl = stock(1, "AAPL");
    // The realized profit picks the form: zero reads as an opening fill and shows the commission,
    // while a non-zero value reads as a closing one and shows the profit or loss. A loss keeps its
    // minus sign after the dollar sign.
    struct Case {
        const char* what;
        const char* shares;
        const char* cum;
        double pnl;
        const char* side;
        std::string text;
    } cases[] = {
        {"an opening fill", "100", "100", 0, "BOT",
         "OPENED: Filled FOR AAPL (bought 100 (for 100 of 100)) (commission $1.00)"},
        {"a profit of 1234", "100", "100", 1234, "SLD",
         "CLOSED: Filled FOR AAPL (sold 100 (for 100 of 100)) (profit $1,234.0)"},
        {"a loss of 12.3", "100", "100", -12.3, "SLD",
         "CLOSED: Filled FOR AAPL (sold 100 (for 100 of 100)) (loss $-12.3)"},
        {"fractions are dropped", "2.5", "2.5", 0, "BOT",
         "OPENED: Filled FOR AAPL (bought 2 (for 2 of 100)) (commission $1.00)"},
    };
    for (const auto& c : cases) {
        // The order size stays at 100 in every case, so the fractional fill of 2.5 reads "2 (for 2
        // of 100)".
        auto t = tradeOf(aapl, 1, "Filled", 100);
        auto f = fillOf(aapl, "e", c.side, c.shares, c.cum, 190, 1.0, c.pnl);
        EXPECT_EQ(fillAnnouncement(t, f), c.text) << c.what;
    }
    // Thousands are grouped and at most two decimals are kept, without padding: -0.5 does not
    // become -0.50.
    EXPECT_EQ(groupedShortest(1234567.891), "1,234,567.89");
    EXPECT_EQ(groupedShortest(-0.5), "-0.5");
}

TEST_F(Fills, PartialFillsOfOneOrderAreAllRecordedOnce) {
    const broker::Contract aapl = stock(265598, "AAPL");
    auto t = tradeOf(aapl, 11, "Submitted", 100);
    test::LogCapture logs;
    live(t, fillOf(aapl, "0001.01", "BOT", "30", "30", 190.0, 0.3, 0, 11));
    t.orderStatus.status = "Filled";
    live(t, fillOf(aapl, "0001.02", "BOT", "70", "100", 191.0, 0.7, 0, 11));
    ASSERT_NE(position(265598), nullptr);
    EXPECT_EQ(position(265598)->qty(), Decimal(100));
    // Both fills share client 3 and order 11, so the book merges them into one trade. Its price is
    // weighted by quantity, (30 * 190 + 70 * 191) / 100 = 190.7, and the commissions add up to
    // 1.0.
    const auto& merged =
        position(265598)->trades.at(trading::OrderId(std::pair<int64_t, int64_t>{3, 11}));
    EXPECT_EQ(merged.price, Decimal("190.7"));
    EXPECT_EQ(merged.commission, Decimal("1.0"));
    EXPECT_EQ(logs.count("Trade executed for AAPL"), 2u);
    // The log line describes this fill alone, with 0.70 / 70 = 0.01 per share, next to the running
    // total of the order.
    EXPECT_EQ(logs.count("[11 :: Filled :: AAPL] Order 11 commission: BOT 70 AAPL at $191.00 "
                         "(total 100 of 100) (commission $0.70 ($0.01 each))"),
              1u);

    // The same commission reports again (a replay after a reconnect, live or loading).
    for (bool loading : {false, true}) {
        record->loadingCommissions = loading;
        // The report argument is empty, so the duplicate has to be recognised from the fill
        // itself.
        record->commissionHandler(t, fillOf(aapl, "0001.02", "BOT", "70", "100", 191.0, 0.7, 0, 11),
                                  {});
    }
    record->loadingCommissions = false;
    EXPECT_EQ(position(265598)->qty(), Decimal(100));
    // One line per pass: the duplicate check also wins while history is loading, ahead of the bulk
    // loading message.
    EXPECT_EQ(logs.count("Ignoring commission of an execution already recorded (0001.02)"), 2u);
}

TEST_F(Fills, HistoryDuringTheLoadIsOnlyLoggedButLiveFillsAreRecorded) {
    const broker::Contract aapl = stock(265598, "AAPL");
    auto t = tradeOf(aapl, 12, "Filled", 10);
    test::LogCapture logs;
    record->loadingCommissions = true;
    auto old = fillOf(aapl, "0002.01", "BOT", "10", "10", 100.0, 1.0, 0, 12);
    // Only the commission handler is called, as for a replayed execution. No execution event came
    // first, which is what separates this fill from the live one below.
    record->commissionHandler(t, old, old.commissionReport);
    EXPECT_EQ(position(265598), nullptr);
    EXPECT_EQ(logs.count("Ignoring commission because bulk loading history: [ 3 :: BOT   10.00 of "
                         "  10.00 :: AAPL]"),
              1u);
    // A fill delivered live while the history loads is a new fill.
    live(t, fillOf(aapl, "0002.02", "BOT", "10", "10", 100.0, 1.0, 0, 13));
    ASSERT_NE(position(265598), nullptr);
    // 10 and not 20: the historical fill stays out of the book even after a live fill opens the
    // position.
    EXPECT_EQ(position(265598)->qty(), Decimal(10));
}

TEST_F(Fills, ClosedPositionsAreNotReopenedByAReplay) {
    const broker::Contract aapl = stock(265598, "AAPL");
    // Kept in a variable so that the very same execution can be replayed after the position is
    // gone.
    auto buy = fillOf(aapl, "0003.01", "BOT", "5", "5", 100.0, 1.0, 0, 21);
    live(tradeOf(aapl, 21, "Filled", 5), buy);
    live(tradeOf(aapl, 22, "Filled", 5), fillOf(aapl, "0003.02", "SLD", "5", "5", 101, 1, 3, 22));
    EXPECT_EQ(position(265598), nullptr);  // flat: out of the book
    // With the position out of the book, nothing there shows that this buy was already handled. It
    // must be recognised by its execution id, or the replay would open a new position of 5.
    record->commissionHandler(tradeOf(aapl, 21, "Filled", 5), buy, buy.commissionReport);
    EXPECT_EQ(position(265598), nullptr);
}

TEST_F(Fills, AFillWhoseExecutionTheBookHoldsIsRefusedAsAnErrorNamingIt) {
    const broker::Contract aapl = stock(265598, "AAPL");
    const auto fill = fillOf(aapl, "0005.01", "BOT", "5", "5", 100.0, 1.0, 0, 41);
    live(tradeOf(aapl, 41, "Filled", 5), fill);
    // The next run over the same book is told of the execution again, as new.
    record.reset();
    // The new record has no memory of the earlier run, so the refusal can only come from what the
    // book itself has stored. The old record is released first, so two managers never have the
    // book open together.
    makeRecord();
    test::LogCapture logs;
    live(tradeOf(aapl, 41, "Filled", 5), fill);
    // A quantity of 10 would mean the repeated execution had been added a second time.
    EXPECT_EQ(position(265598)->qty(), Decimal(5));
    size_t refused = 0;
    for (const auto& line : logs.records())
        if (line.text.starts_with("Fill refused by the position book")) {
            ++refused;
            EXPECT_EQ(line.level, "ERROR") << line.text;
            EXPECT_NE(line.text.find("0005.01"), std::string::npos) << line.text;
        }
    // Exactly one error, so the refusal is neither silent nor repeated.
    EXPECT_EQ(refused, 1u);
}

TEST_F(Fills, SpreadLegsAreRecordedPerLegUnderTheSharedOrderId) {
    broker::Contract bag = broker::Bag("AAPL", {});
    bag.conId = 28812380;
    bag.localSymbol = "AAPL";
    const broker::Contract call = stock(501, "AAPL  240621C00190000");
    const broker::Contract put = stock(502, "AAPL  240621C00200000");
    auto t = tradeOf(bag, 31, "Filled", 1);
    // The trade carries the spread's contract while each fill carries its own leg. Positions
    // follow the fill's contract, so the legs end up under 501 and 502 and the spread's own id
    // gets no entry.
    live(t, fillOf(call, "0004.01", "BOT", "1", "1", 5.0, 0.65, 0, 31));
    live(t, fillOf(put, "0004.02", "SLD", "1", "1", 3.0, 0.65, 0, 31));
    ASSERT_NE(position(501), nullptr);
    ASSERT_NE(position(502), nullptr);
    EXPECT_EQ(position(501)->qty(), Decimal(1));
    EXPECT_EQ(position(502)->qty(), Decimal(-1));
    EXPECT_EQ(position(28812380), nullptr);
    // Sharing order 31 does not merge the legs; each contract forms its own group.
    EXPECT_EQ(record->ordermgr->position_groups().size(), 2u);
}

TEST_F(Fills, OnlyCommissionCategoryRecordsAndNeedsAFillReport) {
    // Other categories accept a payload of any type without throwing; only "commission" insists on
    // a FillReport.
    EXPECT_NO_THROW(record->updateAgentAccountStatus("summary", 5));
    EXPECT_NO_THROW(record->updateAgentAccountStatus("other", std::string("x")));
    EXPECT_THROW(record->updateAgentAccountStatus("commission", 5), util::Error);
    FillReport negative;
    negative.orderId = 1;
    negative.conId = 7;
    negative.side = "BOT";
    negative.shares = 1;
    negative.price = -1;
    // The position manager rejects the negative price, and its exception reaches the caller
    // instead of being swallowed.
    EXPECT_THROW(record->updateAgentAccountStatus("commission", negative),
                 trading::OrderMgrValueError);
    FillReport made;
    made.orderId = 2;
    made.conId = 7;
    made.side = "SLD";
    made.shares = 4;
    made.price = 2.5;
    record->updateAgentAccountStatus("commission", made);  // hand-made, no execution id
    ASSERT_NE(position(7), nullptr);
    // Selling with no position held opens a short one. A value of -3 would mean the rejected buy
    // of 1 had been recorded after all.
    EXPECT_EQ(position(7)->qty(), Decimal(-4));
}

TEST_F(Fills, AHistoryLoadThatFailsLogsOneErrorAndClearsTheFlag) {
    test::LogCapture logs;
    bool done = false;
    // The fixture gives the record no broker connection, so the load cannot succeed and the
    // failure path runs.
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            co_await record->loadExecutions();
        },
        [&](std::exception_ptr e) {
            done = true;
            // The failure is handled and logged inside loadExecutions, so no exception may reach
            // the completion handler.
            EXPECT_FALSE(e);
        });
    // The time limit keeps a load that never finishes from hanging the test; done then stays false
    // and the next check fails.
    io.run_for(std::chrono::seconds(2));
    ASSERT_TRUE(done);
    // A flag left set would make later commission reports without a live execution count as
    // history, and they would not be recorded.
    EXPECT_FALSE(record->loadingCommissions);
    EXPECT_EQ(logs.count("Fetching full execution history..."), 1u);
    EXPECT_EQ(logs.count("Executions failed to load before the timeout period."), 1u);
    // The duration is logged even though the load failed.
    EXPECT_EQ(logs.count("[Fetched execution history] Duration: "), 1u);
}

}  // namespace
}  // namespace kx::app
