// Broker error, cancel and news events: status lines, readable order errors,
// repeats through the suppressor.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "app/record/record.hpp"
#include "tests/app/core_logcapture.hpp"

namespace kx::app {
namespace {

// Calls the record's broker handlers directly, so the io_context is there only for its executor
// and is not run.
class BrokerNotices : public ::testing::Test {
  protected:
    BrokerNotices() {
        AppRecord::Args args;
        args.accountId = "DU1";
        args.clientId = 0;
        args.executor = io.get_executor();
        record = std::make_unique<AppRecord>(std::move(args));
        // Replaces the record's suppressor with one that reads `now`, letting a test move time
        // forward without waiting. The interval is 30 s, and the expiry is left at its default.
        record->duplicateMessageHandler =
            DuplicateMessageHandler(30.0, std::nullopt, [this] { return now; });
    }
    // Declared before `record` so that it is destroyed after it, as the record holds its executor.
    boost::asio::io_context io;
    std::unique_ptr<AppRecord> record;
    double now = 1000.0;
};

TEST_F(BrokerNotices, ErrorsAreSortedAndMadeReadable) {
    test::LogCapture logs;
    broker::Contract c = broker::Stock("AAPL");
    // The request id alone does not decide the kind: 17 with code 201 is an order error, but 5
    // with code 366 is an API error. Tags and entities are cleaned from the order text, a given
    // contract is appended to the message, and the status line with id -1 is logged at INFO with
    // its tags kept.
    struct Case {
        int64_t reqId;
        int code;
        const char* text;
        bool contract;
        const char* level;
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
        // Empties the capture so that record 0 belongs to the current case.
        logs.clear();
        record->errorHandler(k.reqId, k.code, k.text, k.contract ? std::optional(c) : std::nullopt);
        ASSERT_EQ(logs.records().size(), 1u) << k.line;
        EXPECT_EQ(logs.records()[0].level, k.level);
        EXPECT_EQ(logs.records()[0].text, k.line);
    }
}

TEST_F(BrokerNotices, RepeatsAreCountedAndStatusLinesNeverSuppressed) {
    test::LogCapture logs;
    // Ten rounds one second apart, from 1000 to 1009, all within the 30 s interval, so only the
    // first order error is logged while each status line gets through.
    for (int i = 0; i < 10; ++i) {
        record->errorHandler(3, 399, "Order held", std::nullopt);
        record->errorHandler(-1, 2104, "Market data farm connection is OK", std::nullopt);
        now += 1;
    }
    // Has to come before the next repeat, because the summary contains the same text and would be
    // counted too.
    EXPECT_EQ(logs.count("Order Error [orderId 3] [code 399]: Order held"), 1u);
    EXPECT_EQ(logs.count("API Status [code 2104]"), 10u);
    // Moves the clock from 1010 to 1040. That is 40 s after the logged line, so a summary is due,
    // but only 31 s after the last repeat, so the record has not expired and the message is not
    // treated as new.
    now += 30;
    record->errorHandler(3, 399, "Order held", std::nullopt);
    EXPECT_EQ(logs.count("Order Error [orderId 3] [code 399]: Order held (repeated "), 1u);
}

TEST_F(BrokerNotices, CancelsAndNewsAreLogged) {
    test::LogCapture logs;
    broker::Trade t;
    t.contract = broker::Stock("AAPL");
    t.order.orderId = 9;
    t.orderStatus.status = "PendingCancel";
    record->cancelHandler(t);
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
    // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
    // rest of the trade's text open.
    EXPECT_EQ(logs.records()[0].text.rfind("Order canceled: Trade(contract=", 0), 0u);
    EXPECT_NE(logs.records()[0].text.find("orderId=9"), std::string::npos);
    // The paragraph tags are gone, and the blank line and indentation between them shrink to a
    // single line break.
    EXPECT_EQ(logs.records()[1].text, "News Bulletin: Trading halted\nResumes at 10:00");
    EXPECT_EQ(logs.records()[2].text,
              "News Tick: NewsTick(timeStamp=1700000000000, providerCode='BZ', "
              "articleId='BZ$1', headline='Halt', extraData='A:800015')");
    // Cancels and both kinds of news share the WARNING level.
    for (const auto& r : logs.records()) EXPECT_EQ(r.level, "WARNING");
}

}  // namespace
}  // namespace kx::app
