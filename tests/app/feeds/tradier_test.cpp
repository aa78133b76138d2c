#include <gtest/gtest.h>

#include <cstdlib>

#include "app/feeds/http.hpp"
#include "app/feeds/tradier.hpp"
#include "tests/app/feeds/testserver.hpp"
#include "tests/case_names.hpp"

namespace kx::app {
namespace {

using testing::CannedAnswer;
using testing::SeenRequest;

const char* kExpirations = R"({"expirations": {"expiration": [
  {"date": "2025-06-20", "contract_size": 100, "expiration_type": "standard",
   "strikes": {"strike": [100, 105, 110, 115, 120.5]}},
  {"date": "2025-06-27", "strikes": {"strike": [100, 105, 110, 115]}},
  {"date": "2025-07-03", "strikes": {"strike": 100}},
  {"date": "2025-07-18", "strikes": {"strike": [1, 2, 3, 4, 5, 6]}}
]}})";

const char* kChain = R"({"options": {"option": [
  {"strike": 100.0, "option_type": "call", "open_interest": 1200},
  {"strike": 100.0, "option_type": "put", "open_interest": null},
  {"strike": 105, "option_type": "call"},
  {"strike": 0, "option_type": "call", "open_interest": 5},
  {"strike": 110, "option_type": "", "open_interest": 5},
  {"option_type": "put", "open_interest": 5}
]}})";

class TradierTest : public ::testing::Test {
  protected:
    TradierTest()
        : cert("tradier"), server(io, cert, [this](const SeenRequest& r) { return handler(r); }) {
        setenv("TRADIER_KEY", "secret-token", 1);
        settings.baseUrl = server.url();
        settings.caFile = cert.certFile.string();
        settings.timeout = std::chrono::milliseconds(1500);
        detail::clearOptionChainCache();
    }
    ~TradierTest() override {
        unsetenv("TRADIER_KEY");
        detail::clearOptionChainCache();
    }

    std::optional<TradierExpirations> expirations(std::string symbol) {
        return testing::runOn(io, getExpirationsFromTradier(symbol, settings));
    }
    std::shared_ptr<const TradierOpenInterest> chain(std::string symbol, std::string expiration) {
        return testing::runOn(io, getOptionChainOIFromTradier(symbol, expiration, settings));
    }

    boost::asio::io_context io;
    testing::TestCert cert;
    std::function<CannedAnswer(const SeenRequest&)> handler = [](const SeenRequest&) {
        return CannedAnswer{200, "{}"};
    };
    testing::TestHttpsServer server;
    TradierSettings settings;
};

TEST_F(TradierTest, ExpirationsKeepThoseWithFiveStrikesOrMore) {
    handler = [](const SeenRequest&) { return CannedAnswer{200, kExpirations}; };
    auto result = expirations("aapl");
    ASSERT_TRUE(result);
    TradierExpirations want{{"20250620", {100, 105, 110, 115, 120.5}},
                            {"20250718", {1, 2, 3, 4, 5, 6}}};
    EXPECT_EQ(*result, want);

    ASSERT_EQ(server.requests.size(), 1u);
    EXPECT_EQ(server.requests[0].target,
              "/v1/markets/options/expirations?symbol=aapl&includeAllRoots=true&strikes=true&"
              "contractSize=true&expirationType=true");
    EXPECT_EQ(server.requests[0].authorization, "Bearer secret-token");
    EXPECT_EQ(server.requests[0].accept, "application/json");
}

TEST_F(TradierTest, ExpirationsNullOrTooFewStrikes) {
    handler = [](const SeenRequest&) { return CannedAnswer{200, R"({"expirations": null})"}; };
    EXPECT_EQ(expirations("AAPL"), std::nullopt);
    handler = [](const SeenRequest&) {
        return CannedAnswer{
            200,
            R"({"expirations": {"expiration": [{"date": "2025-06-20", "strikes": {"strike": [1,2]}}]}})"};
    };
    auto empty = expirations("AAPL");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST_F(TradierTest, ExpirationsWithoutTokenSendNothing) {
    unsetenv("TRADIER_KEY");
    try {
        expirations("AAPL");
        FAIL();
    } catch (const OptionsDataError& e) {
        EXPECT_STREQ(e.what(), "Tradier Token Needed for Tradier Data Fetching!");
    }
    setenv("TRADIER_KEY", "", 1);
    EXPECT_THROW(expirations("AAPL"), OptionsDataError);
    EXPECT_TRUE(server.requests.empty());
}

struct BadAnswerCase {
    unsigned status;
    const char* body;
};

class TradierBadAnswers : public TradierTest,
                          public ::testing::WithParamInterface<BadAnswerCase> {};

TEST_P(TradierBadAnswers, ExpirationsFailWithoutPartialResult) {
    handler = [this](const SeenRequest&) {
        return CannedAnswer{GetParam().status, GetParam().body};
    };
    try {
        expirations("AAPL");
        FAIL() << GetParam().body;
    } catch (const OptionsDataError& e) {
        EXPECT_EQ(std::string(e.what()).find("secret-token"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, TradierBadAnswers,
    ::testing::Values(
        BadAnswerCase{401, R"({"fault": {"faultstring": "Invalid Access Token"}})"},
        BadAnswerCase{200, "not json"}, BadAnswerCase{500, "<html>oops</html>"},
        BadAnswerCase{200, "[1, 2]"}, BadAnswerCase{200, R"({"expirations": {"other": 1}})"},
        BadAnswerCase{200, R"({"expirations": {"expiration": [{"date": "2025-06-20"}]}})"},
        BadAnswerCase{
            200, R"({"expirations": {"expiration": [{"strikes": {"strike": [1,2,3,4,5]}}]}})"}),
    [](const ::testing::TestParamInfo<BadAnswerCase>& info) {
        return test::caseName(info.index,
                              std::to_string(info.param.status) + " " + info.param.body);
    });

TEST_F(TradierTest, OpenInterestIsReadAndCachedUnderTheUpperCaseSymbol) {
    handler = [](const SeenRequest&) { return CannedAnswer{200, kChain}; };
    auto oi = chain("spy", "2025-06-20");
    ASSERT_TRUE(oi);
    TradierOpenInterest want{{{100.0, "call"}, 1200}, {{100.0, "put"}, 0}, {{105.0, "call"}, 0}};
    EXPECT_EQ(*oi, want);
    ASSERT_EQ(server.requests.size(), 1u);
    EXPECT_EQ(server.requests[0].target,
              "/v1/markets/options/chains?symbol=SPY&expiration=2025-06-20");
    EXPECT_EQ(server.requests[0].authorization, "Bearer secret-token");

    auto again = chain("SPY", "2025-06-20");
    EXPECT_EQ(again.get(), oi.get()) << "a hit returns the stored mapping itself";
    EXPECT_EQ(server.requests.size(), 1u);

    chain("SPY", "20250620");  // another form of the date is another key
    EXPECT_EQ(server.requests.size(), 2u);

    unsetenv("TRADIER_KEY");
    EXPECT_EQ(chain("SPY", "2025-06-20"), nullptr);
    EXPECT_EQ(server.requests.size(), 2u);
}

TEST_F(TradierTest, OpenInterestWithoutOptionsIsEmptyAndAskedAgain) {
    handler = [](const SeenRequest&) {
        return CannedAnswer{401, R"({"fault": {"faultstring": "Invalid Access Token"}})"};
    };
    auto oi = chain("SPY", "2025-06-20");
    ASSERT_TRUE(oi);
    EXPECT_TRUE(oi->empty());
    chain("SPY", "2025-06-20");
    EXPECT_EQ(server.requests.size(), 2u);
    EXPECT_EQ(detail::optionChainCacheSize(), 0u);
}

TEST_F(TradierTest, OpenInterestMalformedAnswersFail) {
    for (const char* body : {"not json", R"({"options": null})", R"({"options": {"option": null}})",
                             R"({"options": {"option": {"strike": 1}}})", "\"text\""}) {
        handler = [body](const SeenRequest&) { return CannedAnswer{200, body}; };
        EXPECT_THROW(chain("SPY", "2025-06-20"), OptionsDataError) << body;
    }
    EXPECT_EQ(detail::optionChainCacheSize(), 0u);
}

TEST_F(TradierTest, SlowServiceTimesOut) {
    handler = [](const SeenRequest&) { return CannedAnswer{200, "", true}; };
    settings.timeout = std::chrono::milliseconds(300);
    auto started = std::chrono::steady_clock::now();
    try {
        expirations("AAPL");
        FAIL();
    } catch (const HttpError& e) {
        EXPECT_NE(std::string(e.what()).find("timed out"), std::string::npos) << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST_F(TradierTest, UntrustedCertificateIsRefused) {
    testing::TestCert other("other");
    settings.caFile = other.certFile.string();
    EXPECT_THROW(expirations("AAPL"), HttpError);
    settings.caFile.clear();  // the system store does not know the test certificate
    EXPECT_THROW(expirations("AAPL"), HttpError);
    EXPECT_TRUE(server.requests.empty());
}

TEST_F(TradierTest, PlainHttpAndRefusedConnections) {
    settings.baseUrl = "http://127.0.0.1:" + std::to_string(server.port());
    EXPECT_THROW(expirations("AAPL"), HttpError);  // the token never goes out in the clear

    boost::asio::ip::tcp::acceptor closed(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    auto port = closed.local_endpoint().port();
    closed.close();
    settings.baseUrl = "https://127.0.0.1:" + std::to_string(port);
    try {
        expirations("AAPL");
        FAIL();
    } catch (const HttpError& e) {
        EXPECT_NE(std::string(e.what()).find("connect"), std::string::npos) << e.what();
    }
}

TEST(HttpGet, AnAddressItCannotUseIsRefusedBeforeAnyConnection) {
    struct Row {
        const char* url;
        const char* message;
    };
    for (const Row& r : {
             Row{"ftp://127.0.0.1/x", "not an http:// or https:// address: ftp://127.0.0.1/x"},
             Row{"HTTP://127.0.0.1/x", "not an http:// or https:// address"},
             Row{"127.0.0.1:80/x", "not an http:// or https:// address"},
             Row{"ftp://kx:Sp33ch@127.0.0.1/", "not an http:// or https:// address: ftp://kx:***@"},
             Row{"https://kx:Sp33ch@127.0.0.1/", "credentials in URL refused"},
             Row{"http://[::1/x", "bad address: http://[::1/x"},
             Row{"http://127.0.0.1:/x", "bad address"},
             Row{"http:///x", "bad address"},
         }) {
        SCOPED_TRACE(r.url);
        boost::asio::io_context io;
        HttpGetRequest request;
        request.url = r.url;
        try {
            testing::runOn(io, httpGet(std::move(request)));
            ADD_FAILURE() << "no error";
        } catch (const HttpError& e) {
            EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find("Sp33ch"), std::string::npos) << e.what();
        }
    }
}

TEST(HttpsGet, UrlEncoding) {
    EXPECT_EQ(urlEncode("BRK B&x=1"), "BRK%20B%26x%3D1");
    EXPECT_EQ(urlEncode("2025-06-20"), "2025-06-20");
}

}  // namespace
}  // namespace kx::app
