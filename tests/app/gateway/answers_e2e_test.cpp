// What a client reads over the gateway against kx-gateway-sim: the lines a command
// logged under `log`, errors in the user's text as 400 with their message, and
// failures answered as errors.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <date/date.h>

#include "tests/app/service/e2e.hpp"

namespace kx::test {
namespace {

using Json = nlohmann::ordered_json;

struct AnswersE2E : SharedServiceE2E<AnswersE2E> {};

std::function<void(const Json&)> logs(std::string part) {
    return
        [part](const Json& b) { EXPECT_NE(logText(b).find(part), std::string::npos) << b.dump(); };
}
std::function<void(const Json&)> both(std::function<void(const Json&)> a,
                                      std::function<void(const Json&)> b) {
    return [a, b](const Json& e) {
        a(e);
        b(e);
    };
}
// A COMMAND_ERROR whose message holds `part`, with no result, and a log that holds
// `logged`, or no line at all when `logged` is empty.
std::function<void(const Json&)> refused(std::string part, std::string logged) {
    return [part, logged](const Json& b) {
        EXPECT_EQ(b["error"]["code"], "COMMAND_ERROR");
        const std::string message =
            b["error"]["message"].is_string() ? b["error"]["message"].get<std::string>() : "";
        EXPECT_NE(message.find(part), std::string::npos) << b.dump();
        EXPECT_FALSE(b.contains("result"));
        ASSERT_TRUE(b["log"].is_array());
        if (logged.empty()) {
            EXPECT_EQ(b["log"], Json::array()) << b.dump();
        } else {
            EXPECT_NE(logText(b).find(logged), std::string::npos) << b.dump();
        }
    };
}

TEST_F(AnswersE2E, TheLogKeyCarriesWhatTheCommandLogged) {
    ASSERT_EQ(service->execute("ifthen if AAPL bid > 100000: say never").status, 200u);
    runTable(*service,
             {// 100 AAPL held at 150.25: a buy above 165.28 is refused, and the log says why.
              {"buy AAPL 10 LMT @ (+ 170 10) preview", 400,
               both(refused("outside the safe bounds", "Safe bounds (0.1) exceeded"),
                    logs("Safe bounds (0.1) exceeded"))},
              {"iflist", 200, logs("AAPL bid > 100000")},
              {"paper AAPL 10 1", 200, both(result(nullptr), logs("[AAPL] Profit Report"))},
              {"alias", 200, [](const Json& b) { EXPECT_EQ(b["log"], Json::array()) << b.dump(); }},
              {"nosuchcommand", 404,
               [](const Json& b) { EXPECT_EQ(b["log"], Json::array()) << b.dump(); }}});
}

TEST_F(AnswersE2E, TheLogOfALargeListingIsBounded) {
    auto reply = service->execute("expand paper AAPL {1..1500} 1");
    ASSERT_EQ(reply.status, 200u) << reply.body.dump();
    const Json& log = reply.body["log"];
    ASSERT_EQ(log.size(), 1001u);
    EXPECT_LE(log.dump().size(), 256u * 1024);
    EXPECT_TRUE(log.back()["text"].get<std::string>().ends_with("more log lines left out"))
        << log.back();

    // The listing of 3,000 commands is one line longer than the bound: it is cut, and
    // the lines of the commands after it come while they fit.
    reply = service->execute("expand calendar AAPL{1..3000} positions");
    ASSERT_EQ(reply.status, 200u) << reply.body.dump().substr(0, 2000);
    const Json& more = reply.body["log"];
    EXPECT_LE(more.dump().size(), 256u * 1024);
    ASSERT_GT(more.size(), 100u);
    EXPECT_NE(logText(reply.body).find("more bytes cut]"), std::string::npos);
    EXPECT_TRUE(more.back()["text"].get<std::string>().ends_with("more log lines left out"));
}

// An SPX weekly option is named by its trading class, as the broker names it, and the
// name it is answered with reads back.
TEST_F(AnswersE2E, SpxWeeklyOptionsAreNamedByTheirClass) {
    // The simulator's first SPXW expiration: the day after its UTC start day.
    const date::year_month_day expiry{date::floor<date::days>(std::chrono::system_clock::now()) +
                                      date::days(1)};
    const std::string name = "SPXW" + date::format("%y%m%d", expiry) + "C05005000";
    auto added = service->execute("add " + name);
    ASSERT_EQ(added.status, 200u) << added.body.dump();
    EXPECT_EQ(added.body["result"]["added"], Json::array({name})) << added.body.dump();
    auto qualified = service->execute("qualify " + name);
    ASSERT_EQ(qualified.status, 200u) << qualified.body.dump();
    EXPECT_NE(qualified.body["result"][0]["conId"], 0) << qualified.body.dump();
    EXPECT_EQ(service->execute("remove " + name).status, 200u);
}

// ifthen answers the id of the predicate it made, which ifrm takes.
TEST_F(AnswersE2E, IfthenAnswersTheNewPredicatesId) {
    auto first = service->execute("ifthen if MSFT bid > 100000: say never");
    auto second = service->execute("ifthen if MSFT ask > 100000: say never");
    ASSERT_EQ(first.status, 200u) << first.body.dump();
    ASSERT_EQ(second.status, 200u) << second.body.dump();
    ASSERT_TRUE(first.body["result"]["id"].is_number_integer()) << first.body.dump();
    const long long id = first.body["result"]["id"].get<long long>();
    EXPECT_NE(second.body["result"]["id"], id);
    EXPECT_NE(logText(first.body).find("[" + std::to_string(id) + "] Parsed: "), std::string::npos)
        << first.body.dump();
    EXPECT_EQ(service->execute("ifrm " + std::to_string(id)).status, 200u);
}

TEST_F(AnswersE2E, ErrorsInTheUsersTextAnswer400WithTheirMessage) {
    runTable(
        *service,
        {{"buy {1..3}", 400, refused("No terminal matches '{'", "")},
         {"qualify X:ABC", 400,
          refused("Invalid contract type requested: X", "Invalid contract type: X")},
         {"expand rid {a..b}", 400,
          refused("Invalid range: a..b", "Expanding request into commands: rid {a..b}")},
         {"colorset nan", 400, refused("Wrong color format nan", "Setting toolbar style: nan")},
         {"cancel :999", 400, refused("No quote row for :999", "")},
         {"straddle A-B-C", 400, refused("Expected one trading class after the symbol", "")},
         {"fast AAPL c 1000 1 1 -1 1", 400,
          refused("expirationAway must be", "Argument validation failed")},
         {"paper AAPL 10abc 1", 400, refused("qty must be a number", "Argument validation failed")},
         {"simulate commission qty 7abc", 400, refused("qty needs a number, not 7abc", "")},
         {"prequalify AAPL 4294967296", 400,
          refused("days must be a whole number", "Argument validation failed")},
         {"auto start builtin:a:b z", 400,
          refused("templateName arg must have namespace builtin: or file: - given builtin:a:b",
                  "")},
         {"auto preview builtin:algo_flipper.dsl z 'watch_symbol=SP\"Y'", 400,
          refused("Template property 'watch_symbol' may not hold a double quote or a line "
                  "break: SP\"Y",
                  "")},
         {"auto preview builtin:nosuch.dsl z", 400,
          refused("Built-in template 'nosuch.dsl' not found. Available: ", "")},
         {"remove MSFT", 400,
          refused("No live quote to remove for: MSFT",
                  "Failed to unsubscribe for: Stock(conId=272093")}});
}

// Mistakes in the user's text answer 400 with what is wrong, wherever in the command
// they are found: none is taken for a fault of the service.
TEST_F(AnswersE2E, InputMistakesFoundDeepInACommandAnswer400) {
    runTable(
        *service,
        {{"buy", 400, refused("Why didn't you provide a buy specification to run?", "")},
         {"buy AAPL 10 LMT @ (/ 1 0) preview", 400,
          refused("[AAPL] The calculated price (/ 1 0) has no number as its result",
                  "Calculating: (/ 1 0)")},
         {"buy ZZQX (+ 1 2) LMT", 400,
          refused("a quantity needs a number, not the calculation (+ 1 2)", "")},
         {"fast NOSUCH C 1000 0 0 0 0", 400,
          refused("No option chain found for NOSUCH", "[chains] Fetching for NOSUCH")},
         {"straddle NOSUCH 0", 400,
          refused("No contract found for: NOSUCH",
                  "No contract ID resolved for: Stock(symbol='NOSUCH'")},
         {"straddle AAPL abc", 400, refused("Not a finite number: ABC", "")},
         {"straddle AAPL v x 0 10", 400,
          refused("Vertical side must be C or P (call or put), not X", "")},
         {"straddle AAPL v c 0", 400,
          refused("A vertical needs a side and two offsets: straddle AAPL v c|p", "")},
         {"auto stop builtin:algo_flipper.dsl nosuchinstance", 400,
          refused("No active instance 'nosuchinstance' of template 'builtin:algo_flipper.dsl' "
                  "to stop",
                  "")},
         {"align NOSUCH", 400,
          refused("No contract found for: NOSUCH", "[NOSUCH] Using ATM width: 10")},
         // The simulator's five AAPL strikes hold no vertical 10 and 30 points out.
         {"align AAPL", 400,
          refused("A vertical needs two different strikes", "[AAPL] Using ATM width: 10")},
         {"prequalify NOSUCH", 400,
          refused("No option chain for NOSUCH: No option chain found for NOSUCH",
                  "[chains] Fetching for NOSUCH")},
         {"range NOSUCH 5", 400,
          refused("No contract found for: NOSUCH",
                  "No contract ID resolved for: Stock(symbol='NOSUCH'")},
         {"range ../x 5", 400,
          refused("'../X' cannot name a strike file: use a plain root name", "")},
         {"range /ES 5", 400,
          refused("'/ES' cannot name a strike file: use a plain root name", "")},
         {"alert SPY on bar abc", 400,
          refused("Not a bar length in seconds: abc", "[SPY] Updating alert settings...")},
         {"alert SPY off bar 300 1d", 400,
          refused("Not a bar length in seconds: 1d", "[SPY] Updating alert settings...")},
         {"expand", 400, refused("expand: no command to run", "Expanding request into commands: ")},
         {"paper AAPL 10 -1", 400, refused("[AAPL] A price must be above 0, not -1.0", "")},
         {"paper NOPE.X 5", 400,
          refused("Contract not found for: NOPE.X",
                  "No contract ID resolved for: Stock(symbol='NOPE.X'")},
         {"qualify AAPL270106X00190000", 400,
          refused("Invalid option format right: X in AAPL270106X00190000",
                  "Qualifying for names: [\"AAPL270106X00190000\"]")},
         {"qsave g NVDA260501X00175000", 400,
          refused("Invalid option format right: X in NVDA260501X00175000", "")},
         {"simulate commission side XYZ", 400,
          refused("side must be BOT (a purchase) or SLD (a sale), not XYZ", "")},
         {"simulate commission qty 0", 400,
          refused("A simulated fill needs a quantity other than 0", "")},
         {"scale AAPL 0 LMT @ 1", 400,
          refused("[AAPL] A quantity of 0 orders nothing", "[AAPL 0 LMT @ 1] Requesting")},
         {"dex SPY 2026-13-01", 400,
          refused("Expiration '2026-13-01' is not MM-DD: give MM-DD, YYMMDD or YYYYMMDD", "")},
         {"gex SPY 2027-01-07", 400,
          refused("Expiration '2027-01-07' is not MM-DD: give MM-DD, YYMMDD or YYYYMMDD", "")},
         {"daydumper SPY 7 \"7 mins\"", 400,
          refused("Unknown bar size: 7 mins (known: 1 secs, 5 secs,", "")},
         {"ifthen if AAPé bid > 3: say u", 400,
          refused("No instrument can be asked for with this text: text is not printable ASCII: "
                  "'AAPé'",
                  "[if AAPé bid > 3: say u] Configuring predicate...")}});
    // A stop of an instance that was stopped is refused the same way.
    const std::string flipper = "builtin:algo_flipper.dsl twice";
    ASSERT_EQ(service
                  ->execute("auto start " + flipper +
                            " watch_symbol=AAPL algo_symbol=MNQ trade_symbol=AAPL "
                            "evict_symbol=AAPL timeframe=35 algo=a qty=1 offset=0.5 "
                            "profit_pts=4 loss_pts=7 flip_sides=none")
                  .status,
              200u);
    runTable(*service, {{"auto stop " + flipper, 200},
                        {"auto stop " + flipper, 400,
                         refused("No active instance 'twice' of template "
                                 "'builtin:algo_flipper.dsl' to stop",
                                 "")}});
}

// Inputs that once failed as faults of the service and that mean something: a
// negative ATM width, the continuous history of a future (the front ES, by its id:
// this test binary fixes a futures month the simulator does not list).
TEST_F(AnswersE2E, InputsThatOnceFailedNowRun) {
    runTable(*service, {{"align AAPL -10", 200, logs("[AAPL] Using ATM width: -10.0")},
                        {"daydumper 600000001", 200, logs("Saved to: ")}});
}

// A quote row past the list is the same mistake in every command that reads rows.
TEST_F(AnswersE2E, ARowPastTheListAnswersTheSame400Everywhere) {
    for (const char* line : {"cancel :999", "qquote :999", "straddle :999 0", "chains :999",
                             "remove :999", "fast :999 C 1000 0 0 0 0"}) {
        runTable(*service, {{line, 400, refused("No quote row for :999", "")}});
    }
    runTable(*service,
             {{"align :999", 400, refused("No quote row for :999", "[:999] Using ATM width: 10")},
              {"qualify :999", 400,
               refused("No quote row for :999", "Qualifying for names: [\":999\"]")}});
}

TEST_F(AnswersE2E, RefusalsNameTheirCause) {
    runTable(*service,
             {{"buy AAPL 0 MKT", 400, refused("A quantity of 0 orders nothing", "Requesting")},
              {"buy /ES 0 MKT", 400,
               refused("A quantity of 0 orders nothing", "[/ES 0 MKT] Requesting")},
              {"limit AAPL", 400, refused("limit asks for the side", "")},
              {"buy AAPL 10 MKT config tif=none", 400,
               refused("The setting tif=None needs a value",
                       "[AAPL 10 MKT config tif=none] Requesting")}});
}

TEST_F(AnswersE2E, FailuresAnswerErrors) {
    runTable(*service,
             {{"details NOSUCHQ", 400,
               refused("[NOSUCHQ] Contract not usable", "Contract not usable for detail request")},
              {"math (* 1E+300 1E+300)", 400, refused("beyond the range", "calculation error")},
              {"math (/ 1 0)", 400, refused("has no number as its result", "calculation error")},
              {"math (+ 1 2)", 200,
               both([](const Json& b) { EXPECT_EQ(b["result"]["result"], 3.0) << b.dump(); },
                    logs("[(+ 1 2)]: 3.0000"))},
              {"qualify NOSUCH", 400,
               refused("No contract found for: NOSUCH", "No contract ID resolved for")},
              {"buy NOSUCH 10 MKT", 400,
               refused("Contract not found for: NOSUCH", "Contract not found for: NOSUCH")},
              {"clear bogus", 400, refused("Unknown clear target: bogus", "")}});
}

TEST_F(AnswersE2E, WithoutTheBrokerAccountViewsAnswerErrors) {
    // The simulator refuses new sessions for a while, then drops this one.
    ASSERT_TRUE(service->sim.command("refuse 4000").starts_with("ok"));
    ASSERT_TRUE(service->sim.command("drop").starts_with("ok"));
    for (int i = 0; i < 200 && service->get("/health").body["ib_connected"] == true; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Each connect attempt starts from an empty account summary.
    for (int i = 0; i < 300 && service->execute("balance").status == 200; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    runTable(*service,
             {{"balance", 400, refused("Not connected to the broker: no account values", "")},
              {"positions", 400, refused("Not connected to the broker", "")}});
    for (int i = 0; i < 1000 && service->get("/health").body["ib_connected"] != true; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(service->execute("balance").status, 200u);
}

// The options-data service down: chains and dex answer the same outage, 503 with its
// name, not as the user's mistake nor as a fault of this service.
TEST(OptionsServiceOutageE2E, ChainsAndDexAnswerTheSame503) {
    uint16_t closed = 0;
    {
        boost::asio::io_context io;
        boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
        closed = probe.local_endpoint().port();
    }  // nothing listens there now
    ServiceE2E s({{"TRADIER_KEY", "test-token"},
                  {"KESTRELIX_TRADIER_URL", "https://127.0.0.1:" + std::to_string(closed)}});
    ASSERT_EQ(s.execute("add AAPL").status, 200u);
    auto outage = [](const Json& b) {
        EXPECT_EQ(b["error"]["code"], "SERVICE_UNAVAILABLE") << b.dump();
        EXPECT_EQ(b["error"]["service"], "options data service");
        EXPECT_TRUE(b["error"]["message"].get<std::string>().starts_with(
            "options data service unavailable: 127.0.0.1:"))
            << b.dump();
    };
    // dex needs the live price first: wait for it.
    ServiceE2E::Reply dex;
    waitFor([&] {
        dex = s.execute("dex AAPL 01-06");
        return dex.status != 400;
    });
    EXPECT_EQ(dex.status, 503u) << dex.body.dump();
    outage(dex.body);
    runTable(s, {{"chains AAPL", 503, outage}, {"gex AAPL 01-06", 503, outage}});
}

// The options-data service behind a listener that never answers: an expansion over
// many symbols ends (their waits share one deadline), each symbol's error naming the
// service; one symbol alone answers the outage as 503.
TEST(OptionsServiceOutageE2E, ManySymbolsAtOnceEndWithTheOutageNamed) {
    boost::asio::io_context io;
    // Listens, and never accepts nor answers.
    boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const std::string url = "https://127.0.0.1:" + std::to_string(silent.local_endpoint().port());
    ServiceE2E s({{"TRADIER_KEY", "test-token"}, {"KESTRELIX_TRADIER_URL", url}});
    for (const std::string line : {"expand chains Z{1..300}", "expand prequalify Z{1..300}"}) {
        SCOPED_TRACE(line);
        const auto reply = s.execute(line);
        ASSERT_EQ(reply.status, 200u) << reply.body.dump().substr(0, 300);
        const Json& results = reply.body["result"];
        ASSERT_EQ(results.size(), 300u);
        for (const auto& r : results)
            ASSERT_TRUE(r["error"].get<std::string>().starts_with(
                "options data service unavailable: 127.0.0.1:"))
                << r.dump();
    }
    const auto alone = s.execute("prequalify Z1");
    EXPECT_EQ(alone.status, 503u) << alone.body.dump();
    EXPECT_EQ(alone.body["error"]["service"], "options data service");
}

}  // namespace
}  // namespace kx::test
