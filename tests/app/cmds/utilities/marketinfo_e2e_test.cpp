// qualify, details, info, daydumper, alert and advice over the HTTP gateway of a service connected
// to kx-gateway-sim: command lines and their answers.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "app/quote/ticker.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "tests/app/service/e2e.hpp"
#include "util/numfmt.hpp"

namespace kx::test {
namespace {

using Json = nlohmann::ordered_json;

struct MarketInfoE2E : SharedServiceE2E<MarketInfoE2E> {};

std::vector<Json> conIds(const Json& b) {
    std::vector<Json> out;
    for (const auto& c : b["result"]) out.push_back(c["conId"]);
    return out;
}

TEST_F(MarketInfoE2E, QualifyLeavesContractsInTheCache) {
    runTable(*service, {{"qualify MSFT AAPL AAPL", 200,
                         [](const Json& b) {
                             EXPECT_EQ(conIds(b), (std::vector<Json>{265598, 272093}));
                             EXPECT_EQ(b["result"][0]["primaryExchange"], "NASDAQ");
                         }},
                        {"qualify {SPY,TSLA}", 200,
                         [](const Json& b) {
                             EXPECT_EQ(conIds(b), (std::vector<Json>{756733, 76792991}));
                         }},
                        // One that nothing resolves stays in its place, unqualified.
                        {"qualify ZZZQX AAPL", 200,
                         [](const Json& b) {
                             EXPECT_EQ(conIds(b), (std::vector<Json>{265598, 0}));
                         }},
                        {"qualify", 200, result(Json::array())},
                        {"qualify AAPL Q:BAD", 400,
                         error("COMMAND_ERROR", "Invalid contract type requested: Q")}});
    // Answered from the contract cache: no further broker request.
    const size_t asked = service->logCount("contracts from");
    runTable(*service, {{"qualify AAPL MSFT", 200, [](const Json& b) {
                             EXPECT_EQ(conIds(b), (std::vector<Json>{265598, 272093}));
                         }}});
    EXPECT_EQ(service->logCount("contracts from"), asked);
}

TEST_F(MarketInfoE2E, DetailsWithMarketRulesAndSessions) {
    auto reply = service->execute("details AAPL \"BUY 1 AAPL SELL 1 MSFT\" 600000001 ZZZQX");
    ASSERT_EQ(reply.status, 200u) << reply.body.dump();
    const Json& r = reply.body["result"];
    ASSERT_EQ(r["count"], 4);
    const Json& d = r["details"];
    // Refusals first: the spread, then the text nothing resolves.
    EXPECT_EQ(d[0]["symbol"], "BUY 1 AAPL SELL 1 MSFT");
    EXPECT_EQ(d[0]["error"], "Contract not usable for detail request");
    EXPECT_EQ(d[0]["contract"].get<std::string>().rfind("Bag(", 0), 0u) << d[0];
    EXPECT_EQ(d[1], Json({{"symbol", "ZZZQX"},
                          {"error", "Contract not usable for detail request"},
                          {"contract", "None"}}));

    const Json& aapl = d[2];
    EXPECT_EQ(aapl["symbol"], "AAPL");
    EXPECT_EQ(aapl["conId"], 265598);
    EXPECT_EQ(aapl["validExchanges"], Json({"SMART", "NASDAQ", "ARCA", "BATS"}));
    EXPECT_EQ(aapl["marketRuleIds"], Json({26, 26, 26, 26}));
    EXPECT_EQ(aapl["contract"]["primaryExchange"], "NASDAQ");
    EXPECT_EQ(aapl["exchangeRules"],
              Json({{"(PriceIncrement(lowEdge=0.0, increment=0.01),)",
                     {"SMART", "NASDAQ", "ARCA", "BATS"}}}));
    EXPECT_EQ(aapl["futTickDetail"], nullptr);
    ASSERT_GE(aapl["tradingSessions"].size(), 2u);
    // 04:00 to 20:00 New York time, with its offset.
    const std::string start = aapl["tradingSessions"][0][0];
    EXPECT_EQ(start.substr(10, 6), "T04:00") << start;
    EXPECT_TRUE(start.ends_with("-05:00") || start.ends_with("-04:00")) << start;

    const Json& es = d[3];  // the ES future by its contract id (the test binary fixes another month)
    EXPECT_EQ(es["secType"], "FUT");
    EXPECT_EQ(es["exchangeRules"], Json({{"(PriceIncrement(lowEdge=0.0, increment=0.25),)", {"CME"}}}));
    EXPECT_EQ(es["futTickDetail"]["exchange"], "CME");
    EXPECT_EQ(es["futTickDetail"]["months"], "HMUZ");
    EXPECT_EQ(es["futTickDetail"]["tick"], 0.25);
    EXPECT_EQ(es["futExchange"]["name"], "E-MINI S&P 500");
    // An evening open ends the next day.
    const std::string esEnd = es["tradingSessions"][0][1];
    EXPECT_EQ(esEnd.substr(10, 6), "T16:00") << esEnd;
    EXPECT_EQ(service->logCount("] Extra: "), 2u);

    runTable(*service, {{"details", 200, result({{"details", Json::array()}, {"count", 0}})}});
}

TEST_F(MarketInfoE2E, DayDumperWritesItsFileAndAlertSwitchesItsLevels) {
    ASSERT_EQ(service->execute("add SPY").status, 200u);
    auto daily = service->execute("daydumper spy 30");
    ASSERT_EQ(daily.status, 200u) << daily.body.dump();
    const Json& r = daily.body["result"];
    EXPECT_EQ(r["symbol"], "SPY");
    EXPECT_EQ(r["barSeconds"], 86400);
    EXPECT_EQ(r["installed"], true);
    ASSERT_GE(r["bars"].size(), 20u);
    const Json& last = r["bars"].back();
    for (const char* k : {"date", "open", "high", "low", "close", "volume", "average", "barCount",
                          "diff", "sma_5", "5\u00b1", "sma_20", "bb_2", "bb_0", "bb_-2",
                          "bb_zscore", "range", "atr"})
        EXPECT_TRUE(last.contains(k)) << k;
    EXPECT_EQ(r["bars"][0]["diff"], nullptr);
    EXPECT_EQ(r["bars"][3]["sma_5"], nullptr);
    EXPECT_NE(r["bars"][4]["sma_5"], nullptr);
    EXPECT_FALSE(r["levels"].empty());

    const auto file = service->data / "bardb" / "SPY.86400.table.json";
    ASSERT_TRUE(std::filesystem::exists(file));
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("\"5\\u00b1\""), std::string::npos);  // non-ASCII escaped
    const Json saved = Json::parse(text.str());
    EXPECT_EQ(saved["schema"]["fields"][0], Json({{"name", "index"}, {"type", "integer"}}));
    EXPECT_EQ(saved["schema"]["primaryKey"], Json({"index"}));
    EXPECT_EQ(saved["data"], r["bars"]);

    // Five-minute bars add a second set beside the daily one.
    auto intraday = service->execute("daydumper SPY 2 \"5 mins\"");
    ASSERT_EQ(intraday.status, 200u) << intraday.body.dump();
    EXPECT_TRUE(std::filesystem::exists(service->data / "bardb" / "SPY.300.table.json"));
    EXPECT_EQ(intraday.body["result"]["bars"][0]["date"].get<std::string>().size(), 23u);

    auto enabled = [](bool daily, bool fiveMinutes) {
        return [=](const Json& b) {
            EXPECT_EQ(b["result"]["86400"]["enabled"], daily);
            EXPECT_EQ(b["result"]["300"]["enabled"], fiveMinutes);
        };
    };
    runTable(*service, {{"alert spy show bar", 200, enabled(true, true)},
                        {"alert SPY OFF bar", 200, result(nullptr)},
                        {"alert SPY show bar", 200, enabled(false, false)},
                        {"alert SPY on bar 86400 60", 200, result(nullptr)},
                        {"alert SPY show bar", 200, enabled(true, false)},
                        {"alert SPY off bar 300 1d", 400,
                         error("COMMAND_ERROR", "Not a bar length in seconds: 1d")},
                        {"alert SPY show bar", 200, enabled(true, false)},
                        // Only "on" switches on; a word it does not know is refused.
                        {"alert SPY whatever bar", 400, error("COMMAND_ERROR")},
                        {"alert SPY yes bar", 400, error("COMMAND_ERROR")},
                        {"alert SPY off last", 200, result(nullptr)},
                        {"alert SPY show", 400, error("COMMAND_ERROR")},
                        {"alert SPY", 400, error("COMMAND_ERROR")},
                        {"alert ZZZQX on bar", 400, error("COMMAND_ERROR")},
                        {"alert MSFT on bar", 400, error("COMMAND_ERROR")}});
    // The refused line changed nothing: every length is read before any alert changes.
    EXPECT_EQ(service->logCount("Now enabled=False for"), 2u);

    // A symbol nothing resolves, a bar size the broker has not and a level set of one
    // bar answer errors; an unknown bar size is refused before any history is asked for.
    runTable(*service,
             {{"daydumper ZZZQX", 400, error("COMMAND_ERROR", "Symbol not found: ZZZQX")},
              {"daydumper SPY 7 \"2 weeks\"", 400, error("COMMAND_ERROR")},
              {"daydumper SPY 7 \"7 mins\"", 400, error("COMMAND_ERROR")},
              {"daydumper SPY 7 \"1 month\"", 400,
               error("COMMAND_ERROR", "A level set needs two bars: 7 days of 1 month bars gave 1")},
              {"daydumper SPY x", 400, error("COMMAND_ERROR")}});
    EXPECT_EQ(service->logCount("No result?"), 0u);
}

TEST_F(MarketInfoE2E, InfoReportsLiveQuotesWithoutChangingThem) {
    auto created = [] {
        return service->onLoop([](app::AppRecord& r) {
            const app::quote::ITicker* q = r.quotes.find(app::QuoteKey("AAPL"));
            return q && q->ticker().created;
        });
    };
    const bool before = created();
    auto reply = service->execute("info MSFT AAPL {AAPL,ZZZQX}");
    ASSERT_EQ(reply.status, 200u) << reply.body.dump();
    const Json& r = reply.body["result"];
    // Sorted, each once; MSFT has no live quote, so it gets no record.
    ASSERT_EQ(r["contracts"].size(), 2u);
    EXPECT_EQ(r["contracts"][0], Json({{"symbol", "AAPL"}, {"secType", "STK"}, {"conId", 265598},
                                       {"primaryExchange", "NASDAQ"}}));
    EXPECT_EQ(r["contracts"][1]["symbol"], "MSFT");
    ASSERT_EQ(r["items"].size(), 1u);
    const Json& aapl = r["items"][0];
    EXPECT_EQ(aapl["symbol"], "AAPL");
    EXPECT_EQ(aapl["conId"], 265598);
    EXPECT_TRUE(aapl.contains("bid") && aapl.contains("ask")) << aapl;
    EXPECT_NEAR(aapl["spread"].get<double>(), aapl["ask"].get<double>() - aapl["bid"].get<double>(), 1e-9);
    EXPECT_TRUE(aapl.contains("quoteFlow"));
    EXPECT_EQ(created(), before);  // the live quote is read, not changed
    EXPECT_GE(service->logCount("[AAPL] Spread: $"), 1u);
    // The word that named nothing is named in the answer; a line of only such words is refused.
    EXPECT_EQ(r["failed"], Json::array({"ZZZQX"}));
    runTable(*service,
             {{"info ZZZQX", 400, error("COMMAND_ERROR", "No contract found for: ZZZQX")}});
}


// The SPX options on the quote list (the straddles `advice` added): right, bid, vwap.
struct SpxLeg {
    std::string right;
    double bid, vwap;
};
std::vector<SpxLeg> spxLegs(ServiceE2E& s) {
    return s.onLoop([](app::AppRecord& r) {
        std::vector<SpxLeg> out;
        for (const auto& [key, q] : r.quotes.quoteState) {
            const auto& c = q->contract();
            if (c.secType == "OPT" && c.tradingClass == "SPXW")
                out.push_back({c.right, q->ticker().bid, q->vwap()});
        }
        return out;
    });
}

// The text after `head` on the last log line that has it; empty when none has.
std::string lastLogged(ServiceE2E& s, const std::string& head) {
    const std::string log = s.appLog();
    const size_t at = log.rfind(head);
    if (at == std::string::npos) return {};
    return log.substr(at, log.find('\n', at) - at);
}

// The SPX and VIX readings against the live quotes of the default list. The test binary
// fixes a futures month the simulator does not list, so here the run ends at the futures.
TEST(AdviceE2E, LogsTheSpxStraddleAndVixAgainstTheirVwapBeforeTheFutures) {
    ServiceE2E service;
    // The straddle is centred on the SPX price and the VIX line needs the index's
    // first VWAP: both come with the restored quotes' first updates.
    ASSERT_TRUE(waitFor([&] {
        return service.onLoop([](app::AppRecord& r) {
            const auto* spx = r.quotes.find(app::QuoteKey(std::string("SPX")));
            const auto* vix = r.quotes.find(app::QuoteKey(std::string("VIX")));
            if (!spx || !vix || vix->vwap() == 0) return false;
            const auto& t = spx->ticker();
            return !std::isnan(t.last) || (!std::isnan(t.bid) && !std::isnan(t.ask));
        });
    }));
    runTable(service, {{"advice", 500, error("EXECUTION_ERROR", "Could not qualify /RTY")}});
    // The straddle's quotes were just added: no VWAP yet, so a warning stands for both lines.
    EXPECT_EQ(service.logCount("SPX Strikes VWAP not populated yet... try again soon."), 1u);
    EXPECT_EQ(service.logCount("SPX Call VWAP: "), 0u);
    EXPECT_EQ(service.logCount("VIX vwap: "), 1u);

    // Every SPX option pinned at one bid: each line is that bid against a leg's own VWAP
    // (pinned legs trade no more, so their VWAP stands still after the run).
    ASSERT_EQ(service.sim.command("pin SPXW 5.5 5.7").rfind("ok", 0), 0u);
    for (int i = 0; i < 50 && service.logCount("SPX Call VWAP: ") == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        runTable(service, {{"advice", 500, error("EXECUTION_ERROR", "Could not qualify /RTY")}});
    }
    std::set<std::string> calls, puts;
    for (const SpxLeg& leg : spxLegs(service)) {
        const std::string head = leg.right == "C" ? "SPX Call VWAP: " : "SPX Put VWAP: ";
        const std::string text =
            head + util::formatNumber((leg.bid - leg.vwap) / leg.vwap * 100, ",.2f") + " %";
        (leg.right == "C" ? calls : puts).insert(text);
    }
    EXPECT_EQ(calls.count(lastLogged(service, "SPX Call VWAP: ")), 1u) << fmt::format("{}", fmt::join(calls, " | "));
    EXPECT_EQ(puts.count(lastLogged(service, "SPX Put VWAP: ")), 1u) << fmt::format("{}", fmt::join(puts, " | "));
    EXPECT_EQ(service.logCount("Result: "), 0u);
}

}  // namespace
}  // namespace kx::test
