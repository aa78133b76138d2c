// buy: request text, early refusals, the limit price (fixed, live, calculated),
// settings and algorithm checks, over fake record services.

#include "tests/app/cmds/orders/buy_fixture.hpp"

#include <boost/asio/use_future.hpp>

namespace kx::test {
namespace {

using app::cmds::orders::requestText;

// Only a space inside a word brings on the quotes: the option spread becomes one quoted word,
// while A, tab, B goes through bare. An empty word list gives an empty text.
TEST(BuyRequestText, WordsWithBlanksAreQuotedOthersUnchanged) {
    struct Case {
        std::vector<std::string> words;
        std::string text;
    } cases[] = {
        {{"AAPL", "100", "AF"}, "AAPL 100 AF"},
        {{"bto 1 AAPL260716C00155000 sto 2 AAPL260716C00160000", "100", "AF", "@", "5.00"},
         "'bto 1 AAPL260716C00155000 sto 2 AAPL260716C00160000' 100 AF @ 5.00"},
        {{"A\tB", "1", "AF"}, "A\tB 1 AF"},
        {{}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(requestText(c.words), c.text);
}

using BuyRequest = BuyFixture;

// These texts fail in the command's own parsing, so the fake must have seen neither a name to
// resolve nor a placement. A quantity of 0 is an input mistake, and an @ without a price does not
// parse.
TEST_F(BuyRequest, RefusesBeforeAnyLookup) {
    EXPECT_THROW(
        {
            try {
                // The inner catch checks the message and then rethrows. Without the rethrow
                // EXPECT_THROW would see no exception and fail, and without the catch the wording
                // would go unchecked.
                buy("");
            } catch (const util::Error& e) {
                EXPECT_STREQ(e.what(), "Why didn't you provide a buy specification to run?");
                throw;
            }
        },
        util::Error);
    EXPECT_THROW(buy("AAPL 0 AF"), util::InputError);
    EXPECT_THROW(buy("AAPL 100 AF @"), util::Error);  // not the order language
    EXPECT_TRUE(fake->resolvedSyms.empty());
    EXPECT_TRUE(fake->placements.empty());
}

TEST_F(BuyRequest, UnknownInstrumentAnswersAnError) {
    // With no contract to return, the look-up fails. That comes back as a JSON error answer and
    // not as an exception, unlike the malformed texts above.
    fake->resolved.reset();
    EXPECT_EQ(buy("ZZZZ 100 AF @ 5"), json({{"error", "Contract not found for: ZZZZ"}}));
    EXPECT_EQ(logged("Contract not found for: ZZZZ"), 1u);
    EXPECT_TRUE(fake->placements.empty());
}

// The reference :3 goes to the resolver as written, and the name it returns replaces it in the
// placement and in the messages. The fake records the placement even when it refuses it, which is
// why at(0) exists here.
TEST_F(BuyRequest, RowReferenceTakesTheRowsName) {
    fake->resolvedName = "MSFT";
    fake->refusePlacement = true;
    EXPECT_EQ(buy(":3 100 AF @ 5"), json({{"error", "[MSFT] Order can't continue!"}}));
    EXPECT_EQ(fake->resolvedSyms, std::vector<std::string>{":3"});
    EXPECT_EQ(fake->placements.at(0).sym, "MSFT");
    EXPECT_EQ(logged("[MSFT] Order can't continue!"), 1u);
}

// The three cases put the unknown name on the entry, on the loss exit after the minus and on the
// profit exit after the plus. A bad exit must stop the whole order, or the entry would go out
// without it.
TEST_F(BuyRequest, UnknownAlgorithmsRefuseTheOrder) {
    struct Case {
        const char* text;
        const char* algo;
    } cases[] = {{"AAPL 100 XYZ @ 5", "XYZ"},
                 {"AAPL 100 AF @ 5 - 1 XYZ", "XYZ"},
                 {"AAPL 100 AF @ 5 + 1 QQ", "QQ"}};
    for (const auto& [text, algo] : cases) {
        // The captured lines pile up across cases, so the counts of exactly one below hold only
        // after clearing.
        logs.clear();
        EXPECT_EQ(buy(text), json({{"error", std::string("[AAPL] Unknown algo: ") + algo}}))
            << text;
        EXPECT_EQ(logged("Requested algo not found in current algos!"), 1u) << text;
        EXPECT_EQ(
            logged("Available order types for this instrument: [\n    \"LMT\",\n    \"MKT\"\n]"),
            1u);
    }
    EXPECT_TRUE(fake->placements.empty());
}

// Setting names are lowered, so outsideRth is found under outsiderth. The word no becomes false,
// and a bare word such as adaptive becomes true.
TEST_F(BuyRequest, SettingsMayBeTextsAndTruthValuesButNotAbsent) {
    buy("AAPL 100 AF @ 5 c tif=day outsideRth=no adaptive algostrategy=Vwap");
    ASSERT_EQ(fake->placements.size(), 1u);
    const auto& cfg = fake->placements[0].config;
    EXPECT_EQ(std::get<std::string>(cfg.at("tif")), "DAY");  // the broker's code
    EXPECT_EQ(std::get<bool>(cfg.at("outsiderth")), false);
    EXPECT_EQ(std::get<bool>(cfg.at("adaptive")), true);
    EXPECT_EQ(std::get<std::string>(cfg.at("algostrategy")), "Vwap");  // texts keep their case

    // An absent value is no setting; the settings are resolved before the unknown
    // algorithm is noticed.
    try {
        buy("AAPL 100 XYZ @ 5 c tif=none");
        ADD_FAILURE() << "an absent setting was not refused";
    } catch (const util::InputError& e) {
        EXPECT_NE(std::string(e.what()).find("The setting tif=None needs a value"),
                  std::string::npos)
            << e.what();
    }
    // A count of zero proves the order of the steps: XYZ is also unknown, yet the absent setting
    // was refused before the algorithm was looked at.
    EXPECT_EQ(logged("Requested algo not found"), 0u);
    EXPECT_EQ(fake->placements.size(), 1u);
}

TEST_F(BuyRequest, SettingsMapToOrderFieldsOnlyPricesOnTheGrid) {
    fake->tick = Decimal("0.05");
    buy("AAPL 100 AF @ 5 c trail=1.52 trailpct=1.52 lmtoff=(+ 0.01 0.02) other=2.26 "
        "trailstop=2.26");
    ASSERT_EQ(fake->placements.size(), 1u);
    const auto& cfg = fake->placements[0].config;
    ASSERT_EQ(cfg.size(), 5u);
    EXPECT_EQ(std::get<Decimal>(cfg.at("aux")), Decimal("1.50"));  // a price: on the grid
    EXPECT_EQ(std::get<Decimal>(cfg.at("trailStopPrice")), Decimal("2.25"));
    // A percentage as written; a calculated offset not rounded.
    EXPECT_EQ(std::get<Decimal>(cfg.at("trailingPercent")), Decimal("1.52"));
    EXPECT_EQ(std::get<Decimal>(cfg.at("lmtPriceOffset")), Decimal("0.03"));
    EXPECT_EQ(std::get<Decimal>(cfg.at("other")), Decimal("2.26"));
    EXPECT_EQ(logged("[lmtPriceOffset] Live calculation result: 0.03"), 1u);
}

// A limit typed by the user is taken at its word. The quote is empty and the average cost is 1, so
// a run that read the quote or applied the position bound would fail here.
TEST_F(BuyRequest, FixedLimitIsKeptExactlyWithoutSafetyChecks) {
    fake->avgCost = 1;  // a live price of 5 would break the position bound
    fake->quote = {std::nullopt, std::nullopt};
    json r = buy("AAPL 100 AF @ 5.00");
    ASSERT_EQ(fake->placements.size(), 1u);
    // Plain equality would also accept 5, so the representation is compared to show that the
    // trailing zeros survive.
    EXPECT_TRUE(fake->placements[0].limit->sameRepresentation(Decimal("5.00")));
    EXPECT_EQ(fake->quoteReads, 0);
    EXPECT_EQ(logged("Not running price algo because limit price provided directly..."), 1u);
    EXPECT_EQ(r["order"]["orderId"], 11);
}

// A buy starts at the bid and a sell at the ask, and each goes 0.3 of the spread toward the other
// side. With 10.00 and 10.10 that is 10.00 + 0.03 = 10.03 for the buy and 10.10 - 0.03 = 10.07 for
// the sell.
TEST_F(BuyRequest, LivePriceIsThreeTenthsAcrossTheQuote) {
    struct Case {
        std::string text;
        BidAsk quote;
        const char* limit;
    } cases[] = {
        {"AAPL 100 MKT", {10.00, 10.10}, "10.03"},
        {"AAPL -100 MKT", {10.00, 10.10}, "10.07"},
    };
    for (const auto& c : cases) {
        fake->placements.clear();
        fake->quote = c.quote;
        op.reset();
        json r = buy(c.text);
        ASSERT_EQ(fake->placements.size(), 1u) << c.text;
        EXPECT_EQ(*fake->placements[0].limit, Decimal(c.limit)) << c.text;
        EXPECT_EQ(fake->placements[0].orderType, "MKT");
        EXPECT_TRUE(r.is_object());
    }
    EXPECT_EQ(logged("Not running price algo because this is a passive or slower resting order..."),
              2u);
}

// With no bid there is no spread to cross, so buy and sell both take the ask of 10.10. The missing
// bid counts as 0.0 in the band, and the upper edge is 10.10 * 0.9 = 9.09, which the price
// exceeds.
TEST_F(BuyRequest, AskOnlyQuoteGivesTheAskWhichTheQuoteBandRefuses) {
    fake->quote = {std::nullopt, 10.10};
    for (std::string text : {"AAPL 100 MKT", "AAPL -100 MKT"}) {
        logs.clear();
        EXPECT_EQ(
            buy(text),
            json({{"error",
                   "[AAPL] Price 10.1 is too far from the live quote: 0.0 <= 10.1 <= 9.09"}}));
        EXPECT_EQ(
            logged("Safety check for bid/ask distance from limit failed? Got: 0.0 <= 10.1 <= "), 1u)
            << text;
    }
    EXPECT_TRUE(fake->placements.empty());
}

TEST_F(BuyRequest, NoLiveQuoteStopsTheOrderWithAnError) {
    fake->quote = {std::nullopt, std::nullopt};
    EXPECT_EQ(buy("AAPL 100 MKT"),
              json({{"error",
                     "[AAPL] No live quote found. Can't create auto-generated price. "
                     "Stopping order."}}));
    EXPECT_EQ(
        logged("[AAPL] No live quote found. Can't create auto-generated price. Stopping order."),
        1u);
    // The wait for a quote is bounded: 35 rounds pass before the command gives up.
    EXPECT_EQ(logged("Waiting for new quote to populate..."), 35u);
    EXPECT_TRUE(fake->placements.empty());
}

// Live and calculated prices are both checked, unlike a typed number. The position bound is the
// average cost plus 10 %, so 9 * 1.1 = 9.9 refuses both 10.03 and 10.03 + 0.05 = 10.08. An average
// cost of 20 lets 10.03 through, because buying below cost is not bounded.
TEST_F(BuyRequest, MadeUpPricesMustPassTheSafetyChecks) {
    struct Case {
        std::string text;
        BidAsk quote;
        double avgCost;
        const char* refusal;  // the answer's error; none when placed
        const char* line;
    } cases[] = {
        // Adding to a position held at 9: at most 9.9.
        {"AAPL 100 MKT",
         {10.00, 10.10},
         9,
         "[AAPL] Price 10.03 is outside the safe bounds of the current position (average cost 9.0)",
         "Safety current position bounds failed?"},
        // A wide quote: 10.90 lies within 10 % of the bid.
        {"AAPL 100 MKT",
         {10.00, 13.00},
         0,
         "[AAPL] Price 10.9 is too far from the live quote: 11.0 <= 10.9 <= 11.7",
         "Safety check for bid/ask distance from limit"},
        {"AAPL 100 AF @ (+ live 0.05)",
         {10.00, 10.10},
         9,
         "[AAPL] Price 10.08 is outside the safe bounds of the current position (average cost 9.0)",
         "Safety current position"},
        {"AAPL 100 MKT", {10.00, 10.10}, 20, nullptr, "Not running price algo"},
    };
    for (const auto& c : cases) {
        logs.clear();
        fake->placements.clear();
        fake->quote = c.quote;
        fake->avgCost = c.avgCost;
        json r = buy(c.text);
        if (c.refusal) {
            EXPECT_EQ(r, json({{"error", c.refusal}})) << c.text;
        } else {
            EXPECT_TRUE(r.contains("order")) << c.text << ": " << r.dump();
        }
        EXPECT_EQ(logged(c.line), 1u) << c.text;
        EXPECT_EQ(fake->placements.size(), c.refusal ? 0u : 1u) << c.text;
    }
}

// The quote band takes the price exactly: on an edge is inside, past it by less
// than a double can tell is outside. Bid 10 and ask 13 make the band 11 to the
// double nearest 11.7 (11.69999999999999928945726423989981412887573242187500).
TEST_F(BuyRequest, QuoteBandTakesThePriceExactly) {
    fake->quote = {10.00, 13.00};
    // The run is built on this operation, so the fixture's member holds it for the whole loop.
    // Setup must succeed before the run is made, and the contract is filled in by hand because no
    // look-up takes place.
    op = std::make_unique<app::cmds::orders::IOpOrder>(&record, "AAPL 100 MKT", fake);
    ASSERT_TRUE(op->setup());
    app::cmds::orders::BuyRun run(*op);
    run.contract = fake->resolved;
    const std::pair<const char*, bool> cases[] = {
        {"11", true},
        {"10.99999999999999999999", false},
        {"11.00000000000000000001", true},
        {"11.5", true},
        {"11.69999999999999928", true},
        {"11.6999999999999993", false},
        {"11.7", false},
        {"10.9", false},
        {"12", false},
    };
    for (const auto& [price, inside] : cases) {
        auto verdict = asio::co_spawn(io, run.isSafeBidAsk(0.1, Decimal(price)), asio::use_future);
        // The spawned check does its work only while the loop runs, and a loop that ran out of
        // work stays stopped until restarted. Without the restart the second case would never
        // execute and get() would block.
        io.restart();
        io.run();
        EXPECT_EQ(verdict.get().safe, inside) << price;
    }
}

// A formula may use live, which is the same price a live order would take, here 10.03, although
// the log calls it the midpoint. The placements add up over the three buys, hence at(0), at(1) and
// at(2).
TEST_F(BuyRequest, CalculatedLimitUsesLiveAndDataValues) {
    fake->data["atr"] = 0.5;
    fake->data["bid"] = 10.0;
    buy("AAPL 100 AF @ (+ live 0.05)");
    EXPECT_EQ(*fake->placements.at(0).limit, Decimal("10.08"));
    EXPECT_EQ(logged("Replaced live placeholder with current midpoint: 10.03"), 1u);
    EXPECT_EQ(logged("[LMT] Live calculation result: 10.08"), 1u);
    EXPECT_EQ(logged("Not running price algo because limit price provided directly..."), 1u);

    // The number after the field may follow a colon or stand directly behind the name, so atr:300
    // and atr300 both ask for atr with 300. A field without one asks with 0. The results are 10 -
    // 2 * 0.5 = 9.0 and 0.5 + 10 = 10.5.
    buy("AAPL 100 AF @ (- data:bid (* 2 data:atr:300))");
    EXPECT_EQ(*fake->placements.at(1).limit, Decimal("9.0"));
    buy("AAPL 100 AF @ (+ data:atr300 data:bid)");
    EXPECT_EQ(*fake->placements.at(2).limit, Decimal("10.5"));
    using P = std::pair<std::string, int>;
    EXPECT_EQ(fake->dataAsked,
              (std::vector<P>{{"bid", 0}, {"atr", 300}, {"atr", 300}, {"bid", 0}}));
}

TEST_F(BuyRequest, BadDataReferencesFailBeforeAnythingIsPlaced) {
    // The user's text is at fault: each is refused as an input mistake.
    EXPECT_THROW(buy("AAPL 100 AF @ (+ data: 1)"), util::InputError);
    EXPECT_EQ(logged("Your data field didn't match our extraction attempt: (+ data: 1)"), 1u);
    // The first text logged the line that the next one must not log, so the capture is emptied
    // between them.
    logs.clear();
    EXPECT_THROW(buy("AAPL 100 AF @ (+ data:5 1)"), util::InputError);
    EXPECT_EQ(logged("didn't match"), 0u);
    EXPECT_THROW(buy("AAPL 100 AF @ (+ data:nofield 1)"), util::Error);
    fake->subscribed = false;
    EXPECT_THROW(buy("AAPL 100 AF @ (+ data:bid 1)"), util::Error);
    EXPECT_EQ(errorText(), "Ticker not subscribed for quoteKey='AAPL'?");
    EXPECT_TRUE(fake->placements.empty());
}

// The sign of the held position decides the side and its size the quantity: -40 leads to a buy of
// 40, and 25 to a sale of 25. Holding no match, or more than one, is answered with an error
// instead of a guess.
TEST_F(BuyRequest, QuantityAllClosesTheOneHeldPosition) {
    broker::Contract held = broker::Stock("AAPL");
    held.conId = 77;
    EXPECT_EQ(buy("AAPL all AF @ 5"), json({{"error", "No position held in AAPL to close"}}));
    EXPECT_EQ(logged("No contracts found for: AAPL"), 1u);

    // The portfolio's contract has no exchange: the order takes the qualified one.
    held.conId = 265598;
    fake->held = {{held, -40, 5.0}};
    fake->resolvedSyms.clear();
    buy("AAPL all AF @ 5");
    ASSERT_EQ(fake->placements.size(), 1u);
    EXPECT_TRUE(fake->placements[0].isLong);  // buys back the short position
    EXPECT_EQ(std::get<long long>(fake->placements[0].qty.qty), 40);
    EXPECT_EQ(fake->placements[0].contract, *fake->resolved);
    // One look-up is enough when the held contract has the same conId as the resolved one.
    EXPECT_EQ(fake->resolvedSyms, std::vector<std::string>{"AAPL"});

    fake->held = {{held, 25, 5.0}};
    buy("AAPL all AF @ 5");
    EXPECT_FALSE(fake->placements.at(1).isLong);
    EXPECT_EQ(std::get<long long>(fake->placements[1].qty.qty), 25);

    fake->held = {{held, 25, 5.0}, {held, 3, 5.0}};
    EXPECT_TRUE(buy("AAPL all AF @ 5")["error"].get<std::string>().starts_with(
        "More than one position matches AAPL: ["));
    EXPECT_EQ(logged("More than one position found?"), 1u);

    // A held contract other than the one the text resolves to is qualified by its name.
    held = broker::Stock("AAPL");
    held.conId = 77;
    held.localSymbol = "AAPL";
    fake->held = {{held, 25, 5.0}};
    fake->resolvedSyms.clear();
    EXPECT_EQ(buy("AAPL all AF @ 5"),
              json({{"error", "[AAPL] The held contract does not qualify"}}));
    // The conId 77 differs from the resolved contract's, so a second look-up follows for the held
    // one. When that fails to qualify it, the placements stay at the two made earlier.
    EXPECT_EQ(fake->resolvedSyms, (std::vector<std::string>{"AAPL", "AAPL"}));
    EXPECT_EQ(fake->placements.size(), 2u);
}

}  // namespace
}  // namespace kx::test
