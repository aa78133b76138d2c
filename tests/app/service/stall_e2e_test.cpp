// Requests that would hold the whole service: over the HTTP gateway of a service
// connected to kx-gateway-sim, /health is answered while each of them runs, each ends
// with its right answer, repeated symbols are looked up once, and a request past the
// lookup bounds is refused with an error that names the bound.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/record/connection.hpp"
#include "tests/app/service/e2e.hpp"

namespace kx::test {
namespace {

using Json = nlohmann::ordered_json;

struct StallE2E : ::testing::Test {
    static void SetUpTestSuite() { service = new ServiceE2E(); }
    static void TearDownTestSuite() {
        delete service;
        service = nullptr;
    }
    static ServiceE2E* service;

    // Runs `line` and asks /health meanwhile, on connections of its own: the reply to
    // `line` and, for each /health answer that came while it was still running, the
    // milliseconds from the start of `line` to that answer.
    static std::pair<ServiceE2E::Reply, std::vector<long long>> runBesideHealth(
        const std::string& line) {
        const auto start = std::chrono::steady_clock::now();
        auto big = std::async(std::launch::async, [&] { return service->execute(line); });
        auto running = [&] {
            return big.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready;
        };
        std::vector<long long> answered;
        for (int i = 0; i < 100'000 && running(); ++i) {
            const auto health = service->get("/health");
            EXPECT_EQ(health.status, 200u);
            if (running())
                answered.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - start)
                                       .count());
        }
        return {big.get(), answered};
    }
};
ServiceE2E* StallE2E::service = nullptr;

// A request that ran 200 ms or more had /health answered in the first half of its time
// already: at least three times.
void expectAnsweredEarly(long long ran, const std::vector<long long>& answered) {
    if (ran < 200) return;
    const auto early =
        std::count_if(answered.begin(), answered.end(), [&](long long at) { return at < ran / 2; });
    EXPECT_GE(early, 3) << "ran " << ran << " ms; /health answered at "
                        << ::testing::PrintToString(answered);
}

std::string repeated(const std::string& word, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? " " : "") + word;
    return out;
}

// " P1 P2 ... Pn" for prefix P.
std::string numbered(const std::string& prefix, int n) {
    std::string out;
    for (int i = 1; i <= n; ++i) out += " " + prefix + std::to_string(i);
    return out;
}

// While the runs of the expansion go on (its execution time, before its answer is
// written), /health is answered: in the first half of that time already.
TEST_F(StallE2E, HealthIsAnsweredWhileALongExpansionRuns) {
    auto [reply, answered] = runBesideHealth("expand calendar {1..3000}");
    ASSERT_EQ(reply.status, 200u) << reply.body.dump().substr(0, 300);
    const Json& results = reply.body["result"];
    ASSERT_EQ(results.size(), 3000u);
    EXPECT_EQ(results[0]["year"], 1);
    EXPECT_EQ(results[2999]["year"], 3000);
    EXPECT_EQ(results[2023]["months"][1]["days"].size(), 29u);  // 2024: a leap year
    const long long ran = reply.body["execution_time_ms"].get<long long>();
    const auto early =
        std::count_if(answered.begin(), answered.end(), [&](long long at) { return at < ran / 2; });
    EXPECT_GE(early, 3) << "ran " << ran << " ms; /health answered at "
                        << ::testing::PrintToString(answered);
}

// A large predicate file and a large template load, preview and clear with their
// right results, and a template past its step bound is refused, while /health is
// answered: in the first half of each one's time already.
TEST_F(StallE2E, LargePredicateLoadsAndClearsGiveTheLoopBack) {
    constexpr int kCount = 20000;
    std::string flow, members = "flow all: p0";
    for (int i = 0; i < kCount; ++i) {
        flow += "p" + std::to_string(i) + " = \"if AAPL last > 100000: say stall " +
                std::to_string(i) + "\"\n";
        if (i > 0) members += " | p" + std::to_string(i);
    }
    const auto file = service->data / "stall-many.ifthen";
    std::ofstream(file) << flow << members << "\nstart: all\n";
    const auto tmpl = service->data / "stall-many.tmpl";
    std::ofstream(tmpl) << "{% for i in range(" << kCount
                        << ") %}p{{ i }} = \"if AAPL last > 100000: say t {{ i }}\"\n"
                           "{% endfor %}flow all: p0{% for i in range(1, "
                        << kCount << ") %} | p{{ i }}{% endfor %}\nstart: all\n";
    const auto steps = service->data / "stall-steps.tmpl";
    std::ofstream(steps) << "{% for a in range(100000) %}{% for b in range(100) %}"
                            "{% endfor %}{% endfor %}\n";

    struct Case {
        std::string line;
        unsigned status;
        std::string message;  // of a refusal
    };
    for (const Case& c : std::vector<Case>{
             {"ifgroup :load " + file.string(), 200, ""},
             {"auto start file:" + tmpl.string() + " many", 200, ""},
             {"auto preview file:" + tmpl.string() + " many", 200, ""},
             {"auto preview file:" + steps.string() + " steps", 400, "Template rendering failed: "},
             {"ifclear everything", 200, ""}}) {
        SCOPED_TRACE(c.line);
        auto [reply, answered] = runBesideHealth(c.line);
        ASSERT_EQ(reply.status, c.status) << reply.body.dump().substr(0, 300);
        if (!c.message.empty()) {
            EXPECT_TRUE(reply.body["error"]["message"].get<std::string>().starts_with(c.message))
                << reply.body.dump();
        }
        // A refusal carries no execution time: then the last /health answer stands for it.
        const Json& took = reply.body["execution_time_ms"];
        const long long ran = took.is_number()   ? took.get<long long>()
                              : answered.empty() ? 0
                                                 : answered.back();
        expectAnsweredEarly(ran, answered);
    }
    EXPECT_EQ(service->logCount("stall-many.ifthen] Created 20001 predicates!"), 1u);
    EXPECT_EQ(service->logCount("Starting ifthen predicate id:"), 1u) << "the template's flow";
    EXPECT_EQ(
        service->logCount("p19999 = \"if AAPL last > 100000: say t 19999\"\nflow all: p0 | p1"), 1u)
        << "the whole preview";
    service->execute("iflist");
    EXPECT_EQ(service->logCount("All Predicates (0):"), 1u);
}

TEST_F(StallE2E, OverlappingChainRunsOfOneSymbolShareOneFetch) {
    const size_t before = service->logCount("[chains] Fetching for AAPL*");
    auto [reply, answered] = runBesideHealth("expand prequalify AAPL* {1..2000}");
    ASSERT_EQ(reply.status, 200u) << reply.body.dump().substr(0, 300);
    const Json& results = reply.body["result"];
    ASSERT_EQ(results.size(), 2000u);
    for (const auto& r : results)
        ASSERT_EQ(r["error"], "No option chain for AAPL*: No option chain found for AAPL*");
    // Runs that start after a fetch has ended fetch again: a few fetches, not one a run.
    EXPECT_LT(service->logCount("[chains] Fetching for AAPL*") - before, 50u);
    EXPECT_EQ(service->logCount("Broker send queue full"), 0u);
    EXPECT_FALSE(answered.empty());
}

TEST_F(StallE2E, RepeatedQuoteSymbolsAreLookedUpOnce) {
    auto [reply, answered] = runBesideHealth("qquote " + repeated("AAPL", 3000) + " MSFT");
    (void)answered;
    ASSERT_EQ(reply.status, 200u) << reply.body.dump().substr(0, 300);
    const Json& r = reply.body["result"];
    ASSERT_EQ(r["count"], 3001);
    ASSERT_EQ(r["quotes"].size(), 3001u);
    EXPECT_EQ(r["quotes"][0]["symbol"], "AAPL");
    EXPECT_EQ(r["quotes"][2999], r["quotes"][0]);
    EXPECT_EQ(r["quotes"][3000]["symbol"], "MSFT");
    EXPECT_EQ(service->logCount("Requesting tickers for AAPL, MSFT\n"), 1u);
}

TEST_F(StallE2E, RequestsPastTheLookupBoundsAreRefused) {
    struct Case {
        std::string line;
        std::string message;
    };
    for (const Case& c : std::vector<Case>{
             {"qquote " + repeated("AAPL", 10'001),
              "qquote: 10001 symbols in one request; at most 10000"},
             {"remove X{1..1200}",
              "remove: 1200 different symbols to look up in one request; at most 1000"},
             {"add Z{1..100}{1..100}",  // 9271 different words: Z1 11 is Z11 1
              "add: 9271 different symbols to look up in one request; at most 1000"},
             {"info Z{1..100}{1..100}",
              "info: 9271 different symbols to look up in one request; at most 1000"},
             {"qualify Z{1..100}{1..100}",
              "qualify: 9271 different symbols to look up in one request; at most 1000"},
             {"details" + numbered("Q", 1001),
              "details: 1001 different symbols to look up in one request; at most 1000"}}) {
        auto [reply, answered] = runBesideHealth(c.line);
        (void)answered;
        EXPECT_EQ(reply.status, 400u) << c.line.substr(0, 40);
        EXPECT_FALSE(reply.body["success"].get<bool>()) << c.line.substr(0, 40);
        EXPECT_EQ(reply.body["error"]["message"], c.message) << c.line.substr(0, 40);
    }
    // Within the bounds, unknown symbols are looked up together; removing nothing, the
    // answer names them.
    auto reply = service->execute("remove NOSUCH{1..5}");
    ASSERT_EQ(reply.status, 400u) << reply.body.dump();
    EXPECT_EQ(reply.body["error"]["message"],
              "No live quote to remove for: NOSUCH1 NOSUCH2 NOSUCH3 NOSUCH4 NOSUCH5");
    // Repeats and words already on the list need no lookup of their own.
    reply = service->execute("add " + repeated("AAPL", 20'000));
    ASSERT_EQ(reply.status, 200u) << reply.body.dump().substr(0, 300);
    EXPECT_EQ(reply.body["result"]["failed"], Json::array());
}

// The open orders of this client whose local symbol (without blanks) starts with `prefix`.
std::vector<int64_t> openOrderIds(ServiceE2E& s, const std::string& prefix) {
    return s.onLoop([&](app::AppRecord& r) {
        std::vector<int64_t> ids;
        for (const auto& t : r.ib.openTrades()) {
            std::string local = t->contract.localSymbol;
            std::erase(local, ' ');
            if (local.starts_with(prefix)) ids.push_back(t->order.orderId);
        }
        return ids;
    });
}

// Beside working orders of a stock, an option and a future, cancel takes long lists
// of globs and ids that match none of them: /health is answered meanwhile and every
// order keeps working; with one word more it cancels just that word's orders.
TEST_F(StallE2E, CancelWithLongListsBesideWorkingOrders) {
    ServiceE2E& s = *service;
    ASSERT_EQ(s.sim.command("manual on"), "ok");
    struct Kind {
        std::string name, buy, word, local;
        std::vector<int64_t> ids = {};
    };
    const std::string option = heldLocalSymbol(s, "OPT"), future = heldLocalSymbol(s, "FUT");
    ASSERT_FALSE(option.empty() || future.empty());
    std::vector<Kind> kinds{
        {"stock", "AAPL {1..100} LMT @ 100", "AAPL", "AAPL"},
        {"option", option + " {1..100} LMT @ 1.05", option.substr(0, 5) + "*", option},
        {"future", "/" + future + " {1..100} LMT @ 3990", "/" + future, future}};
    // Each instrument known before its hundred orders look it up at once.
    for (const std::string& known : {option, "/" + future})
        ASSERT_EQ(s.execute("qualify " + known).status, 200u) << known;
    for (Kind& k : kinds) {
        auto placed = s.execute("expand buy " + k.buy);
        ASSERT_EQ(placed.status, 200u) << placed.body.dump().substr(0, 300);
        k.ids = openOrderIds(s, k.local);
        ASSERT_EQ(k.ids.size(), 100u) << k.name << placed.body.dump().substr(0, 600);
    }
    auto allWorking = [&] {
        for (const Kind& k : kinds)
            for (int64_t id : k.ids)
                if (simStatus(s, id) != "Submitted") return false;
        return true;
    };
    ASSERT_TRUE(waitFor(allWorking, std::chrono::seconds(60)));

    std::string none;  // 90,000 words that match no order
    for (int i = 1; i <= 30000; ++i) none += fmt::format(" Z{}* *Q{} {}", i, i, 900'000'000 + i);
    {
        auto [reply, answered] = runBesideHealth("cancel" + none);
        ASSERT_EQ(reply.status, 400u) << reply.body.dump().substr(0, 300);
        EXPECT_TRUE(reply.body["error"]["message"].get<std::string>().ends_with(
            "] No match for orders cancel!"));
        EXPECT_FALSE(answered.empty());
        EXPECT_TRUE(allWorking());
    }
    for (size_t n = 0; n < kinds.size(); ++n) {
        SCOPED_TRACE(kinds[n].name);
        auto [reply, answered] = runBesideHealth("cancel" + none + " " + kinds[n].word);
        ASSERT_EQ(reply.status, 200u) << reply.body.dump().substr(0, 300);
        const long long ran = reply.body["execution_time_ms"].get<long long>();
        expectAnsweredEarly(ran, answered);
        for (size_t m = 0; m < kinds.size(); ++m)
            for (int64_t id : kinds[m].ids) {
                const std::string want = m <= n ? "Cancelled" : "Submitted";
                EXPECT_TRUE(waitFor([&] { return simStatus(s, id) == want; })) << id;
            }
    }
    ASSERT_EQ(s.sim.command("manual off"), "ok");
}

// A year of minute bars of a stock and a future: the answer and the file hold the same
// rows while /health is answered.
TEST_F(StallE2E, DayDumperOfAYearOfMinuteBars) {
    ServiceE2E& s = *service;
    const std::string future = "/" + heldLocalSymbol(s, "FUT");
    for (const std::string& symbol : {std::string("AAPL"), future}) {
        SCOPED_TRACE(symbol);
        auto [reply, answered] = runBesideHealth("daydumper " + symbol + " 365 \"1 min\"");
        ASSERT_EQ(reply.status, 200u) << reply.body.dump().substr(0, 300);
        const Json& r = reply.body["result"];
        EXPECT_EQ(r["barSeconds"], 60);
        EXPECT_EQ(r["bars"].size(), 5000u);  // as many as the simulator gives
        EXPECT_EQ(r["bars"][4999]["index"], 4999);
        EXPECT_FALSE(r["levels"].empty());
        std::ifstream in(r["file"].get<std::string>());
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(Json::parse(text.str())["data"], r["bars"]);
        EXPECT_FALSE(answered.empty());
    }
}

// balance with nearly as many field words as a request body takes answers the whole
// summary and logs the entries that one of its words starts, each once.
TEST_F(StallE2E, BalanceWithManyFieldWords) {
    auto whole = service->execute("balance");
    ASSERT_EQ(whole.status, 200u) << whole.body.dump();
    std::string words;
    for (int i = 0; i < 20000; ++i) words += fmt::format(" netliq Q{} AvailableF", i);
    auto [reply, answered] = runBesideHealth("balance" + words);
    ASSERT_EQ(reply.status, 200u) << reply.body.dump().substr(0, 300);
    EXPECT_EQ(reply.body["result"], whole.body["result"]);
    const std::string logged = logText(reply.body);
    for (const char* shown :
         {"\"NetLiquidation\"", "\"NetLiquidationByCurrency\"", "\"AvailableFunds\""}) {
        EXPECT_NE(logged.find(shown), std::string::npos) << shown << " in " << logged;
        EXPECT_EQ(logged.find(shown), logged.rfind(shown)) << shown << " twice in " << logged;
    }
    for (const char* left : {"BuyingPower", "FullAvailableFunds", "TotalCashValue"})
        EXPECT_EQ(logged.find(left), std::string::npos) << left << " in " << logged;
    EXPECT_FALSE(answered.empty());
}

// Depth runs at once are bounded: an expansion of twelve runs of two snapshots each
// has ten taken and two refused before they subscribe; the subscriptions end with
// their runs, so the next run takes its snapshots.
TEST_F(StallE2E, DepthRunsAtOnceAreBounded) {
    auto reply = service->execute("expand depth AAPL 2 {1..12}");
    ASSERT_EQ(reply.status, 200u) << reply.body.dump().substr(0, 300);
    const Json& results = reply.body["result"];
    ASSERT_EQ(results.size(), 12u);
    size_t taken = 0, refused = 0;
    for (const auto& r : results) {
        if (r.contains("depth")) {
            ++taken;
            EXPECT_EQ(r["count"], 2) << r.dump().substr(0, 300);
        } else {
            ++refused;
            EXPECT_EQ(r["error"], "Market depth is open for 10 runs already; at most 10 at once");
        }
    }
    EXPECT_EQ(taken, 10u);
    EXPECT_EQ(refused, 2u);
    reply = service->execute("depth AAPL 1");
    ASSERT_EQ(reply.status, 200u) << reply.body.dump().substr(0, 300);
    EXPECT_EQ(reply.body["result"]["count"], 1);
}

}  // namespace
}  // namespace kx::test
