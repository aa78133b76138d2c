// clear over a record's live quotes and account status, with a fake rm.

#include <gmock/gmock.h>

#include "app/core/commands.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "tests/app/cmds/harness.hpp"
#include "tests/app/quote/fixture.hpp"
#include "util/clock.hpp"

namespace kx::test {
namespace {

// A global, because the dispatcher creates the command objects and a test has no handle on them.
// SetUp empties it, so tests do not see each other's removals.
std::vector<std::string> removed;  // argument texts of the fake rm

class FakeRm : public app::cmds::IOp {
  public:
    using IOp::IOp;
    std::vector<util::DArg> argmap() override { return {{.name = "*refs"}}; }
    asio::awaitable<json> run() override {
        // One entry is added for each run, so the size of `removed` tells how many times rm was
        // called and each text tells with what.
        removed.push_back(oargs.value_or(""));
        co_return nullptr;
    }
};

app::cmds::OpMap clearMap() {
    // Static because the returned map holds a pointer to it, which has to stay valid for as long
    // as the dispatcher uses the map.
    static app::cmds::CommandClass rm =
        app::cmds::commandClass<FakeRm>("IOpFakeRm", "t", "fake rm");
    app::cmds::OpMapCategory utilities;
    // Takes only the real clear from the command map, leaving the name rm to the fake.
    for (const auto& [category, names] : app::cmds::OP_MAP())
        for (const auto& [name, cls] : names)
            if (name == "clear") utilities.emplace_back(name, cls);
    return {{"Utilities", utilities}, {"Fake", {{"rm", &rm}}}};
}

app::quote::testing::RecordingSpeaker silent;

struct Clear : ::testing::Test {
    // 2025-04-15 12:00 in New York: the cut-off is 20250416 (20250417 with "tomorrow").
    util::ManualClock clock{std::chrono::sys_days(std::chrono::year(2025) / 4 / 15) +
                            std::chrono::hours(16)};
    util::ScopedClock useClock{clock};
    asio::io_context io;
    app::AppRecord record{{.accountId = "DU1",
                                .clientId = 7,
                                .dispatch = std::make_shared<app::cmds::Dispatch>(clearMap()),
                                .executor = io.get_executor()}};
    LogCapture logs;

    void SetUp() override { removed.clear(); }

    // Returns the ticker so that a test can set prices after the quote is in the record; a fresh
    // one has no bid or ask.
    broker::Ticker& add(const std::string& key, broker::Contract c) {
        auto t = std::make_shared<broker::Ticker>();
        t->contract = std::move(c);
        record.quotes.quoteState.insert_or_assign(
            app::QuoteKey(key), std::make_shared<app::quote::ITicker>(t, key, silent, clock));
        return *t;
    }
    broker::Ticker& option(const std::string& key, int64_t conId, const std::string& date) {
        broker::Option o("XYZ", date, 100, "C");
        o.conId = conId;
        return add(key, o);
    }
    // Builds a spread from contract ids alone; a leg needs no quote of its own in the record.
    broker::Ticker& bag(const std::string& key, std::vector<int64_t> legs) {
        broker::Bag b;
        b.symbol = "XYZ";
        for (int64_t id : legs) {
            broker::ComboLeg leg;
            leg.conId = id;
            b.comboLegs.push_back(leg);
        }
        return add(key, b);
    }
    // Row of a key in the positional list.
    size_t row(const std::string& key) {
        // The list is searched anew on each call, since positions shift when quotes come and go.
        // An unknown key gives the number of rows, which is no valid position.
        const auto& rows = record.quoteStateSorted();
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].first == app::QuoteKey(key)) return i;
        return rows.size();
    }
    // What rm is given for a quote: its key, which stays right when the list moves.
    std::string ref(const std::string& key) { return key; }
    json run(const std::string& args) {
        bool done = false;
        json result = "unset";
        // A failure is rethrown in the handler and leaves through run_for to the test. The loop
        // below gives up after 200 short rounds, so a hanging command fails the check.
        asio::co_spawn(io, record.dispatch->runop("clear", args, &record),
                       [&](std::exception_ptr e, json r) {
                           done = true;
                           if (e) std::rethrow_exception(e);
                           result = std::move(r);
                       });
        for (int i = 0; i < 200 && !done; ++i) {
            io.restart();
            io.run_for(std::chrono::milliseconds(2));
        }
        EXPECT_TRUE(done);
        return result;
    }
};

TEST_F(Clear, HighLowOfSpreadsAndPnlFields) {
    broker::Ticker& spread = bag("SPREAD", {1, 2});
    broker::Ticker& stock = add("XYZ", broker::Stock("XYZ"));
    spread.high = stock.high = 10;
    spread.low = stock.low = 5;
    // The upper-case word shows that targets are matched without regard to case.
    EXPECT_EQ(run("HIGHLOW"), nullptr);
    EXPECT_TRUE(broker::isAbsent(spread.high) && broker::isAbsent(spread.low));
    // Only spreads lose their high and low; the stock got the same values and keeps them.
    EXPECT_EQ(stock.high, 10);

    record.accountStatus["DailyPnL"] = 1;
    record.accountStatus["UnrealizedPnL%"] = 2;
    record.accountStatus["NetLiquidation"] = 3;
    EXPECT_EQ(run("pnl"), nullptr);
    EXPECT_FALSE(record.accountStatus.count("DailyPnL"));
    EXPECT_FALSE(record.accountStatus.count("UnrealizedPnL%"));
    // This field was never set, so clearing also has to cope with absent fields.
    EXPECT_FALSE(record.accountStatus.count("RealizedPnL"));
    EXPECT_EQ(record.accountStatus.at("NetLiquidation"), 3);
    EXPECT_TRUE(removed.empty());
}

TEST_F(Clear, RemovalsGoToOneRmRun) {
    // One missing side is enough to count as having no quote: the bid is set, the ask is not.
    option("NOASK", 11, "20250620").bid = 1;  // no ask
    broker::Ticker& priced = option("PRICED", 12, "20250415");
    priced.bid = priced.ask = 0;       // zero is a price
    add("XYZ", broker::Stock("XYZ"));  // no bid, but no option
    EXPECT_EQ(run("noquote"), nullptr);
    EXPECT_EQ(removed, (std::vector<std::string>{ref("NOASK")}));
    EXPECT_EQ(logs.count("Found for removal: " + ref("NOASK")), 1u);

    removed.clear();
    // The extra word makes the command stop with a hint, so a mistyped request does not remove
    // every option.
    EXPECT_EQ(run("opt today"), nullptr);
    EXPECT_EQ(logs.count("[clear opt] No arguments needed here. Did you mean `clear expired "
                         "today` instead?"),
              1u);
    EXPECT_TRUE(removed.empty());

    EXPECT_EQ(run("options"), nullptr);
    const std::string a = ref("NOASK"), b = ref("PRICED");
    // Both keys arrive in a single rm run, in the order of the positional list, so the expected
    // text is built from the current rows.
    EXPECT_EQ(removed,
              (std::vector<std::string>{row("NOASK") < row("PRICED") ? a + " " + b : b + " " + a}));
}

TEST_F(Clear, ExpiredByTheNewYorkCutOff) {
    // Expires on the clock's own day, yet counts as expired because 20250415 lies below the
    // cut-off of the next day.
    option("TODAY", 11, "20250415");
    option("CUTOFF", 12, "20250416");  // equal to the cut-off: stays
    EXPECT_EQ(run("exp"), nullptr);
    EXPECT_EQ(logs.count("Removing EXPIRED option quotes OLDER than 20250416..."), 1u);
    EXPECT_EQ(removed, (std::vector<std::string>{ref("TODAY")}));
    removed.clear();
    // The cut-off moves to 20250417, so the contract of the 16th now falls below it. The search
    // looks for its key within the text because TODAY is named in the same run.
    EXPECT_EQ(run("Expired Tomorrow"), nullptr);
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_NE(removed[0].find(ref("CUTOFF")), std::string::npos);
}

TEST_F(Clear, UnusedSingleOptionsAndNothingToDo) {
    EXPECT_EQ(run("noquote"), nullptr);
    EXPECT_EQ(logs.count("No quotes found to remove!"), 1u);
    // With no quotes at all the announcement is still logged, but rm is not called with an empty
    // list.
    EXPECT_EQ(run("unused"), nullptr);
    EXPECT_EQ(logs.count("[unused] Removing option quotes not used by spreads..."), 1u);
    EXPECT_TRUE(removed.empty());

    option("LEG", 11, "20250620");
    option("LONE", 12, "20250620");
    // Contract 11 is a leg and so stays. Leg 99 has no quote in the record, which must not disturb
    // the search.
    bag("SPREAD", {11, 99});
    EXPECT_EQ(run("unused"), nullptr);
    // Here rm is given the contract id, whereas the other targets pass the key of the quote.
    EXPECT_EQ(removed, (std::vector<std::string>{"12"}));
    EXPECT_EQ(logs.count("Found single contracts not used by spreads: 12"), 1u);

    logs.clear();
    // An unknown target comes back as an error in the result, naming the accepted words, and
    // nothing is logged.
    EXPECT_EQ(run("whatever")["error"],
              "Unknown clear target: whatever (one of highlow, pnl, noquote, opt, options, exp, "
              "expired, unused)");
    EXPECT_TRUE(logs.lines().empty());
}

}  // namespace
}  // namespace kx::test
