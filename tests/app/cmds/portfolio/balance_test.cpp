// balance over the record's account summary.

#include "tests/app/cmds/portfolio/views_fixture.hpp"

namespace kx::test {
namespace {

// The summary is set straight on the record, so these tests run without connecting to a simulator.
// The keys are chosen for the prefix matching: "avail" reaches both AvailableFunds and the
// lower-case availableExtra only if case is ignored.
struct Balance : ViewsFixture {
    void SetUp() override {
        record.summary = {{"AvailableFunds", "1000"},
                          {"BuyingPower", "4000"},
                          {"NetLiquidation", "2000"},
                          {"availableExtra", "7"}};
    }
    // The one logged mapping, read back.
    json shown() const {
        // Exactly one line must have been logged since the last clear, so a test clears the logs
        // before each run it reads back.
        EXPECT_EQ(logs.lines().size(), 1u);
        return json::parse(logs.lines().back());
    }
};

TEST_F(Balance, NoSummaryWithoutTheBrokerIsAnError) {
    record.summary.clear();
    for (const char* args : {"", "avail"}) {
        logs.clear();
        EXPECT_EQ(runop("balance", args),
                  json({{"error", "Not connected to the broker: no account values"}}));
        EXPECT_TRUE(logs.lines().empty());
    }
}

TEST_F(Balance, WordsSelectByCaseBlindPrefixButTheWholeSummaryIsReturned) {
    const json whole = {{"AvailableFunds", "1000"},
                        {"BuyingPower", "4000"},
                        {"NetLiquidation", "2000"},
                        {"availableExtra", "7"}};
    struct Case {
        const char* args;
        // What the log must show, which is only the selected values. The command's result is
        // compared with the whole summary in each case, even when no key matches.
        json logged;
    } cases[] = {
        {"", whole},
        {"avail", {{"AvailableFunds", "1000"}, {"availableExtra", "7"}}},
        {"BuyingPower AvailableFunds", {{"AvailableFunds", "1000"}, {"BuyingPower", "4000"}}},
        {"buying BUYING", {{"BuyingPower", "4000"}}},
        {"nosuch", json::object()},
        {"\"\"", whole},
    };
    for (const auto& c : cases) {
        logs.clear();
        EXPECT_EQ(runop("balance", c.args), whole) << c.args;
        EXPECT_EQ(shown(), c.logged) << c.args;
    }
}

}  // namespace
}  // namespace kx::test
