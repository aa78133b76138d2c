// dex, gex and maxpain over canned open interest and live quotes.

#include <gmock/gmock.h>

#include <cmath>
#include <cstdlib>

#include <date/date.h>

#include "util/clock.hpp"

#include "app/cmds/indicators/oicommon.hpp"
#include "app/feeds/tradier.hpp"
#include "app/record/connection.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "tests/app/cmds/harness.hpp"
#include "tests/app/feeds/testserver.hpp"
#include "tests/app/quote/fixture.hpp"
#include "tests/app/service/sim.hpp"
#include "tests/util/wall_clock_at.hpp"

namespace kx::test {
namespace {

using app::cmds::indicators::bsm_gamma;
using app::cmds::indicators::parseDgeExpiration;
using app::cmds::indicators::parseExpiration;
using app::testing::CannedAnswer;
using app::testing::SeenRequest;

// A wall clock at noon US/Eastern of a given day.
util::ManualClock clockAt(int y, unsigned m, unsigned d) {
    // 17:00 UTC is noon in New York under standard time and 13:00 under summer time, so the
    // calendar date is the given one either way.
    return util::ManualClock(date::sys_days{date::year{y} / m / d} + std::chrono::hours(17));
}

TEST(IndicatorExpiration, Forms) {
    util::ManualClock in2026 = clockAt(2026, 3, 2);
    // Both parsers take the year of a month-day form from the clock, so it is pinned before any
    // parsing. The clock object is declared first because the scope refers to it.
    util::ScopedClock pinned(in2026);
    struct Case {
        const char* typed;
        const char* expiration;
        const char* tradier;
    };
    // For long input the date is the six characters ending nine before the end, which skips the
    // side letter and eight strike digits of an option symbol. "SPY260516C00500000" gives
    // "260516", and twelve letters leave just "ABC". Nothing is checked for being a date:
    // "123-4567" becomes "26" + "123" + "4567". A result that is not six or eight digits goes to
    // Tradier without dashes.
    for (const Case& c :
         {Case{"05-16", "260516", "2026-05-16"}, Case{"5-6", "260506", "2026-05-06"},
          Case{"260516", "260516", "2026-05-16"},
          Case{"SPY260516C00500000", "260516", "2026-05-16"},
          Case{"NVDA260417C00100000", "260417", "2026-04-17"},
          Case{"20260417", "20260417", "2026-04-17"}, Case{"ABCDEFGHIJKL", "ABC", "ABC"},
          Case{"123-4567", "261234567", "261234567"}}) {
        auto e = parseExpiration(c.typed);
        EXPECT_EQ(e.expiration, c.expiration) << c.typed;
        EXPECT_EQ(e.tradier, c.tradier) << c.typed;
        // Option quote keys carry YYMMDD, also for a date typed with its century.
        const std::string x = c.expiration;
        EXPECT_EQ(e.keyDate, x == "20260417" ? "260417" : x) << c.typed;
    }
    // Three parts joined by dashes are an error here, while parseDgeExpiration accepts the
    // year-first form.
    EXPECT_THROW(parseExpiration("2026-05-16"), util::Error);
}

// A month and day mean the next such day in New York, today included.
TEST(IndicatorExpiration, MonthAndDayMeanTheNextSuchEasternDay) {
    util::ManualClock december = clockAt(2026, 12, 27);
    util::ScopedClock pinned(december);
    struct Case {
        const char* typed;
        const char* expiration;
    };
    // Today is 27 December 2026. 12-27 is today and stays in 2026, 12-26 has passed and moves to
    // 2027, and 01-06 is next January. 02-29 gives "270229" although 2027 has no such day, since
    // the date is not validated.
    for (const Case& c :
         {Case{"01-06", "270106"}, Case{"1-6", "270106"}, Case{"12-27", "261227"},
          Case{"12-26", "271226"}, Case{"12-31", "261231"}, Case{"02-29", "270229"}}) {
        EXPECT_EQ(parseExpiration(c.typed).expiration, c.expiration) << c.typed;
        // Both parsers must agree on the year, or the same typed date would mean different
        // expirations in different commands.
        EXPECT_EQ(parseDgeExpiration(c.typed).expiration, c.expiration) << c.typed;
    }
    EXPECT_EQ(parseExpiration("01-06").tradier, "2027-01-06");
    // 03:00 UTC on New Year's Day is still 31 December in New York.
    util::ManualClock newYear(date::sys_days{date::year{2028} / 1 / 1} + std::chrono::hours(3));
    util::ScopedClock late(newYear);
    // It is 22:00 on 31 December 2027 in New York, so 12-31 is today and keeps 2027, while 5-16
    // has passed and falls in 2028. Taking the year from UTC would give 2028 for both.
    EXPECT_EQ(parseExpiration("12-31").expiration, "271231");
    EXPECT_EQ(parseExpiration("5-16").expiration, "280516");
    // Now 06:00 UTC, which is 01:00 on New Year's Day in New York: 12-31 moves on to the end of
    // 2028 and 01-01 is today.
    newYear.advance(std::chrono::hours(3));
    EXPECT_EQ(parseExpiration("12-31").expiration, "281231");
    EXPECT_EQ(parseDgeExpiration("01-01").tradier, "2028-01-01");
}

TEST(IndicatorExpiration, DealerGammaForms) {
    util::ManualClock in2026 = clockAt(2026, 3, 2);
    util::ScopedClock pinned(in2026);
    struct Case {
        const char* typed;
        const char* expiration;
        const char* tradier;
    };
    // Forms that are not recognised pass through: "aapl" and "0417" stay as typed. A year-first
    // date loses its dashes, so "2026-04-17" becomes the eight digits "20260417", which can be
    // formatted for Tradier. "2026-4-17" leaves seven digits, which cannot, and both fields keep
    // "2026417".
    for (const Case& c :
         {Case{"aapl", "aapl", "aapl"}, Case{"04-17", "260417", "2026-04-17"},
          Case{"4-7", "260407", "2026-04-07"}, Case{"12-5", "261205", "2026-12-05"},
          Case{"2026-04-17", "20260417", "2026-04-17"}, Case{"20260417", "20260417", "2026-04-17"},
          Case{"260417", "260417", "2026-04-17"}, Case{"AAPL260417C00150000", "260417", "2026-04-17"},
          Case{"0417", "0417", "0417"}, Case{"2026-4-17", "2026417", "2026417"}}) {
        auto e = parseDgeExpiration(c.typed);
        EXPECT_EQ(e.expiration, c.expiration) << c.typed;
        EXPECT_EQ(e.tradier, c.tradier) << c.typed;
    }
    EXPECT_THROW(parseDgeExpiration("1-2-3-4"), util::Error);
}

TEST(IndicatorGamma, BlackScholes) {
    // The arguments are spot, strike, volatility and years. The value implies a 5% rate: d1 =
    // (0.05 + 0.02) / 0.2 = 0.35, where the normal density is 0.37524, and dividing by 100 * 0.2 *
    // 1 = 20 gives 0.018762.
    EXPECT_DOUBLE_EQ(bsm_gamma(100, 100, 0.2, 1.0), 0.018762017345846895);
    // Zero time, volatility or spot would lead to a division by zero or the logarithm of zero; the
    // function returns 0 for each instead.
    EXPECT_EQ(bsm_gamma(100, 100, 0.2, 0), 0.0);
    EXPECT_EQ(bsm_gamma(100, 100, 0, 1), 0.0);
    EXPECT_EQ(bsm_gamma(0, 100, 0.2, 1), 0.0);
}

// Shared by the quotes of all tests here; at namespace scope it outlives every record whose quotes
// refer to it.
app::quote::testing::RecordingSpeaker silent;

// A live quote under `key` (what the quote list would hold).
broker::Ticker& putQuote(app::AppRecord& r, const std::string& key) {
    // Putting the same key again replaces the earlier quote, so a reference from an earlier call
    // should not be used after that.
    auto t = std::make_shared<broker::Ticker>();
    // Option symbols get a stock contract as well. That is enough here, because the commands find
    // the quote by its key.
    t->contract = broker::Stock(key);
    r.quotes.quoteState.insert_or_assign(
        app::QuoteKey(key),
        std::make_shared<app::quote::ITicker>(t, key, silent, util::defaultClock()));
    return *t;
}

// Puts a quote under an option key with the given model greeks; an empty optional stands for a
// greek that has not arrived. The quote has no price of its own.
void greeks(app::AppRecord& r, const std::string& key, std::optional<double> delta,
            std::optional<double> gamma) {
    broker::OptionComputation g;
    g.delta = delta;
    g.gamma = gamma;
    putQuote(r, key).modelGreeks = g;
}

struct Indicators : CommandsFixture {
    // Month-day expirations ("05-16") read the current year: 2026 here.
    util::testing::WallClockAt spring{
        util::testing::easternNoonOf(date::year{2026} / date::March / 2)};
    // Declared after the clock it pins, so it is destroyed first and the clock is still alive when
    // the pin is lifted.
    util::ScopedClock pinned{spring};
    app::testing::TestCert cert{"indicators"};
    // The body of the next answer, by default a chain without options. The server reads it at each
    // request, so a test can change it between two runs.
    std::string chain = R"({"options": {"option": []}})";
    // Needs the certificate and the loop to exist already, so it comes after them. It gives the
    // same answer whatever the request; tests check the target through `requests`.
    app::testing::TestHttpsServer server{io, cert, [this](const SeenRequest&) {
                                             return CannedAnswer{200, chain};
                                         }};

    void SetUp() override {
        CommandsFixture::SetUp();
        ::setenv("TRADIER_KEY", "k", 1);
        ::setenv("KESTRELIX_TRADIER_URL", server.url().c_str(), 1);
        ::setenv("KESTRELIX_TRADIER_CA_FILE", cert.certFile.c_str(), 1);
        // The stored chains belong to the process, not the fixture. Without this, a test could be
        // answered with the chain an earlier one fetched for the same symbol and expiration.
        app::detail::clearOptionChainCache();
    }
    void TearDown() override {
        ::unsetenv("TRADIER_KEY");
        ::unsetenv("KESTRELIX_TRADIER_URL");
        ::unsetenv("KESTRELIX_TRADIER_CA_FILE");
        app::detail::clearOptionChainCache();
    }
    // Takes the rows as comma-separated JSON objects and wraps them the way the service does.
    void options(const std::string& rows) { chain = R"({"options": {"option": [)" + rows + "]}}"; }
};

// Exposure per side is gamma * open interest * 100 * spot squared * 0.01, with puts subtracted.
// The call gives 0.05 * 1000 * 100 * 250,000 * 0.01 = 12,500,000.
TEST_F(Indicators, GammaExposureOfOneStrike) {
    options(R"({"strike": 500.0, "option_type": "call", "open_interest": 1000},
               {"strike": 505.0, "option_type": "put", "open_interest": 0})");
    putQuote(record, "SPY").last = 500;
    greeks(record, "SPY260516C00500000", 0.5, 0.05);
    greeks(record, "SPY260516P00500000", -0.5, std::nullopt);  // estimated with "money"
    // "Moneyness" switches estimation on just as "money" does, and the symbol may be typed in
    // lower case.
    json out = runop("gex", "spy 05-16 Moneyness");
    EXPECT_EQ(out["gex"], 12500000.0);
    // Counts the strikes of the chain, including 505, which the list per strike leaves out.
    EXPECT_EQ(out["num_strikes"], 2);
    ASSERT_EQ(out["gex_per_strike"].size(), 1u);  // the 505 strike has no open interest
    // The put gamma of 0.01 is the estimate, used because the live quote had a delta but no gamma.
    // With no put row at 500 its open interest is 0, so it adds nothing.
    EXPECT_EQ(out["gex_per_strike"][0], json({{"strike", 500.0},
                                              {"call_oi", 1000},
                                              {"put_oi", 0},
                                              {"call_gamma", 0.05},
                                              {"put_gamma", 0.01},
                                              {"gex", 12500000.0}}));
    EXPECT_EQ(logs.count("[gex] Spot price: $500.0"), 1u);
    EXPECT_EQ(logs.count("[gex] Total GEX: 12,500,000 (Call: 12,500,000, Put: 0)"), 1u);
    EXPECT_EQ(server.requests.at(0).target,
              "/v1/markets/options/chains?symbol=SPY&expiration=2026-05-16");

    // Without "money" every listed strike needs both greeks; one pair per strike.
    json missing = runop("gex", "SPY 05-16 cash");
    // "cash" does not switch estimation on. At 500 the call is complete, so the put is named; at
    // 505 neither side is quoted and the call is named, which makes 2 and not 3.
    EXPECT_EQ(missing, json({{"error",
                              "Missing IBKR Greeks data for 2 contracts. Use 'money' parameter for "
                              "estimation. Full list: [(500.0, 'put'), (505.0, 'call')]"}}));
}

// The same live greeks whichever way the date is typed: the option keys use YYMMDD.
TEST_F(Indicators, ExposureReadsLiveGreeksForEveryDateForm) {
    options(R"({"strike": 500.0, "option_type": "call", "open_interest": 100},
               {"strike": 500.0, "option_type": "put", "open_interest": 40})");
    putQuote(record, "SPY").last = 500;
    greeks(record, "SPY260516C00500000", 0.6, 0.02);
    greeks(record, "SPY260516P00500000", -0.4, 0.03);
    // The last form is a whole option symbol, from which just the date is used. If "20260516" kept
    // its century in the quote keys, no greeks would be found and the output would hold an error.
    for (const char* typed : {"05-16", "260516", "20260516", "SPY260516C00500000"}) {
        for (const char* name : {"dex", "gex"}) {
            json out = runop(name, std::string("SPY ") + typed);
            ASSERT_TRUE(out.contains(name)) << name << " " << typed << ": " << out.dump();
            EXPECT_EQ(out["tradier_expiration"], "2026-05-16") << typed;
            // dex: 0.6 * 100 * 100 * 500 = 3,000,000 less 0.4 * 40 * 100 * 500 = 800,000. gex:
            // 0.02 * 100 * 100 * 2,500 = 500,000 less 0.03 * 40 * 100 * 2,500 = 300,000.
            EXPECT_EQ(out[name], std::string(name) == "dex" ? 2200000.0 : 200000.0)
                << name << " " << typed;
        }
    }
}

// Without a token each options-data command says so and asks nobody.
TEST_F(Indicators, WithoutTradierKeyTheCommandsSaySoAndSendNothing) {
    ::unsetenv("TRADIER_KEY");
    // Price and volatility are both present, so neither can be the reason for the error.
    broker::Ticker& spy = putQuote(record, "SPY");
    spy.last = 500;
    spy.impliedVolatility = 0.2;
    for (const char* name : {"dex", "gex", "maxpain", "dge"}) {
        json out = runop(name, "SPY 05-16");
        EXPECT_EQ(out, json({{"error", std::string("TRADIER_KEY is not set: ") + name +
                                           " needs it for open interest from Tradier (set it "
                                           "in the environment or .env, then restart the "
                                           "service)"}}))
            << name;
    }
    EXPECT_TRUE(server.requests.empty());
}

TEST_F(Indicators, DeltaExposureEstimatesAndOrdering) {
    options(R"({"strike": 290, "option_type": "call", "open_interest": 10},
               {"strike": 290, "option_type": "put", "open_interest": 20},
               {"strike": 310, "option_type": "call", "open_interest": 30},
               {"strike": 310, "option_type": "put", "open_interest": 40})");
    putQuote(record, "XYZ").bid = 300;  // no last: the bid is the spot
    // The one live quote among the four contracts; the other three deltas are estimated because of
    // "money".
    greeks(record, "XYZ260417C00290000", 0.7, 0.01);
    json out = runop("dex", "XYZ 4-17 money");
    // 290: 0.7*10*100*300 - 0.5*20*100*300 = -90,000; 310: 0.5*30*30,000 - 0.3*40*30,000 = 90,000.
    EXPECT_EQ(out["dex"], 0.0);
    // Calls: 0.7 * 10 * 30,000 + 0.5 * 30 * 30,000 = 210,000 + 450,000. Puts: 0.5 * 20 * 30,000 +
    // 0.3 * 40 * 30,000 = 300,000 + 360,000, counted as negative.
    EXPECT_EQ(out["dex_by_call"], 660000.0);
    EXPECT_EQ(out["dex_by_put"], -660000.0);
    ASSERT_EQ(out["dex_per_strike"].size(), 2u);
    EXPECT_EQ(out["dex_per_strike"][0]["strike"], 290.0);  // equal sizes keep strike order
    EXPECT_EQ(out["dex_per_strike"][0]["dex"], -90000.0);
    EXPECT_EQ(out["dex_per_strike"][1]["put_delta"], -0.3);
    EXPECT_EQ(out["total_put_oi"], 60);
    EXPECT_EQ(logs.count("[dex] Strikes: 2, Call OI: 40, Put OI: 60"), 1u);
}

// The steps build on each other: first no quote, then a quote without a price, then a price but an
// empty chain. Each must fail with its own message.
TEST_F(Indicators, NoOpenInterestAndBadExpirations) {
    // Without a price every exposure would be 0: an error, before the service is asked.
    const json noPrice = {{"error", "No live price for SPY. Add with 'add SPY' first."}};
    EXPECT_EQ(runop("dex", "SPY 04-17 money"), noPrice);
    EXPECT_EQ(logs.count("[dex] Spot price: $0.0"), 1u);  // not quoted at all
    putQuote(record, "SPY");
    EXPECT_EQ(runop("gex", "SPY 04-17 money"), noPrice);
    EXPECT_THAT(logs.lines(), ::testing::Contains("[gex] Spot price: $0"));  // quoted, no price: 0
    EXPECT_TRUE(server.requests.empty());
    putQuote(record, "SPY").last = 500;
    // The server did answer, but with an empty option list, which is reported like a failed fetch.
    EXPECT_EQ(runop("dex", "SPY 04-17 money"),
              json({{"error", "Could not fetch OI data for SPY 2026-04-17 from Tradier"}}));
    // An expiration that cannot be parsed is thrown, not returned as an "error" object like the
    // cases above.
    EXPECT_THROW(runop("dex", "SPY 2026-04-17"), util::Error);
    EXPECT_EQ(runop("maxpain", "NVDA"),
              json({{"error", "Usage: maxpain <SYMBOL> <EXPIRATION> (e.g., maxpain NVDA 04-17)"}}));
}

TEST_F(Indicators, MaxPainWorkedExample) {
    GatewaySimProcess sim;
    // Stops the test if the simulated gateway cannot be reached, since the rest relies on the
    // connection.
    ASSERT_TRUE(connectBroker(sim.port));
    // The loss at a closing price sums what each contract in the money would pay, times 100
    // shares. At 100: 5 * 200 * 100 for the 95 calls plus 5 * 300 * 100 for the 105 puts =
    // 250,000. At 105: 10 * 200 * 100 + 5 * 100 * 100 = 250,000 from calls alone.
    options(R"({"strike": 95, "option_type": "call", "open_interest": 200},
               {"strike": 100, "option_type": "call", "open_interest": 100},
               {"strike": 100, "option_type": "put", "open_interest": 50},
               {"strike": 105, "option_type": "put", "open_interest": 300})");
    json out = runop("maxpain", "aapl 4-17 ignored");
    EXPECT_EQ(out["symbol"], "AAPL");
    EXPECT_EQ(out["expiration"], "260417");
    EXPECT_EQ(out["tradier_expiration"], "2026-04-17");
    EXPECT_EQ(out["underlying_price"], nullptr);  // not on the quote list
    EXPECT_EQ(out["max_pain_strike"], 100.0);     // tied with 105: the lower wins
    EXPECT_EQ(out["min_buyer_loss"], 250000.0);
    // Four rows but three different strikes, as 100 has both a call and a put.
    EXPECT_EQ(out["num_strikes"], 3);
    std::vector<double> top;
    for (const auto& s : out["top_strikes_by_loss"]) top.push_back(s["strike"]);
    // Ordered by rising loss, and for equal losses by rising strike.
    EXPECT_EQ(top, (std::vector<double>{100, 105, 95}));
    // Closing at 95 leaves no call in the money; the puts cost 5 * 50 * 100 + 10 * 300 * 100 =
    // 325,000.
    EXPECT_EQ(out["top_strikes_by_loss"][2], json({{"strike", 95.0},
                                                   {"call_loss", 0.0},
                                                   {"put_loss", 325000.0},
                                                   {"total_loss", 325000.0}}));
    EXPECT_EQ(logs.count("[maxpain] Strikes: 3 total, Call OI: 300, Put OI: 350"), 1u);
    EXPECT_EQ(logs.count("[maxpain] Max pain strike: $100.00 with min loss: $250,000"), 1u);
    // Disconnects while the simulator still runs: it is local to this test and ends before the
    // record in the fixture does.
    record.ib.disconnect();
}

// Walks through the checks in order, each time supplying what the last error asked for, so every
// message is reached in turn.
TEST_F(Indicators, DealerGammaExposure) {
    GatewaySimProcess sim;
    ASSERT_TRUE(connectBroker(sim.port));
    const json usage = {{"error", "Usage: dge <SYMBOL> <EXPIRATION> (e.g., dge AAPL 04-17)"}};
    EXPECT_EQ(runop("dge"), usage);
    EXPECT_EQ(runop("dge", "SPY"), usage);
    EXPECT_EQ(runop("dge", "spy 04-17"),
              json({{"error", "Symbol SPY not found. Add it first with 'add SPY'."}}));
    // The reference is kept so that the later steps can change price and volatility on the quote
    // already in the list.
    broker::Ticker& spy = putQuote(record, "SPY");
    spy.impliedVolatility = 0.2;
    EXPECT_EQ(runop("dge", "SPY 04-17"),
              json({{"error", "No live price for SPY. Add with 'add SPY' first."}}));
    spy.last = 100;
    // A volatility of zero counts as none; the gamma would be 0 at every strike.
    spy.impliedVolatility = 0;
    EXPECT_EQ(runop("dge", "SPY 04-17"),
              json({{"error", "No implied volatility for SPY. Add with 'add SPY' first."}}));
    spy.impliedVolatility = 0.2;
    // The bodies from here on differ while symbol and date stay the same, and each run reports on
    // the new body, so no earlier answer is being reused.
    chain = "{}";
    EXPECT_EQ(runop("dge", "SPY 04-17"),
              json({{"error", "Could not fetch OI from Tradier for SPY 2026-04-17."}}));
    chain = R"({"options": {}})";
    EXPECT_EQ(runop("dge", "SPY 2026-04-17"),
              json({{"error", "No options returned from Tradier for SPY 2026-04-17."}}));
    // A row without its own expiration date gives nothing to compute the time to expiry from, even
    // though the user typed a date.
    options(R"({"strike": 100, "option_type": "call", "open_interest": 5})");
    EXPECT_EQ(runop("dge", "SPY 04-17"),
              json({{"error", "No expiration_date in Tradier response for SPY."}}));
    chain = "<html>busy</html>";  // not JSON: the run fails
    EXPECT_THROW(runop("dge", "SPY 04-17"), std::exception);

    // A date in the past counts as one day; a later contract of the same strike and
    // side replaces the earlier one in the exposure and in the open interest.
    options(R"({"strike": 100, "option_type": "call", "open_interest": 7, "expiration_date": "2020-01-17"},
               {"strike": 100, "option_type": "call", "open_interest": 1000},
               {"strike": 90, "option_type": "put", "open_interest": 0},
               {"strike": 95, "option_type": "PUT", "open_interest": 10},
               {"strike": 0, "option_type": "put", "open_interest": 10})");
    json out = runop("dge", "SPY 4-17 ignored");
    // The 2020 date in the first row is long past, so the time is raised to one day of a 365-day
    // year.
    const double t = 1 / 365.0;
    // With the spot at 100, the factors after gamma and open interest come to 10,000. They are the
    // same for the put below, so its strike of 95 matters through the gamma alone.
    const double call = app::cmds::indicators::bsm_gamma(100, 100, 0.2, t) * 1000 * 100 * 100;
    const double put = app::cmds::indicators::bsm_gamma(100, 95, 0.2, t) * 10 * 100 * 100;
    EXPECT_EQ(out["tradier_expiration"], "2026-04-17");
    // 1 / 365 = 0.00274, reported with four decimals.
    EXPECT_EQ(out["time_to_expiry_years"], 0.0027);
    // The second row replaced the 7 of the first; adding them would give 1007.
    EXPECT_EQ(out["total_call_oi"], 1000);
    // "PUT" in capitals is accepted. The row with strike 0 is left out, or the total would be 20.
    EXPECT_EQ(out["total_put_oi"], 10);
    EXPECT_EQ(out["total_call_dge"], std::nearbyint(call));
    // Rounded after subtracting; the difference of the two rounded sides could be off by one.
    EXPECT_EQ(out["net_dge"], std::nearbyint(call - put));
    EXPECT_EQ(out["gamma_wall_call"], 100.0);
    EXPECT_EQ(out["gamma_wall_put"], 95.0);
    // The 90 strike has no open interest and the 0 strike is not valid, so 95 alone remains.
    EXPECT_EQ(out["put_dge_by_strike"], json::array({{{"strike", 95.0}, {"dge", std::nearbyint(put)}}}));
    EXPECT_EQ(server.requests.back().target,
              "/v1/markets/options/chains?symbol=SPY&expiration=2026-04-17");
    record.ib.disconnect();
}

TEST_F(Indicators, OpenInterestIsKeptForOneEasternDay) {
    options(R"({"strike": 500.0, "option_type": "call", "open_interest": 10})");
    // Waits for the fetch to end and ignores its result, since the test counts requests at the
    // server.
    auto fetch = [&] {
        bool done = false;
        asio::co_spawn(io, app::getOptionChainOIFromTradier("spy", "2026-05-16"),
                       [&](std::exception_ptr, auto) { done = true; });
        turnUntil([&] { return done; });
    };
    // 14:00 UTC on 4 May is 10:00 in New York, which is on summer time.
    util::ManualClock day(date::sys_days{date::year{2026} / 5 / 4} + std::chrono::hours(14));
    {
        // Overrides the fixture's pinned date for this block, so the day can be moved by hand.
        util::ScopedClock pinned(day);
        fetch();
        fetch();  // the same day: answered from the store
        EXPECT_EQ(server.requests.size(), 1u);
        // The UTC date has changed but the New York date is still 4 May, so the stored chain must
        // still serve.
        day.setNow(date::sys_days{date::year{2026} / 5 / 5} + std::chrono::hours(3));  // 23:00 in New York
        fetch();
        EXPECT_EQ(server.requests.size(), 1u);
        day.setNow(date::sys_days{date::year{2026} / 5 / 5} + std::chrono::hours(14));
        fetch();  // the next trading day asks again
        EXPECT_EQ(server.requests.size(), 2u);
    }
}

}  // namespace
}  // namespace kx::test
