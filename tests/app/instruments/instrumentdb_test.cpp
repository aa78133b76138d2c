/*
 * Runs the instrument database against a scripted broker and checks what it learns, remembers and
 * answers. A contract is reduced to a key of security type and name; one details request per key
 * brings the order types, exchanges and price rules, and the record serves other contracts with
 * that key. Awaited calls fetch what is missing. Direct calls answer from what is known, and some
 * of them start a fetch that runs once the io_context does. Successful lookups go to disk, failed
 * ones are not stored.
 */
#include "app/instruments/instrumentdb.hpp"

#include "app/instruments/errors.hpp"
#include "tests/app/instruments/instrumentdb_fake.hpp"

namespace kx::app {
namespace {

using broker::ComboLeg;
using broker::Contract;
using util::Decimal;
using namespace kx::app::testing;

// Strikes give distinct contract ids (100 gives 1100), yet these options all reduce to the key
// ["OPT","NVDA"] and so share one record.
Contract nvdaOption(double strike) {
    return {.conId = 1000 + static_cast<int64_t>(strike),
            .symbol = "NVDA",
            .secType = "OPT",
            .strike = strike,
            .exchange = "CBOE",
            .tradingClass = "NVDA"};
}

class InstrumentDbTest : public ::testing::Test {
  protected:
    InstrumentDbTest() {
        state.broker.rules[32] = {{0, 0.01}};
        state.broker.rules[109] = optionRule();
        // Rule ids and exchanges pair up by position: SMART takes rule 32, AMEX and CBOE take 109.
        // Prices above 3 therefore step by 0.01 on SMART but by 0.05 on CBOE, so a rounded price
        // shows which rule was used.
        state.broker.details["NVDA"] = {
            detailsOf("32,109,109", "SMART,AMEX,CBOE", "LIT,LMT,MIT,MKT")};
        state.broker.details["AAPL"] = {detailsOf("26", "SMART")};
        state.broker.rules[26] = {{0, 0.01}};
    }
    TempDataDir dir;
    asio::io_context io;
    FakeState state{io};
};

TEST_F(InstrumentDbTest, LearnsAnInstrumentClassOnce) {
    IInstrumentDatabase db(state);
    auto record = run(io, db.iiCache().fetch(db, nvdaOption(100)));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->orderTypes, (std::set<std::string>{"LIT", "LMT", "MIT", "MKT"}));
    EXPECT_EQ(record->exchanges.at("SMART")->ruleId, 32);
    EXPECT_EQ(record->exchanges.at("AMEX")->ruleId, 109);
    EXPECT_EQ(record->exchanges.at("CBOE")->ruleId, 109);
    // Two exchanges share rule 109, yet it is requested once.
    EXPECT_EQ(state.broker.ruleRequests[109], 1);
    EXPECT_EQ(db.iiCache().lookup(nvdaOption(150)), record);  // same class, no request
    EXPECT_EQ(state.broker.detailRequests["NVDA"], 1);

    EXPECT_EQ(record->round("CBOE", 3.03).toString(), "3.05");
    EXPECT_EQ(record->round("CBOE", 3.03, ROUND::DOWN).toString(), "3.00");
    // An exchange outside the record is an error; there is no fallback to the SMART rule.
    EXPECT_THROW(record->round("ISE", 3.03), InstrumentKeyError);
    EXPECT_THROW(record->decimals("ISE"), InstrumentKeyError);
}

TEST_F(InstrumentDbTest, ConcurrentFetchesAskOnce) {
    // Keeps the first request pending while the second strike asks for the same key, so both
    // fetches must end with the same object.
    state.broker.delay = std::chrono::milliseconds(20);
    IInstrumentDatabase db(state);
    std::shared_ptr<const IInstrument> a, b;
    asio::co_spawn(io, db.iiCache().fetch(db, nvdaOption(100)),
                   [&](std::exception_ptr, auto r) { a = r; });
    asio::co_spawn(io, db.iiCache().fetch(db, nvdaOption(110)),
                   [&](std::exception_ptr, auto r) { b = r; });
    drain(io);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(state.broker.detailRequests["NVDA"], 1);
}

TEST_F(InstrumentDbTest, NothingLearnedIsNotKept) {
    IInstrumentDatabase db(state);
    Contract none{.conId = 5, .symbol = "NONE", .secType = "STK", .exchange = "SMART"};
    // No match and an ambiguous answer of two both count as nothing learned and give null.
    const std::vector<std::vector<broker::ContractDetails>> answers = {
        {}, {detailsOf("26", "SMART"), detailsOf("26", "SMART")}};
    for (const auto& answer : answers) {
        state.broker.details["NONE"] = answer;
        EXPECT_EQ(run(io, db.iiCache().fetch(db, none)), nullptr);
    }
    // The error thrown by the broker on a timeout becomes a null result and does not reach the
    // caller.
    state.broker.detailsTimeOut = true;
    EXPECT_EQ(run(io, db.iiCache().fetch(db, none)), nullptr);
    state.broker.detailsTimeOut = false;
    // One rule without levels spoils the whole record, although rule 26 is good.
    state.broker.details["NONE"] = {detailsOf("26,77", "SMART,ARCA")};  // rule 77 has no levels
    EXPECT_EQ(run(io, db.iiCache().fetch(db, none)), nullptr);
    // Two scripted answers, one timeout and one missing rule make four fetches, and each reached
    // the broker.
    EXPECT_EQ(state.broker.detailRequests["NONE"], 4);
    EXPECT_EQ(state.broker.ruleRequests[77], 1);

    state.broker.rules[77] = {{0, 0.05}};
    EXPECT_NE(run(io, db.iiCache().fetch(db, none)), nullptr);  // asked again, now found
    EXPECT_EQ(state.broker.detailRequests["NONE"], 5);
}

TEST_F(InstrumentDbTest, BrokenDetailsFailAndReleaseTheKey) {
    IInstrumentDatabase db(state);
    Contract bad{.conId = 6, .symbol = "BAD", .secType = "STK", .exchange = "SMART"};
    // Three rule ids cannot be paired with two exchanges, so the fetch throws instead of returning
    // null. The next fetch has an id that is not a number and fails with a different error, which
    // shows that it ran afresh.
    state.broker.details["BAD"] = {detailsOf("26,26,26", "SMART,ARCA")};
    EXPECT_THROW(run(io, db.iiCache().fetch(db, bad)), InstrumentAssertionError);
    state.broker.details["BAD"] = {detailsOf("26,x", "SMART,ARCA")};
    EXPECT_THROW(run(io, db.iiCache().fetch(db, bad)),
                 InstrumentValueError);  // not waiting on a held lock
    EXPECT_EQ(state.broker.detailRequests["BAD"], 2);
}

TEST(InstrumentKey, FirstNamePresent) {
    // The symbol wins over the local symbol, and the local symbol over the contract id. The id
    // stays a JSON number, 42 and not "42".
    const std::pair<Contract, std::string> cases[] = {
        {{.conId = 1,
          .symbol = "NVDA",
          .secType = "OPT",
          .localSymbol = "L",
          .tradingClass = "NVDA"},
         R"(["OPT","NVDA"])"},
        {{.conId = 1, .symbol = "AAPL", .secType = "STK", .localSymbol = "L"}, R"(["STK","AAPL"])"},
        {{.conId = 1, .secType = "FUT", .localSymbol = "ESZ5"}, R"(["FUT","ESZ5"])"},
        {{.conId = 42, .secType = "STK"}, R"(["STK",42])"},
    };
    for (const auto& [c, key] : cases) EXPECT_EQ(instrumentKey(c).dump(), key);
}

TEST_F(InstrumentDbTest, DecimalsTakeTheMagnifierOff) {
    state.broker.rules[40] = {{0, 0.01}};
    // Rule 40 has two places, and the magnifier takes one off per whole power of ten: 10 leaves 1,
    // 100 leaves 0, and 25 counts like 10 and leaves 1.
    const std::pair<int, int> cases[] = {{1, 2}, {10, 1}, {100, 0}, {25, 1}};
    IInstrumentDatabase db(state);
    for (const auto& [magnifier, places] : cases) {
        // A fresh symbol on each pass gives a fresh key. With a shared one, the second pass would
        // get the record made with the first magnifier.
        std::string symbol = "MAG" + std::to_string(magnifier);
        state.broker.details[symbol] = {detailsOf("40", "SMART", "LMT", magnifier)};
        auto record =
            run(io, db.iiCache().fetch(db, {.conId = 7, .symbol = symbol, .secType = "STK"}));
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->decimals("SMART"), places) << magnifier;
    }
}

Contract spread(std::string symbol, std::string exchange, std::vector<ComboLeg> legs) {
    return broker::Bag(std::move(symbol), std::move(legs), std::move(exchange));
}

TEST_F(InstrumentDbTest, VixSpreadsRoundInCentsWithoutTheBroker) {
    IInstrumentDatabase db(state);
    // The state knows no contract with id 1, so a result shows that the leg is not needed: these
    // spreads use a fixed step of 0.01.
    Contract vix = spread("VIX", "CFE", {{.conId = 1, .ratio = 1, .action = "BUY"}});
    const std::tuple<double, ROUND, const char*> cases[] = {{19.987, ROUND::NEAR, "19.99"},
                                                            {19.981, ROUND::UP, "19.99"},
                                                            {19.989, ROUND::DOWN, "19.98"}};
    for (const auto& [price, direction, expected] : cases) {
        auto got = run(io, db.round(vix, price, direction));
        ASSERT_TRUE(got);
        EXPECT_EQ(got->toString(), expected);
    }
    EXPECT_EQ(state.qualifications, 0);
    EXPECT_TRUE(state.broker.detailRequests.empty());
}

TEST_F(InstrumentDbTest, OtherSpreadsRoundByTheirFirstLeg) {
    IInstrumentDatabase db(state);
    state.contracts[1100] = nvdaOption(100);
    // Only the first leg is in the contract cache, so success shows that the second is not needed.
    // The exchange of the leg applies, not that of the spread: SMART would leave 3.03 as it is.
    Contract s = spread("NVDA", "SMART",
                        {{.conId = 1100, .ratio = 1, .action = "BUY"},
                         {.conId = 1110, .ratio = 1, .action = "SELL"}});
    auto got = run(io, db.round(s, 3.03));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->toString(), "3.05");  // the leg's CBOE rule
    EXPECT_EQ(state.qualifications, 1);
    EXPECT_EQ(db.roundOrNothing(s, 3.03), 3.05);  // the leg from the contract cache
    EXPECT_EQ(db.decimals(s), std::nullopt);

    Contract orphan = spread("NVDA", "SMART", {{.conId = 4242, .ratio = 1, .action = "BUY"}});
    // A spread whose first leg cannot be found throws in both forms, whereas an unknown plain
    // instrument gives an empty result.
    EXPECT_THROW(run(io, db.round(orphan, 3.03)), InstrumentError);
    EXPECT_THROW(db.roundOrNothing(orphan, 3.03), InstrumentError);
}

TEST_F(InstrumentDbTest, AnswersAtOnceAndLearnsInTheBackground) {
    IInstrumentDatabase db(state);
    Contract aapl{.conId = 265598, .symbol = "AAPL", .secType = "STK", .exchange = "SMART"};
    // With no record yet, the order types are empty and the exchanges fall back to the one named
    // in the contract.
    EXPECT_EQ(db.orderTypes(aapl), std::set<std::string>{});
    EXPECT_EQ(db.exchanges(aapl), std::set<std::string>{"SMART"});
    EXPECT_EQ(db.exchangesCount(aapl), 1);
    drain(io);
    EXPECT_EQ(state.broker.detailRequests["AAPL"], 0);  // those three start nothing

    // These two return nothing at once but start learning. Both calls come before the loop runs,
    // and still only one request is made.
    EXPECT_EQ(db.decimals(aapl), std::nullopt);
    EXPECT_EQ(db.roundOrNothing(aapl, 1.234), std::nullopt);
    drain(io);
    EXPECT_EQ(state.broker.detailRequests["AAPL"], 1);
    EXPECT_EQ(db.decimals(aapl), 2);
    EXPECT_EQ(db.roundOrNothing(aapl, 1.234), 1.23);
    EXPECT_EQ(db.orderTypes(aapl), (std::set<std::string>{"LMT", "MKT"}));

    Contract nvda = nvdaOption(100);
    // Empty entries are skipped, and the repeated contract leads to a single request.
    db.load({std::nullopt, nvda, nvda});
    EXPECT_EQ(state.broker.detailRequests["NVDA"], 0);  // returns before any fetch runs
    drain(io);
    EXPECT_EQ(state.broker.detailRequests["NVDA"], 1);
    EXPECT_EQ(db.exchangesCount(nvda), 3);
    EXPECT_EQ(db.exchanges(nvda), (std::set<std::string>{"AMEX", "CBOE", "SMART"}));
    // Contract id 1200 is new here, so the answer comes from the record of its class. At 1.03 the
    // step is 0.01, and the price stays as it is.
    EXPECT_EQ(db.roundOrNothing({.conId = 1200,
                                 .symbol = "NVDA",
                                 .secType = "OPT",
                                 .exchange = "CBOE",
                                 .tradingClass = "NVDA"},
                                1.03),
              1.03);
    EXPECT_EQ(db.roundOrNothing(nvda, 3.03), 3.05);
}

TEST_F(InstrumentDbTest, RoundOfAnUnknownInstrumentAsksAgainLater) {
    IInstrumentDatabase db(state);
    Contract ghost{.conId = 9, .symbol = "GHOST", .secType = "STK", .exchange = "SMART"};
    // No details are scripted for this symbol, so the broker answers with an empty list. The
    // result is empty, not an error, and the second call asks again.
    EXPECT_EQ(run(io, db.round(ghost, 1.0)), std::nullopt);
    EXPECT_EQ(run(io, db.round(ghost, 1.0)), std::nullopt);
    EXPECT_EQ(state.broker.detailRequests["GHOST"], 2);
}

TEST_F(InstrumentDbTest, ARestartServesFromTheDiskCaches) {
    Contract nvda = nvdaOption(100);
    {
        // The inner scope ends the first database before the second one opens the same folder.
        IInstrumentDatabase db(state);
        auto got = run(io, db.round(nvda, 3.03, ROUND::UP));
        ASSERT_TRUE(got);
        EXPECT_EQ(got->toString(), "3.05");
    }
    IInstrumentDatabase again(state);  // the next process
    EXPECT_EQ(again.decimals(nvda), 2);
    // A direct call cannot wait for a fetch, so this answer must come from stored records.
    EXPECT_EQ(again.roundOrNothing(nvda, 3.02), 3.0);
    auto got = run(io, again.round(nvda, 3.07, ROUND::DOWN));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->toString(), "3.05");
    EXPECT_EQ(state.broker.detailRequests["NVDA"], 1);
    // One request each for rules 32 and 109, both made before the restart.
    EXPECT_EQ(state.broker.ruleRequests[32] + state.broker.ruleRequests[109], 2);
    EXPECT_TRUE(std::filesystem::exists(dir.path() + "/cache-iinstrument-cache"));
}

// Uses no fixture, because the TempDataDir in it would supply the variable. The constructor itself
// throws, so a missing directory shows up before any lookup.
TEST(InstrumentDb, NeedsTheDataDirectory) {
    unsetenv("KESTRELIX_DATA_DIR");
    asio::io_context io;
    FakeState state(io);
    EXPECT_THROW(IInstrumentDatabase db(state), InstrumentError);
}

}  // namespace
}  // namespace kx::app
