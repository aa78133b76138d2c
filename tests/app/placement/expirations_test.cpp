// Option expirations and strikes from the options-data service (a local HTTPS
// server) or kx-gateway-sim's contract details.

#include "tests/app/placement/record_sim.hpp"

#include "app/feeds/tradier.hpp"
#include "app/placement/errors.hpp"
#include "app/record/connection.hpp"
#include "tests/app/core/logcapture.hpp"
#include "tests/app/feeds/testserver.hpp"
#include "util/dualcache.hpp"

namespace kx::app {
namespace {

using broker::Contract;

// Fetches option expirations with their strikes and checks which source answered: a local HTTPS
// server in the role of the options-data service, or the simulated broker. Environment variables
// steer the choice, so SetUp points them at the local server and each test sets the token it needs
// before fetching. The server counts as asked when its list of requests is not empty. Tests may
// change answer at any time, since the handler reads it anew for each request.
class Expirations : public ::testing::Test {
  protected:
    testing::RecordOnSim s;
    AppRecord& r = *s.record;
    app::testing::TestCert cert{"expirations"};
    std::string answer = "{}";
    app::testing::TestHttpsServer server{s.io, cert, [this](const app::testing::SeenRequest&) {
                                             return app::testing::CannedAnswer{200, answer};
                                         }};
    std::string exp1, exp2;

    void SetUp() override {
        ::unsetenv("TRADIER_KEY");
        ::setenv("KESTRELIX_TRADIER_URL", server.url().c_str(), 1);
        ::setenv("KESTRELIX_TRADIER_CA_FILE", cert.certFile.c_str(), 1);
        // The expirations are read from the simulator by contract id and not written as literals,
        // so the tests hold for whatever dates it serves.
        Contract first, second;
        first.conId = 500000001;   // AAPL, first expiration
        second.conId = 500000011;  // AAPL, second expiration
        auto got = s.run(r.qualify({first, second}));
        exp1 = got[0]->lastTradeDateOrContractMonth;
        exp2 = got[1]->lastTradeDateOrContractMonth;
    }
    // Environment variables belong to the whole process and would otherwise carry over into the
    // next test.
    void TearDown() override {
        ::unsetenv("TRADIER_KEY");
        ::unsetenv("KESTRELIX_TRADIER_URL");
        ::unsetenv("KESTRELIX_TRADIER_CA_FILE");
    }
    // The option request the chain command makes of a stock.
    static Contract stockOptions(const char* symbol) {
        Contract c = broker::Stock(symbol);
        c.secType = "OPT";
        return c;
    }
    // The contract goes in by reference because the fetch may write to it: the broker path leaves
    // the last date asked for in it.
    TradierExpirations fetch(Contract& c, std::optional<std::vector<std::string>> dates) {
        return s.run(r.fetchContractExpirations(c, std::move(dates)));
    }
};

TEST_F(Expirations, BrokerPathAsksEachDateOnceInOrderWithDistinctStrikes) {
    ::setenv("TRADIER_KEY", "", 1);  // empty: the broker path
    Contract c = stockOptions("AAPL");
    test::LogCapture logs;
    // The dates go in reversed and with a duplicate. They must come back sorted and distinct,
    // which for year-month-day text is also the order in time, and "Populating strikes..." is
    // logged twice, not three times.
    auto got = fetch(c, std::vector<std::string>{exp2, exp1, exp1});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].first, exp1);
    EXPECT_EQ(got[1].first, exp2);
    EXPECT_EQ(got[0].second, (std::vector<double>{185.0, 187.5, 190.0, 192.5, 195.0}));
    EXPECT_EQ(logs.count("Populating strikes..."), 2u);
    EXPECT_EQ(logs.count("Requested dates: ['" + exp1 + "', '" + exp2 + "']"), 1u);
    EXPECT_EQ(c.lastTradeDateOrContractMonth, exp2) << "the last requested date";
}

TEST_F(Expirations, FuturesOptionsUseTheBrokerEvenWithAToken) {
    ::setenv("TRADIER_KEY", "k", 1);
    Contract fop = broker::FuturesOption("ES", "", 0, "", "CME");
    auto got = fetch(fop, std::vector<std::string>{exp2});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].second, (std::vector<double>{5000.0, 5025.0}));
    // The token is set, so this empty list is what shows that the contract's type and not a
    // missing token led to the broker.
    EXPECT_TRUE(server.requests.empty());
}

TEST_F(Expirations, TheServiceAnswersStockOptionsWithoutTheBroker) {
    ::setenv("TRADIER_KEY", "k", 1);
    answer = R"({"expirations": {"expiration": [
      {"date": "2026-06-19", "strikes": {"strike": [100, 105, 110, 115, 120]}},
      {"date": "2026-07-17", "strikes": {"strike": [90, 95, 100, 105, 110, 115]}}]}})";
    Contract c = stockOptions("AAPL");
    test::LogCapture logs;
    auto got = fetch(c, std::nullopt);
    ASSERT_EQ(got.size(), 2u);
    // The service writes its dates with dashes, and they come back in the broker's compact form.
    EXPECT_EQ(got[0].first, "20260619");
    EXPECT_EQ(got[1].second.size(), 6u);
    EXPECT_EQ(logs.count("Requested dates"), 0u);
    // An empty date shows that the broker path, which fills this field in, was not taken.
    EXPECT_TRUE(c.lastTradeDateOrContractMonth.empty());
}

TEST_F(Expirations, AnEmptyServiceAnswerFallsBackToTheBrokerWhichNeedsDates) {
    ::setenv("TRADIER_KEY", "k", 1);
    answer = R"({"expirations": null})";
    Contract c = stockOptions("AAPL");
    // The null answer sends the fetch on to the broker, which cannot be asked without dates. The
    // request count below shows that the service was tried first.
    EXPECT_THROW(fetch(c, std::nullopt), placement::PlacementAssertionError);
    EXPECT_EQ(server.requests.size(), 1u);
    auto got = fetch(c, std::vector<std::string>{exp1});
    EXPECT_EQ(got.size(), 1u);
}

TEST_F(Expirations, NoDatesWithoutATokenFailsBeforeAnyRequest) {
    // SetUp has removed the token, and with the connection closed the expected error has to come
    // without any answer from the broker. An empty list of dates counts the same as none.
    r.ib.disconnect();
    Contract c = stockOptions("AAPL");
    EXPECT_THROW(fetch(c, std::nullopt), placement::PlacementAssertionError);
    EXPECT_THROW(fetch(c, std::vector<std::string>{}), placement::PlacementAssertionError);
}

}  // namespace
}  // namespace kx::app
