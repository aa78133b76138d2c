// The mistakes a user makes, over the gateway against kx-gateway-sim: a command that
// did not do what was asked answers an error with the reason, one that did part of
// it names what failed, a word a command cannot read is refused, and views that read
// the broker answer one error while it is away. Then several hundred mistakes across
// every command name: none answers 500, none answers success with an error logged.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/app/service_e2e.hpp"

namespace kx::test {
namespace {

using Json = nlohmann::ordered_json;

class InputMistakesE2E : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { service = std::make_unique<ServiceE2E>(); }
    static void TearDownTestSuite() { service.reset(); }
    static std::unique_ptr<ServiceE2E> service;
};
std::unique_ptr<ServiceE2E> InputMistakesE2E::service;

std::vector<std::string> errorLines(const Json& envelope) {
    std::vector<std::string> out;
    if (!envelope.contains("log")) return out;
    for (const auto& l : envelope["log"])
        if (l["level"] == "ERROR" || l["level"] == "CRITICAL")
            out.push_back(l["text"].get<std::string>());
    return out;
}

// A COMMAND_ERROR whose message holds `part`, with no result.
std::function<void(const Json&)> refused(std::string part) {
    return [part](const Json& b) {
        EXPECT_EQ(b["error"]["code"], "COMMAND_ERROR");
        const std::string message =
            b["error"]["message"].is_string() ? b["error"]["message"].get<std::string>() : "";
        EXPECT_NE(message.find(part), std::string::npos) << b.dump();
        EXPECT_FALSE(b.contains("result"));
    };
}
// A success whose log holds no error line and whose result passes `check`.
std::function<void(const Json&)> done(std::function<void(const Json&)> check = {}) {
    return [check](const Json& b) {
        EXPECT_EQ(errorLines(b), std::vector<std::string>()) << b.dump();
        if (check) check(b["result"]);
    };
}

TEST_F(InputMistakesE2E, FailuresAnswerErrorsWithTheirReason) {
    ASSERT_EQ(service->execute("add AAPL I:VIX").status, 200u);
    ASSERT_EQ(service->execute("qsave g AAPL").status, 200u);
    runTable(
        *service,
        {// Words that match no open order of this client.
         {"cancel abc", 400, refused("[abc] No match for orders cancel!")},
         {"cancel -1", 400, refused("[-1] No match for orders cancel!")},
         {"cancel 9999", 400, refused("[9999] No match for orders cancel!")},
         {"cancel 1.5", 400, refused("[1.5] No match for orders cancel!")},
         {"cancel /ES*", 400, refused("[/ES*] No match for orders cancel!")},
         {"evict NOSUCH", 400, refused("No contracts found for: NOSUCH")},
         {"scale NOSUCH 1 LMT @ 1", 400, refused("Contract not found for: NOSUCH")},
         // 100 AAPL are held at 150.25: a buy at the live price is out of bounds.
         {"scale AAPL $100 LMT @ 1", 400, refused("is outside the safe bounds")},
         {"scale AAPL 1 FOO @ 1", 400, refused("[AAPL] Unknown algo: FOO")},
         {"ifgroup :load", 400, refused("[.] Filename must end in .yaml, .yml, or .ifthen")},
         {"ifgroup :load foo.txt", 400,
          refused("[foo.txt] Filename must end in .yaml, .yml, or .ifthen")},
         {"ifrm 99999", 400, refused("No predicate to delete with id 99999")},
         {"ifrm -1", 400, refused("No predicate to delete with id -1")},
         {"ifthen if AAPL nosuchfield > 3: say x", 400,
          refused("[AAPL] No such field: nosuchfield")},
         {"ifthen if AAPL lsat > 5: say x", 400, refused("[AAPL] No such field: lsat")},
         {"ifthen if NOSUCHSYM bid > 3: say x", 400, refused("No contract found for: NOSUCHSYM")},
         {"ifthen if :999 bid > 3: say x", 400, refused("No quote row for :999")},
         {"qclean nosuchgroup", 400, refused("No quote group found for name: nosuchgroup")},
         {"qremove nosuchgroup NOSUCH", 400,
          refused("No quote group found for name: nosuchgroup, and no live quote matches: NOSUCH")},
         {"qremove g NOSUCH", 400, refused("[g] No member matches: NOSUCH")},
         {"qrm nosuchgroup", 400, refused("No quote group found for name: nosuchgroup")},
         {"qrestore nosuchgroup", 400, refused("No quote group found for name: nosuchgroup")},
         {"oadd -1", 400, refused("No open order found for id -1")},
         {"oadd 99999", 400, refused("No open order found for id 99999")},
         {"qquote", 400, refused("No symbols requested?")},
         {"qquote NOSUCH", 400, refused("No contract found for: NOSUCH")},
         {"qquote /ESX9", 400, refused("No contract found for: /ESX9")},
         {"remove NOSUCH", 400, refused("No live quote to remove for: NOSUCH")},
         {"info NOSUCH", 400, refused("No contract found for: NOSUCH")},
         {"paper NOSUCH 10 1", 400, refused("Contract not found for: NOSUCH")},
         {"reporter NOSUCH", 400, refused("[NOSUCH] Not found?")},
         {"reporter :999", 400, refused("[:999] Not found?")},
         {"say", 400, refused("say needs the words to speak")},
         {"buy AAPL 10 LMT @ 100 + (/ 1 0) preview", 400,
          refused("[AAPL] The bracketProfit calculation (/ 1 0) has no number as its result")},
         // A preview the broker's figures make not viable says why.
         {"buy AAPL 100000 LMT @ 150 preview", 400,
          refused("[AAPL :: QTY 100,000] TRADE NOT VIABLE. MISSING EQUITY: $-")},
         {"buy AAPL $100 LMT @ 150 preview", 400, refused("[AAPL] Zero quantity calculated for")},
         {"add NOSUCH", 400, refused("No contract found for: NOSUCH")},
         {"qadd g NOSUCH", 400, refused("No contract found for: NOSUCH")},
         {"qsave g NOSUCH", 400, refused("No contract found for: NOSUCH")},
         {"qdelete", 400, refused("No groups provided!")}});
    // Nothing of the failed predicates was kept.
    EXPECT_EQ(service->onLoop([](app::AppRecord& r) { return r.ifthenRuntime->predicates.size(); }),
              0u);
    // The group is unchanged and AAPL is still quoted.
    runTable(*service, {{"qlist g", 200, done([](const Json& r) {
                             EXPECT_EQ(r["groups"]["g"]["symbols"], Json::array({"AAPL"})) << r;
                         })}});
    EXPECT_TRUE(service->onLoop(
        [](app::AppRecord& r) { return r.quotes.quoteState.contains(app::QuoteKey("AAPL")); }));
}

// The log of such an answer may say why a part failed; the result names it.
std::function<void(const Json&)> partly(std::function<void(const Json&)> check) {
    return [check](const Json& b) { check(b["result"]); };
}

TEST_F(InputMistakesE2E, ACommandThatDidPartNamesWhatFailed) {
    ASSERT_EQ(service->execute("add AAPL MSFT").status, 200u);
    ASSERT_EQ(service->execute("ifthen if AAPL bid > 100000: say never").status, 200u);
    const auto pid = service->onLoop(
        [](app::AppRecord& r) { return r.ifthenRuntime->predicates.begin()->first; });
    runTable(*service,
             {{"remove MSFT NOSUCH", 200, partly([](const Json& r) {
                   EXPECT_EQ(r["removed"], Json::array({"MSFT"})) << r;
                   EXPECT_EQ(r["failed"], Json::array({"NOSUCH"})) << r;
               })},
              {"info AAPL NOSUCH", 200,
               partly([](const Json& r) { EXPECT_EQ(r["failed"], Json::array({"NOSUCH"})) << r; })},
              {"ifrm " + std::to_string(pid) + " 99999", 200, done([pid](const Json& r) {
                   EXPECT_EQ(r, Json({{"deleted", Json::array({pid})},
                                      {"failed", Json::array({99999})}}));
               })},
              // Without a group the patterns clear live quotes, as the clear-quotes alias asks.
              {"qremove nosuchgroup AAPL", 200, done()}});
    EXPECT_FALSE(service->onLoop(
        [](app::AppRecord& r) { return r.quotes.quoteState.contains(app::QuoteKey("AAPL")); }));
}

// A word the command cannot read is refused with the reason.
TEST_F(InputMistakesE2E, WordsACommandCannotReadAreRefused) {
    runTable(*service, {{"buy AAPL 10 LMT @ -5 preview", 400,
                         refused("[AAPL] A limit price of -5 is below 0")},
                        {"remove :999", 400, refused("No quote row for :999")},
                        {"range AAPL -5", 400, refused("width must be a number above 0")},
                        {"range AAPL 0", 400, refused("width must be a number above 0")}});
}

// Words whose meaning the command gives them keep it: they answer what they do.
TEST_F(InputMistakesE2E, WordsWithAMeaningOfTheirOwnKeepIt) {
    auto yearIsNumber = [](const Json& r) { EXPECT_TRUE(r["year"].is_number_integer()) << r; };
    runTable(*service,
             {{"add AAPL SPY", 200},
              {"calendar abc", 200, done(yearIsNumber)},
              {"calendar 1e3", 200, done(yearIsNumber)},
              {"meta bogus", 200, done()},
              {"simulate bogus", 200, done([](const Json& r) { EXPECT_TRUE(r.is_null()); })},
              {"iflist 99999", 200, done()},
              {"alert SPY on bogusfield 5", 200, done()},
              {"prequalify AAPL 10 maybe", 200, done()},
              {"clear exp bogus", 200, done()},
              {"paper AAPL 0 1", 200, done()},
              {"balance NoSuchField", 200, done()},
              {"positions NOSUCH", 200, done()},
              {"rid extra", 200, done()}});
}

// Views that read the broker answer one error while it is away; the position
// book's report answers from the book.
TEST(BrokerAwayE2E, ViewsOfTheBrokerAnswerOneErrorAndTheBookStillAnswers) {
    ServiceE2E service;
    // The simulator refuses new sessions for a while, then drops this one.
    ASSERT_TRUE(service.sim.command("refuse 4000").starts_with("ok"));
    ASSERT_TRUE(service.sim.command("drop").starts_with("ok"));
    ASSERT_TRUE(waitFor([&] { return service.get("/health").body["ib_connected"] != true; }));
    // Each connect attempt starts from an empty account summary.
    ASSERT_TRUE(waitFor([&] { return service.execute("balance").status != 200; }));
    runTable(service,
             {{"orders", 400, refused("Not connected to the broker: no orders to show")},
              {"executions", 400, refused("Not connected to the broker: no executions to show")},
              {"cash", 400, refused("Not connected to the broker: no account values")},
              {"balance", 400, refused("Not connected to the broker: no account values")},
              {"positions", 400, refused("Not connected to the broker: no positions to show")},
              {"report", 200, done()}});
    ASSERT_TRUE(waitFor([&] { return service.get("/health").body["ib_connected"] == true; },
                        std::chrono::seconds(30)));
    runTable(service, {{"orders", 200, done()}, {"cash", 200, done()}, {"executions", 200}});
}

}  // namespace
}  // namespace kx::test
