// Numbers and language edges over the HTTP gateway of a service connected to
// kx-gateway-sim: money turns into whole units exactly, numbers that are not
// finite or not sane are refused with a message that names them, and syntax
// errors come at their position before anything is evaluated or built.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/app/service/e2e.hpp"
#include "trading/ifthen_runtime.hpp"

namespace kx::test {
namespace {

using Json = nlohmann::ordered_json;

struct ExactNumbersE2E : SharedServiceE2E<ExactNumbersE2E> {};

// Each line answers 400 with a COMMAND_ERROR whose message holds its part.
void expectRefused(ServiceE2E& s, const std::vector<std::pair<std::string, std::string>>& rows) {
    for (const auto& [line, message] : rows) {
        SCOPED_TRACE(line);
        auto reply = s.execute(line);
        EXPECT_EQ(reply.status, 400u) << reply.body.dump();
        const Json& error = reply.body["error"];
        EXPECT_EQ(error["code"], "COMMAND_ERROR") << reply.body.dump();
        EXPECT_NE(error["message"].dump().find(message), std::string::npos) << reply.body.dump();
    }
}

// Exact multiples of the unit cost, each of which binary floating point sizes one
// unit short: the preview's order holds every unit the money pays for.
TEST_F(ExactNumbersE2E, MoneyBuysTheWholeUnitsItPaysFor) {
    struct Case {
        std::string what, line;
        double units;
        std::string ordering;  // the start of the logged line
    };
    const Case cases[] = {
        {"an option of multiplier 100 (SPY)", "buy K:500000025 $700 LMT @ 0.14 preview", 50,
         "Ordering 50 "},
        {"a stock", "buy AAPL $7 LMT @ 0.07 preview", 100, "Ordering 100 AAPL"},
        {"a future of multiplier 50 (RTY)", "buy K:600000006 $205030 LMT @ 2050.3 preview", 2,
         "Ordering 2 "},
        {"a currency pair", "buy F:EURUSD $1000.05 LMT @ 1.00005 preview", 1000, "Ordering 1,000 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto reply = service->execute(c.line);
        ASSERT_EQ(reply.status, 200u) << reply.body.dump();
        EXPECT_EQ(reply.body["result"]["order"]["totalQuantity"], c.units) << reply.body.dump();
        EXPECT_NE(logText(reply.body).find(c.ordering), std::string::npos) << logText(reply.body);
    }
}

// The one finite reading of a typed number, and the bound of a price, quantity or
// amount that reaches an order: each refusal is the caller's error and names the
// value.
TEST_F(ExactNumbersE2E, NumbersThatAreNotFiniteOrNotSaneAreRefused) {
    expectRefused(
        *service,
        {
            {"straddle AAPL inf", "Not a finite number: INF"},
            {"fast AAPL C 1e300 1 0 0 0 preview",
             "(1e300) because: amount must be a finite number up to 10,000,000,000"},
            {"modify 1 999999999999999",
             "The new limit price must be a positive number up to 100,000,000, not "
             "999999999999999.0"},
            {"ifthen if AAPL bid > 1e400: say never", "Not a finite number: 1e400"},
            {"buy AAPL 10 LMT @ 99999999999 preview",
             "The limit price 99999999999 is too large: an order takes at most 100,000,000"},
            {"buy AAPL $99999999999999 LMT @ 1 preview",
             "The amount $99,999,999,999,999.00 is too large"},
            {"buy K:600000001 100000000000 LMT @ 5000 preview",
             "The quantity 100,000,000,000.00 is too large"},
        });
    EXPECT_TRUE(service->onLoop([](app::AppRecord& r) {
        return r.ifthenRuntime->report().first.empty();
    })) << "no predicate was stored";
}

// The calculator reads the whole text before it evaluates anything.
TEST_F(ExactNumbersE2E, CalculatorSyntaxErrorsComeFirst) {
    expectRefused(*service, {{"math (og 1)/", "Unexpected character '/' at position 6"},
                             {"math (gains 3 6 9)/", "Unexpected character '/' at position 13"},
                             {"math _$5", "Unexpected character '$' at position 1"}});
}

// A spread leg whose symbol would be refused is made only once what follows it
// is read: the syntax error after it comes first, at its position.
TEST_F(ExactNumbersE2E, SpreadLegSyntaxErrorsComeAtTheirPosition) {
    expectRefused(*service, {{"add 'bto 1 BUY_1_AAPL\"'", "at line 1 col 17"},
                             {"add \"bto 1 BUY_1_AAPL MSFT\"", "at line 1, column 18"},
                             {"add \"bto buy_1_aapb 1\"", "at line 1, column 16"}});
}

}  // namespace
}  // namespace kx::test
