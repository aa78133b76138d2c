// Broker error, cancel and news events: status lines, readable order errors,
// repeats through the suppressor.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "app/cmds/dispatch.hpp"
#include "app/core/duplicate_messages.hpp"
#include "app/orders/position.hpp"
#include "app/orders/position_complete.hpp"
#include "app/record/record.hpp"
#include "tests/app/core/logcapture.hpp"

namespace kx::app {
namespace {

// Each test calls the event handlers of an AppRecord directly, with no broker connection, and
// checks either the log lines they write or what they leave in fillers and iposition. Time for the
// repeat suppressor is the plain number now, which a test moves forward by adding to it. Error,
// cancel and news tests read whole log records or counts, while the order tests build their input
// with tradeOf and look up the result by contract or contract id.
class BrokerNotices : public ::testing::Test {
  protected:
    BrokerNotices() {
        AppRecord::Args args;
        args.accountId = "DU1";
        args.clientId = 0;
        args.executor = io.get_executor();
        args.dispatch = std::make_shared<app::cmds::Dispatch>();
        record = std::make_unique<AppRecord>(std::move(args));
        // The handler built by the record is replaced so that its clock is the fixture's now. The
        // lambda captures this, so it holds only while the fixture object lives, which is as long
        // as record does.
        record->duplicateMessageHandler =
            DuplicateMessageHandler(30.0, std::nullopt, [this] { return now; });
    }
    // Declared before record so that it is destroyed after it: record holds an executor of this
    // context.
    boost::asio::io_context io;
    std::unique_ptr<AppRecord> record;
    double now = 1000.0;
};

TEST_F(BrokerNotices, ErrorsAreSortedAndMadeReadable) {
    test::LogCapture logs;
    broker::Contract c = broker::Stock("AAPL");
    // One errorHandler call and the single log record it must give. Order lines lose their tags
    // and have entities decoded, so "<b>reason:</b> margin &amp; equity" becomes "reason: margin &
    // equity"; the status line for id -1 keeps its markup and is logged at INFO instead of ERROR.
    struct Case {
        int64_t reqId;
        int code;
        const char* text;
        bool contract;
        const char* level;
        // A std::string, unlike the other text fields, because one row builds its line at run time
        // from broker::toString.
        std::string line;
    } cases[] = {
        {17, 201, "Order rejected - <b>reason:</b> margin &amp; equity", false, "ERROR",
         "Order Error [orderId 17] [code 201]: Order rejected - reason: margin & equity"},
        {5, 366, "No historical data query found", false, "ERROR",
         "API Error [code 366]: No historical data query found"},
        {0, 200, "No security definition", true, "ERROR",
         "API Error [code 200]: No security definition for " + broker::toString(c)},
        {-1, 2158, "Sec-def data farm <i>ok</i>", false, "INFO",
         "API Status [code 2158]: Sec-def data farm <i>ok</i>"},  // as received
    };
    for (const auto& k : cases) {
        // Without this the size check below would also count the records of earlier rows.
        logs.clear();
        record->errorHandler(k.reqId, k.code, k.text, k.contract ? std::optional(c) : std::nullopt);
        // This must stop the test on failure, since the next lines index the first record.
        ASSERT_EQ(logs.records().size(), 1u) << k.line;
        EXPECT_EQ(logs.records()[0].level, k.level);
        EXPECT_EQ(logs.records()[0].text, k.line);
    }
}

TEST_F(BrokerNotices, RepeatsAreCountedAndStatusLinesNeverSuppressed) {
    test::LogCapture logs;
    // The calls come at 1000, 1001 and so on to 1009, all within the 30.0 given to the suppressor.
    // The order error is then written once, while the status line passes every time.
    for (int i = 0; i < 10; ++i) {
        record->errorHandler(3, 399, "Order held", std::nullopt);
        record->errorHandler(-1, 2104, "Market data farm connection is OK", std::nullopt);
        now += 1;
    }
    EXPECT_EQ(logs.count("Order Error [orderId 3] [code 399]: Order held"), 1u);
    EXPECT_EQ(logs.count("API Status [code 2104]"), 10u);
    // The loop left the clock at 1010, so the next call comes at 1040: 40 after the line that was
    // written and 31 after the last repeat, past 30.0 by either measure.
    now += 30;
    record->errorHandler(3, 399, "Order held", std::nullopt);
    // The text stops after "(repeated " so that the test does not depend on how the count is
    // worded.
    EXPECT_EQ(logs.count("Order Error [orderId 3] [code 399]: Order held (repeated "), 1u);
}

TEST_F(BrokerNotices, CancelsAndNewsAreLogged) {
    test::LogCapture logs;
    broker::Trade t;
    t.contract = broker::Stock("AAPL");
    t.order.orderId = 9;
    t.orderStatus.status = "PendingCancel";
    record->cancelHandler(t);
    // Two paragraphs with an empty line and indentation between them must come out as two lines
    // joined by one newline, with the tags gone and the spaces trimmed.
    record->newsBHandler({.msgId = 1,
                          .msgType = 1,
                          .message = "<p>Trading halted</p>\n\n  <p>Resumes at 10:00</p>",
                          .origExchange = "NYSE"});
    record->newsTHandler({.timeStamp = 1700000000000,
                          .providerCode = "BZ",
                          .articleId = "BZ$1",
                          .headline = "Halt",
                          .extraData = "A:800015"});
    ASSERT_EQ(logs.records().size(), 3u);
    // rfind with start position 0 can match only at the beginning, so this is a prefix test. The
    // rest of the trade's text is left open except for the order id.
    EXPECT_EQ(logs.records()[0].text.rfind("Order canceled: Trade(contract=", 0), 0u);
    EXPECT_NE(logs.records()[0].text.find("orderId=9"), std::string::npos);
    EXPECT_EQ(logs.records()[1].text, "News Bulletin: Trading halted\nResumes at 10:00");
    EXPECT_EQ(logs.records()[2].text,
              "News Tick: NewsTick(timeStamp=1700000000000, providerCode='BZ', "
              "articleId='BZ$1', headline='Halt', extraData='A:800015')");
    for (const auto& r : logs.records()) EXPECT_EQ(r.level, "WARNING");
}

}  // namespace
}  // namespace kx::app

namespace kx::app {
namespace {

// Builds an AAPL trade in a given state, with one log entry for each status in history, oldest
// first. Every trade has the same contract id, 265598, so trades from separate calls count as the
// same instrument in the tests below.
broker::Trade tradeOf(int64_t orderId, const char* status, double remaining,
                      std::vector<const char*> history) {
    broker::Trade t;
    t.contract = broker::Stock("AAPL");
    t.contract.conId = 265598;
    t.contract.localSymbol = "AAPL";
    t.order.orderId = orderId;
    // The id is held both by the order and by its status, so both are set to keep the trade
    // consistent.
    t.orderStatus.orderId = orderId;
    t.orderStatus.status = status;
    t.orderStatus.remaining = util::Decimal::fromShortest(remaining);
    for (const char* s : history) {
        broker::TradeLogEntry e;
        e.status = s;
        t.log.push_back(e);
    }
    return t;
}

TEST_F(BrokerNotices, OrderStatusLinesAndCompletionNotices) {
    // logged and completes are separate because they depend on different things: the log line
    // needs a connected record, and the notice needs status "Filled" together with a remaining
    // quantity of 0. The row with 5 remaining shows that the status alone is not enough.
    struct Case {
        const char* what;
        bool connected;
        broker::Trade trade;
        bool logged;
        bool completes;
    } cases[] = {
        {"while connecting: nothing", false, tradeOf(7, "Filled", 0, {"Submitted", "Filled"}),
         false, false},
        {"a partial fill: logged, no notice", true,
         tradeOf(8, "Submitted", 40, {"Submitted", "Submitted"}), true, false},
        {"filled with quantity left: no notice", true, tradeOf(9, "Filled", 5, {"Filled"}), true,
         false},
        {"filled completely: the notice is set", true,
         tradeOf(10, "Filled", 0, {"Submitted", "Filled"}), true, true},
    };
    for (auto& c : cases) {
        kx::test::LogCapture logs;
        // All rows share one contract, so a notice left by one row would be found again by the
        // next.
        record->fillers.clear();
        record->connected = c.connected;
        record->updateOrder(c.trade);
        EXPECT_EQ(logs.count(fmt::format("[{} :: {} :: AAPL] Order update: ",
                                         c.trade.order.orderId, c.trade.orderStatus.status)) > 0,
                  c.logged)
            << c.what;
        // Looked up with find because indexing fillers would create the entry that is being tested
        // for.
        auto it = record->fillers.find(c.trade.contract);
        const bool set = it != record->fillers.end() && it->second.event.isSet();
        EXPECT_EQ(set, c.completes) << c.what;
        if (c.completes) {
            EXPECT_EQ(it->second.trade->order.orderId, c.trade.order.orderId);
        }
    }
}

TEST_F(BrokerNotices, ExecutionsGivePositionRecordsOncePerInstrumentAndLeg) {
    broker::Fill fill;
    auto first = tradeOf(11, "Filled", 0, {"Filled"});
    record->orderExecuteHandler(first, fill);
    ASSERT_TRUE(record->iposition.count(265598));
    // A copy of the pointer, so the later comparisons test for the same record and not merely for
    // equal contents.
    auto kept = record->iposition.at(265598);
    record->orderExecuteHandler(tradeOf(12, "Filled", 0, {"Filled"}), fill);
    EXPECT_EQ(record->iposition.at(265598), kept) << "the first execution decides the record";

    broker::Trade spread = first;
    // A blank contract drops the stock's id that came with the copy, so the spread can reach the
    // book's entries only through its legs.
    spread.contract = broker::Contract();
    spread.contract.secType = "BAG";
    spread.contract.symbol = "AAPL";
    broker::ComboLeg stock, option;
    stock.conId = 265598;
    option.conId = 500000001;
    // One leg already has a record and the other does not, so a single execution covers both
    // outcomes: 265598 keeps its stock record and 500000001 gets the one for the "BAG" contract.
    spread.contract.comboLegs = {stock, option};
    record->orderExecuteHandler(spread, fill);
    EXPECT_EQ(record->iposition.at(265598), kept) << "an existing leg entry stays";
    ASSERT_TRUE(record->iposition.count(500000001));
    EXPECT_EQ(record->iposition.at(500000001)->contract.secType, "BAG")
        << "a new leg shares the spread's record";
}

}  // namespace
}  // namespace kx::app
