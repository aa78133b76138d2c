// What a client reads over the gateway against kx-gateway-sim: the lines a command
// logged under `log`, errors in the user's text as 400 with their message, and
// failures answered as errors.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/app/service_e2e.hpp"

namespace kx::test {
namespace {

using Json = nlohmann::ordered_json;

// One service, with its simulator, is started before the first test and shared by the whole suite.
// What a test changes in it, such as a predicate or the broker connection, is still there for the
// tests that follow. It is stopped in the teardown rather than when the program's static objects
// are destroyed.
class AnswersE2E : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { service = std::make_unique<ServiceE2E>(); }
    static void TearDownTestSuite() { service.reset(); }
    static std::unique_ptr<ServiceE2E> service;
};
std::unique_ptr<ServiceE2E> AnswersE2E::service;

// The texts of the answer's `log`, one line each.
std::string logText(const Json& envelope) {
    std::string out;
    // at throws when log or text is missing, which fails the test instead of passing for an empty
    // log.
    for (const auto& l : envelope.at("log")) out += l.at("text").get<std::string>() + "\n";
    return out;
}
// Makes a check for a row of the table. It holds its own copy of part, since it runs after this
// call has returned.
std::function<void(const Json&)> logs(std::string part) {
    return
        [part](const Json& b) { EXPECT_NE(logText(b).find(part), std::string::npos) << b.dump(); };
}
std::function<void(const Json&)> both(std::function<void(const Json&)> a,
                                      std::function<void(const Json&)> b) {
    // Both checks run even if the first one fails: a fatal assertion in a returns only from a.
    return [a, b](const Json& e) {
        a(e);
        b(e);
    };
}
// A COMMAND_ERROR whose message holds `part`, with no result, and a log that holds
// `logged`.
std::function<void(const Json&)> refused(std::string part, std::string logged = "") {
    return [part, logged](const Json& b) {
        EXPECT_EQ(b["error"]["code"], "COMMAND_ERROR");
        // A message that is not a string becomes empty text here, so the check below fails and
        // prints the whole answer, where a plain conversion would throw.
        const std::string message =
            b["error"]["message"].is_string() ? b["error"]["message"].get<std::string>() : "";
        EXPECT_NE(message.find(part), std::string::npos) << b.dump();
        EXPECT_FALSE(b.contains("result"));
        // Fatal, because logText goes through the entries and reads a text from each.
        ASSERT_TRUE(b["log"].is_array());
        EXPECT_NE(logText(b).find(logged), std::string::npos) << b.dump();
    };
}

TEST_F(AnswersE2E, TheLogKeyCarriesWhatTheCommandLogged) {
    // Puts a predicate in first, so that the iflist row below has one to log. Its bid of 100000 is
    // far above the prices used here.
    ASSERT_EQ(service->execute("ifthen if AAPL bid > 100000: say never").status, 200u);
    // The limit expression comes to 180. The bound is 150.25 * 1.1 = 165.275, shown as 165.28, so
    // the order is refused even as a preview. The last two rows show that a command that logs
    // nothing and a name that is not found both still carry log, as an empty list rather than
    // null.
    runTable(*service,
             {// 100 AAPL held at 150.25: a buy above 165.28 is refused, and the log says why.
              {"buy AAPL 10 LMT @ (+ 170 10) preview", 400,
               both(refused("outside the safe bounds"), logs("Safe bounds (0.1) exceeded"))},
              {"iflist", 200, logs("AAPL bid > 100000")},
              {"paper AAPL 10 1", 200, both(result(nullptr), logs("[AAPL] Profit Report"))},
              {"alias", 200, [](const Json& b) { EXPECT_EQ(b["log"], Json::array()) << b.dump(); }},
              {"nosuchcommand", 404,
               [](const Json& b) { EXPECT_EQ(b["log"], Json::array()) << b.dump(); }}});
}

TEST_F(AnswersE2E, TheLogOfALargeListingIsBounded) {
    // The braces expand to 1500 commands, enough to go past the limit on lines.
    auto reply = service->execute("expand paper AAPL {1..1500} 1");
    ASSERT_EQ(reply.status, 200u) << reply.body.dump();
    const Json& log = reply.body["log"];
    // 1000 lines are kept, and one closing line says that more were left out.
    ASSERT_EQ(log.size(), 1001u);
    size_t bytes = 0;
    for (const auto& l : log) bytes += l["text"].get<std::string>().size();
    // The texts together may take 256 KiB; the 100 bytes on top leave room for the closing line,
    // which is counted in the same sum.
    EXPECT_LE(bytes, 256u * 1024 + 100);
    EXPECT_TRUE(log.back()["text"].get<std::string>().ends_with("more log lines left out"))
        << log.back();
}

TEST_F(AnswersE2E, ErrorsInTheUsersTextAnswer400WithTheirMessage) {
    // Where refused gets a second text, the log must also hold what the command reported on its
    // way to the refusal. 10abc and 7abc must be refused whole, not read as the number they start
    // with. 4294967296 is 2 to the power of 32, which would wrap to 0 if it were cut down to 32
    // bits. Braces are ranges for expand only: in buy they reach the parser as they are and it
    // rejects them.
    runTable(
        *service,
        {{"buy {1..3}", 400, refused("No terminal matches '{'")},
         {"qualify X:ABC", 400,
          refused("Invalid contract type requested: X", "Invalid contract type: X")},
         {"expand rid {a..b}", 400,
          refused("Invalid range: a..b", "Expanding request into commands: rid {a..b}")},
         {"colorset nan", 400, refused("Wrong color format nan", "Setting toolbar style: nan")},
         {"cancel :999", 400, refused("No quote row for :999")},
         {"straddle A-B-C", 400, refused("Expected one trading class after the symbol")},
         {"fast AAPL c 1000 1 1 -1 1", 400, refused("expirationAway must be")},
         {"paper AAPL 10abc 1", 400, refused("qty must be a number")},
         {"simulate commission qty 7abc", 400, refused("qty needs a number, not 7abc")},
         {"prequalify AAPL 4294967296", 400, refused("days must be a whole number")},
         {"auto start builtin:a:b z", 400,
          refused("templateName arg must have namespace builtin: or file: - given builtin:a:b")},
         {"auto preview builtin:algo_flipper.dsl z 'watch_symbol=SP\"Y'", 400,
          refused("Template property 'watch_symbol' may not hold a double quote or a line "
                  "break: SP\"Y")},
         {"auto preview builtin:nosuch.dsl z", 400,
          refused("Built-in template 'nosuch.dsl' not found. Available: ")},
         {"remove MSFT", 400, refused("No live quote to remove for: MSFT")}});
}

TEST_F(AnswersE2E, RefusalsNameTheirCause) {
    // A quantity of 0 is refused for the stock and the future alike. In the last row none is read
    // as the absence of a value, which is why the message spells it None.
    runTable(
        *service,
        {{"buy AAPL 0 MKT", 400, refused("A quantity of 0 orders nothing", "Requesting")},
         {"buy /ES 0 MKT", 400, refused("A quantity of 0 orders nothing")},
         {"limit AAPL", 400, refused("limit asks for the side")},
         {"buy AAPL 10 MKT config tif=none", 400, refused("The setting tif=None needs a value")}});
}

TEST_F(AnswersE2E, FailuresAnswerErrors) {
    // The first product would be 1E+600, past the largest double of about 1.8E+308, and 1 / 0 has
    // no numeric result. Both must come back as errors with a message, not as infinity in the
    // JSON. The sum beside them shows that the same command does answer with a number.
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
              {"clear bogus", 400, refused("Unknown clear target: bogus")}});
}

TEST_F(AnswersE2E, WithoutTheBrokerAccountViewsAnswerErrors) {
    // The simulator refuses new sessions for a while, then drops this one.
    ASSERT_TRUE(service->sim.command("refuse 4000").starts_with("ok"));
    // Sent after the refusal is in force; the other way round, the service could reconnect before
    // the checks below ran.
    ASSERT_TRUE(service->sim.command("drop").starts_with("ok"));
    // The waits are bounded, here to 200 pauses of 10 ms, so a service that never notices the drop
    // fails in the table below instead of hanging the suite.
    for (int i = 0; i < 200 && service->get("/health").body["ib_connected"] == true; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Each connect attempt starts from an empty account summary.
    for (int i = 0; i < 300 && service->execute("balance").status == 200; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    runTable(*service, {{"balance", 400, refused("Not connected to the broker: no account values")},
                        {"positions", 400, refused("Not connected to the broker")}});
    // Allows 1000 pauses of 10 ms, about 10 s, for the service to connect again. The balance that
    // follows proves the recovery, and the shared service is connected again when the test ends.
    for (int i = 0; i < 1000 && service->get("/health").body["ib_connected"] != true; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(service->execute("balance").status, 200u);
}

}  // namespace
}  // namespace kx::test
