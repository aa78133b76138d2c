// chains, range, prequalify, depth and dge over the HTTP gateway of a service
// connected to kx-gateway-sim (dge with a local options-data server): command lines
// and their answers.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <date/date.h>

#include "tests/app/feeds/testserver.hpp"
#include "tests/app/service/e2e.hpp"

namespace kx::test {
namespace {

using Json = nlohmann::ordered_json;

// Runs the chain, strike file, prequalify and depth commands through the inherited `service`,
// comparing each answer's status and body with what the log, the data directory or the simulator's
// status shows afterwards. The dealer gamma test at the end stands outside this fixture because
// its service needs its own environment settings.
struct ChainsE2E : SharedServiceE2E<ChainsE2E> {};

// A file that is missing or cannot be opened gives an empty list, just as an empty file does, so
// callers must test for emptiness before they index.
std::vector<std::string> fileLines(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST_F(ChainsE2E, ChainsFromTheBrokerThenFromTheCache) {
    auto first = service->execute("chains SPY");
    ASSERT_EQ(first.status, 200u) << first.body.dump();
    const Json& spy = first.body["result"]["SPY"];
    ASSERT_EQ(spy.size(), 2u) << spy;  // the simulator lists two expirations
    // Kept because the table below respells them: for 20260116, `substr(2)` gives 260116 and the
    // joined pieces give 2026-01-16.
    std::vector<std::string> dates;
    for (const auto& [exp, strikes] : spy.items()) {
        dates.push_back(exp);
        EXPECT_TRUE(std::regex_match(exp, std::regex("20[0-9]{6}"))) << exp;
        ASSERT_EQ(strikes.size(), 5u);
        for (size_t i = 1; i < strikes.size(); ++i) EXPECT_LT(strikes[i - 1], strikes[i]);
    }
    // Json keeps keys in the order they arrived, so this checks that the answer itself lists the
    // earlier expiration first.
    EXPECT_LT(dates[0], dates[1]);

    // The second call asks nobody: same answer from the disk cache, no broker request.
    runTable(*service, {{"chains spy", 200, result({{"SPY", spy}})},
                        {"chains SPY " + dates[1].substr(2), 200,
                         result({{"SPY", {{dates[1], spy[dates[1]]}}}})},
                        {"chains SPY " + dates[0].substr(0, 4) + "-" + dates[0].substr(4, 2) + "-" +
                             dates[0].substr(6),
                         200, result({{"SPY", {{dates[0], spy[dates[0]]}}}})},
                        {"chains SPY 19990101", 200, result({{"SPY", Json::object()}})},
                        {"chains SPY PREVIEW", 200, result({{"SPY", spy}})}});
    // One fetch for six calls: the lower-case symbol, the respelled dates and even the date with
    // no strikes are answered from the cache.
    EXPECT_EQ(service->logCount("[chains] Fetching for SPY"), 1u);
    EXPECT_EQ(service->logCount("[SPY] Already cached: "), 1u);

    runTable(
        *service,
        {{"chains", 400,
          error("COMMAND_ERROR", "Usage: chains <SYMBOL> [EXPIRATION] (e.g., chains NVDA 04-17)")},
         {"chains refresh", 400, error("COMMAND_ERROR")},
         // Nothing found is an error, not an empty success; and nothing is stored.
         {"chains ZZZQX", 400, error("COMMAND_ERROR", "No option chain found for ZZZQX")},
         {"chains ZZZQX", 400, error("COMMAND_ERROR", "No option chain found for ZZZQX")},
         {"chains Q:XYZ", 400, error("COMMAND_ERROR", "Invalid contract type requested: Q")},
         // A symbol the broker's wire cannot carry fails at once, not at the time limit.
         {"chains A\x01", 400, error("COMMAND_ERROR")}});
    // Two fetches for two identical requests show that the failure was not remembered as an empty
    // chain.
    EXPECT_EQ(service->logCount("[chains] Fetching for ZZZQX"), 2u);
}

TEST_F(ChainsE2E, RangeWritesTheStrikeFile) {
    runTable(
        *service,
        {{"range spy 6", 200, result(nullptr)},
         {"range SPY 6 ../escape", 400,
          error("COMMAND_ERROR", "'../ESCAPE' cannot name a strike file: use a plain root name")},
         {"range /ES 5", 400,
          error("COMMAND_ERROR", "'/ES' cannot name a strike file: use a plain root name")},
         {"range SPY wide", 400, error("COMMAND_ERROR")}});
    // The command answers null, so its effect can only be seen in the file it writes.
    const auto lines = fileLines(service->data / "strikes-SPY.txt");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.size() % 2, 0u);
    const std::regex symbol("SPY[0-9]{6}[PC][0-9]{8}");
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(std::regex_match(lines[i], symbol)) << lines[i];
        // Index 9 follows three root letters and six date digits, which holds only for a
        // three-letter root. Lines come in pairs, the put before the call.
        EXPECT_EQ(lines[i][9], i % 2 == 0 ? 'P' : 'C') << lines[i];
    }
    EXPECT_FALSE(std::filesystem::exists(service->data.parent_path() / "strikes-..txt"));
    EXPECT_FALSE(std::filesystem::exists(service->data / "strikes-ESCAPE.txt"));

    // Another root names the symbols and the file.
    runTable(*service, {{"range SPY 6 spyw", 200, result(nullptr)}});
    const auto renamed = fileLines(service->data / "strikes-SPYW.txt");
    ASSERT_EQ(renamed.size(), lines.size());
    // Dropping the three letters of SPY leaves date, right and strike, which must not change with
    // the root. The file name also shows that the typed `spyw` is upper-cased.
    EXPECT_EQ(renamed[0], "SPYW" + lines[0].substr(3));
}

TEST_F(ChainsE2E, PrequalifyFillsTheContractCache) {
    runTable(*service, {{"prequalify spy 60 yes", 200, result(nullptr)}});
    // Ten is five strikes, each as a put and a call.
    EXPECT_GE(service->logCount("Qualifying 10 contracts (overwrite: False)..."), 1u);
    // Log counts accumulate, so the count is taken after the cache is filled and compared again
    // after the repeat.
    const size_t asked = service->logCount("contracts from");
    runTable(*service, {{"prequalify SPY 60", 200, result(nullptr)},
                        {"prequalify SPY soon", 400, error("COMMAND_ERROR")}});
    EXPECT_EQ(service->logCount("contracts from"), asked);  // all from the cache now
    // A negative range is accepted and answers null. It runs after the count comparison, so
    // nothing is claimed about its requests.
    runTable(*service, {{"prequalify SPY -1", 200, result(nullptr)}});
}

TEST_F(ChainsE2E, DepthLeavesNoSubscriptionBehind) {
    auto reply = service->execute("depth AAPL 2 ignored");
    ASSERT_EQ(reply.status, 200u) << reply.body.dump();
    const Json& r = reply.body["result"];
    // Must stop the test on failure: indexing a const array past its end, as the next step would,
    // is undefined.
    ASSERT_EQ(r["count"], 2);
    const Json& snap = r["depth"][1];
    EXPECT_EQ(snap["iteration"], 2);
    EXPECT_EQ(snap["total"], 2);
    EXPECT_EQ(snap["symbol"], "AAPL");
    for (const char* side : {"bids", "asks"}) {
        const Json& rows = snap[side];
        // Two price levels and the total row are the least that give the order check below a pair
        // to compare.
        ASSERT_GE(rows.size(), 3u) << side;
        EXPECT_EQ(rows.back()["price"], nullptr);  // the total row
        double prev = 0;
        // Stops before the total row, whose null price would make the string conversion throw.
        for (size_t i = 0; i + 1 < rows.size(); ++i) {
            const double p = std::stod(rows[i]["price"].get<std::string>());
            if (i) {
                // Bids must fall strictly and asks rise strictly away from the best price, so a
                // repeated price fails too.
                EXPECT_TRUE(std::string(side) == "bids" ? p < prev : p > prev) << rows;
            }
            prev = p;
        }
    }
    EXPECT_EQ(service->sim.command("status").find("depth=0") != std::string::npos, true)
        << service->sim.command("status");
    runTable(*service,
             {{"depth \"BUY 1 AAPL SELL 1 MSFT\"", 400, error("COMMAND_ERROR", "Market depth does not support spreads")},
              {"depth ZZZQX", 400, error("COMMAND_ERROR", "No contract found for: ZZZQX")},
              {"depth AAPL 0", 400, error("COMMAND_ERROR")},
              {"depth AAPL 300", 400, error("COMMAND_ERROR")},
              {"depth AAPL 1", 200, [](const Json& b) { EXPECT_EQ(b["result"]["count"], 1); }}});
    // Checked again because the refused requests and the single snapshot must not leave a
    // subscription open either.
    EXPECT_NE(service->sim.command("status").find("depth=0"), std::string::npos);
}

// dge asks a local options-data server (HTTPS with a certificate of its own).
TEST(DealerGammaE2E, ExposureFromTheServiceAndTheLiveQuote) {
    boost::asio::io_context io;
    app::testing::TestCert cert("dge-e2e");
    // Thirty days from today in UTC, so the expected time to expiry holds whenever the test runs.
    const std::string expiry = date::format(
        "%F", date::floor<date::days>(std::chrono::system_clock::now()) + date::days(30));
    // Every request gets this same answer, whatever date it asks for, so the 05-01 in the commands
    // does not decide the expiry used below.
    app::testing::TestHttpsServer server(io, cert, [&](const app::testing::SeenRequest&) {
        return app::testing::CannedAnswer{
            200, R"({"options": {"option": [
                {"strike": 500, "option_type": "call", "open_interest": 1200, "expiration_date": ")" +
                     expiry + R"("},
                {"strike": 490, "option_type": "put", "open_interest": 800, "expiration_date": ")" +
                     expiry + R"("}]}})"};
    });
    app::testing::ServingThread serving(io);
    {
        // Lives in an inner block so that it is destroyed before the server it queries.
        ServiceE2E service({{"TRADIER_KEY", "test-token"},
                            {"KESTRELIX_TRADIER_URL", server.url()},
                            {"KESTRELIX_TRADIER_CA_FILE", cert.certFile.string()}});
        runTable(service, {{"dge MSFT 05-01", 400,
                            error("COMMAND_ERROR", "Symbol MSFT not found. Add it first with 'add MSFT'.")},
                           {"add MSFT", 200}});
        // The implied volatility arrives with the quote's first ticks.
        Json out;
        // At most 50 tries with 100 ms pauses, about five seconds plus the requests. `out` keeps
        // the last reply, so a failure prints the reason.
        for (int i = 0; i < 50; ++i) {
            auto reply = service.execute("dge msft 05-01");
            out = reply.body;
            if (reply.status == 200) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_TRUE(out["success"]) << out.dump();
        const Json& r = out["result"];
        EXPECT_EQ(r["symbol"], "MSFT");
        EXPECT_EQ(r["implied_volatility"], 0.25);
        EXPECT_GT(r["underlying_price"].get<double>(), 300);
        EXPECT_EQ(r["total_call_oi"], 1200);
        EXPECT_EQ(r["total_put_oi"], 800);
        // With one call and one put in the answer, each wall can only be that option's strike.
        EXPECT_EQ(r["gamma_wall_call"], 500);
        EXPECT_EQ(r["gamma_wall_put"], 490);
        // 30 / 365 is about 0.082, and the tolerance of 0.003 is about 1.1 days, which absorbs the
        // time of day.
        EXPECT_NEAR(r["time_to_expiry_years"].get<double>(), 30 / 365.0, 0.003);
        EXPECT_GT(r["total_call_dge"].get<double>(), 0);
        EXPECT_NEAR(r["net_dge"].get<double>(),
                    r["total_call_dge"].get<double>() - r["total_put_dge"].get<double>(), 1);
        ASSERT_FALSE(server.requests.empty());
        // `rfind` from position 0 tests for a prefix. The symbol must be sent in upper case
        // although `msft` was typed; the date after it is left unchecked.
        EXPECT_EQ(server.requests.back().target.rfind("/v1/markets/options/chains?symbol=MSFT&expiration=", 0), 0u);
    }
}

}  // namespace
}  // namespace kx::test
