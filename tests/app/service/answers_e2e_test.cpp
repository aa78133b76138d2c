// Answers and run-log lines as a client reads them, over the HTTP gateway of a service
// connected to kx-gateway-sim: unset broker values, the account summary's order, the
// command files, a predicate that fires an unknown command, a money amount's count,
// and the options-data commands (with a local options-data server where they need one).

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include <date/date.h>

#include "tests/app/feeds/testserver.hpp"
#include "tests/app/service/e2e.hpp"

namespace kx::test {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

struct AnswerFormsE2E : SharedServiceE2E<AnswerFormsE2E> {};

// The run-log lines that hold `part`.
std::vector<std::string> logLines(const ServiceE2E& s, const std::string& part) {
    std::istringstream log(s.appLog());
    std::vector<std::string> out;
    for (std::string line; std::getline(log, line);)
        if (line.find(part) != std::string::npos) out.push_back(line);
    return out;
}

// The broker's "not set" numbers are null in an order's answer, never the largest double
// or int.
TEST_F(AnswerFormsE2E, UnsetBrokerValuesAreNull) {
    auto reply = service->execute("buy MSFT 1 LMT @ 100");
    ASSERT_EQ(reply.status, 200u) << reply.body.dump();
    const Json& order = reply.body["result"]["order"];
    ASSERT_TRUE(order.is_object()) << reply.body.dump();
    const std::string text = reply.body.dump();
    EXPECT_EQ(text.find("1.7976931348623157e+308"), std::string::npos) << text;
    EXPECT_EQ(text.find("2147483647"), std::string::npos) << text;
    EXPECT_EQ(order["volatility"], nullptr);
    EXPECT_EQ(order["trailingPercent"], nullptr);
    EXPECT_EQ(order["lmtPrice"], 100.0);
}

// The account summary keeps the order in which the broker sent its tags.
TEST_F(AnswerFormsE2E, BalanceKeysInArrivalOrder) {
    auto reply = service->execute("balance");
    ASSERT_EQ(reply.status, 200u) << reply.body.dump();
    std::vector<std::string> keys;
    for (const auto& [k, v] : reply.body["result"].items()) keys.push_back(k);
    auto at = [&](const std::string& k) {
        return std::find(keys.begin(), keys.end(), k) - keys.begin();
    };
    ASSERT_LT(at("AvailableFunds"), static_cast<long>(keys.size())) << reply.body.dump();
    // The simulator's order: AccountType, NetLiquidation, TotalCashValue, BuyingPower,
    // AvailableFunds; alphabetically AvailableFunds would come before BuyingPower.
    EXPECT_LT(at("AccountType"), at("NetLiquidation"));
    EXPECT_LT(at("NetLiquidation"), at("TotalCashValue"));
    EXPECT_LT(at("TotalCashValue"), at("BuyingPower"));
    EXPECT_LT(at("BuyingPower"), at("AvailableFunds"));
}

// Every registered class names its source file, wherever the service runs.
TEST_F(AnswerFormsE2E, MetaFilesNamesEachCommandsSource) {
    auto reply = service->execute("meta files");
    ASSERT_EQ(reply.status, 200u) << reply.body.dump();
    const Json& files = reply.body["result"]["files"];
    ASSERT_GT(files.size(), 50u);
    for (const auto& row : files) EXPECT_NE(row["File"], "unknown") << row.dump();
    bool balance = false;
    for (const auto& row : files)
        if (row["Class"] == "IOpBalance") {
            balance = true;
            EXPECT_EQ(row["File"], "app/cmds/portfolio/balance.cpp");
        }
    EXPECT_TRUE(balance);
}

// A predicate whose command line names no command logs one error line, and no listing.
TEST_F(AnswerFormsE2E, PredicateFiringAnUnknownCommandLogsItAsAnError) {
    auto reply = service->execute("ifthen if AAPL last > 1: nosuchcmd now; say fired-after");
    ASSERT_EQ(reply.status, 200u) << reply.body.dump();
    // Without a speech service "say" logs that speaking failed: the line ran on.
    ASSERT_TRUE(waitFor(
        [&] {
            for (const auto& l : logLines(*service, "fired-after"))
                if (l.find("Speaking failed") != std::string::npos) return true;
            return false;
        },
        30s))
        << "the predicate did not fire";
    const auto lines = logLines(*service, "Unknown command: nosuchcmd");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("ERROR"), std::string::npos) << lines[0];
}

// A money amount gives a whole count, logged as one.
TEST_F(AnswerFormsE2E, MoneyAmountLogsAWholeCount) {
    auto reply = service->execute("buy MSFT $1000 LMT @ 100 preview");
    ASSERT_EQ(reply.status, 200u) << reply.body.dump();
    EXPECT_EQ(logLines(*service, "Ordering 10 MSFT at $100.00 for $1,000.00").size(), 1u)
        << service->appLog().substr(0, 4000);
    EXPECT_TRUE(logLines(*service, "Ordering 10.0 MSFT").empty());
}

// Without TRADIER_KEY the options-data commands say so; dge asks nobody.
TEST_F(AnswerFormsE2E, OptionsDataCommandsWithoutTheKey) {
    ASSERT_EQ(std::getenv("TRADIER_KEY"), nullptr);
    for (const char* name : {"dex", "gex", "maxpain", "dge"}) {
        runTable(
            *service,
            {{std::string(name) + " SPY 01-06", 400,
              error("COMMAND_ERROR", Json(std::string("TRADIER_KEY is not set: ") + name +
                                          " needs it for open interest from Tradier (set it in the "
                                          "environment or .env, then restart the service)"))}});
    }
}

// The live deltas of the simulator's AAPL options, whichever way the date is typed, with
// open interest from a local options-data server; dge of a symbol the broker does not
// know answers the error of a symbol that is not on the list.
TEST(ExposureE2E, LiveGreeksForEveryDateFormAndAnUnknownSymbol) {
    boost::asio::io_context io;
    app::testing::TestCert cert("exposure-e2e");
    // The simulator's first AAPL expiration: 10 days after its UTC start day.
    const date::year_month_day expiry{date::floor<date::days>(std::chrono::system_clock::now()) +
                                      date::days(10)};
    const std::string ymd = date::format("%Y%m%d", expiry);
    const std::string yymmdd = ymd.substr(2);
    const std::string mmdd = ymd.substr(4, 2) + "-" + ymd.substr(6, 2);
    app::testing::TestHttpsServer server(io, cert, [&](const app::testing::SeenRequest&) {
        return app::testing::CannedAnswer{200, R"({"options": {"option": [
            {"strike": 190, "option_type": "call", "open_interest": 1000},
            {"strike": 190, "option_type": "put", "open_interest": 500}]}})"};
    });
    app::testing::ServingThread serving(io);
    {
        ServiceE2E s({{"TRADIER_KEY", "test-token"},
                      {"KESTRELIX_TRADIER_URL", server.url()},
                      {"KESTRELIX_TRADIER_CA_FILE", cert.certFile.string()}});
        runTable(
            s, {{"add AAPL AAPL" + yymmdd + "C00190000 AAPL" + yymmdd + "P00190000", 200},
                {"dge NVDA 04-17", 400,
                 error("COMMAND_ERROR", "Symbol NVDA not found. Add it first with 'add NVDA'.")}});
        for (const std::string& typed : {mmdd, yymmdd, ymd}) {
            SCOPED_TRACE(typed);
            // The greeks arrive with the options' first ticks.
            ServiceE2E::Reply reply;
            waitFor(
                [&] {
                    reply = s.execute("dex AAPL " + typed);
                    return reply.status == 200;
                },
                20s);
            ASSERT_EQ(reply.status, 200u) << reply.body.dump();
            const Json& r = reply.body["result"];
            EXPECT_EQ(r["tradier_expiration"], date::format("%F", expiry));
            ASSERT_EQ(r["dex_per_strike"].size(), 1u) << r.dump();
            EXPECT_GT(r["dex_per_strike"][0]["call_delta"].get<double>(), 0);
            EXPECT_LT(r["dex_per_strike"][0]["put_delta"].get<double>(), 0);
        }
    }
}

}  // namespace
}  // namespace kx::test
