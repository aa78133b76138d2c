/*
 * Feeds made-up ticks to quotes and checks which alerts come out, either as speech requests
 * collected by a test speaker or as log lines. Each tick carries its own time, so averages over
 * minutes or half an hour are reached without waiting. Many tests first tick one price to fill the
 * averages and then another at the same moment, which leaves a known gap between average and
 * price. Environments are rebuilt for table rows, because averages, alert memory and collected
 * speech would otherwise carry over. The log tests replace the process-wide default logger and put
 * it back afterwards.
 */
#include <memory>
#include <sstream>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "tests/app/quote/fixture.hpp"

namespace kx::app::quote {
namespace {

using namespace testing;

// Seeds every average with `seed` at T0, then updates with `price` at the same
// time: the averages keep `seed` while the current price is `price`.
void seedThen(ITicker& q, double seed, double price) {
    tick(q, seed, seed, T0);
    tick(q, price, price, T0);
}

TEST(FuturesMoveAlert, RisesAndFallsBySymbol) {
    struct Row {
        const char* symbol;
        double seed, price, low, high;
        const char* text;  // nullptr: nothing spoken
    };
    // For ES a gap of 4 is an ordinary move and 4.25 is MAJOR; for NQ 9 is silent, 15 speaks and
    // 25 is MAJOR. CL stays silent even at 10. An absent note leaves its separating space behind,
    // hence the trailing blanks. A missing low silences the alert, while a missing high only drops
    // the note about the high.
    const std::vector<Row> rows = {
        {"ES", 5000, 5002.5, 5000.5, 5100, "RAPID TICKER UP ES (NEAR LOW ATR) "},
        {"ES", 5000, 5004, 4000, 5100, "RAPID TICKER UP ES  "},
        {"ES", 5000, 5004.25, 4000, 5100, "RAPID TICKER UP ES MAJOR "},
        {"ES", 4989, 5005, 4990, 5010, "RAPID TICKER UP ES MAJOR (NEAR LOW ATR) (NEAR HIGH ATR)"},
        {"RTY", 2000, 1997, 1000, 3000, "RAPID TICKER DOWN RTY  "},
        {"NQ", 20000, 19985, 10000, 30000, "RAPID TICKER DOWN NQ  "},
        {"NQ", 20000, 19975, 10000, 30000, "RAPID TICKER DOWN NQ MAJOR "},
        {"NQ", 20000, 20009, 10000, 30000, nullptr},
        {"CL", 70, 80, 10, 100, nullptr},
        {"ES", 5000, 5002.5, kNaN, 5100, nullptr},  // no day's low yet
        {"ES", 5000, 5004, 4000, kNaN, "RAPID TICKER UP ES  "},
    };
    for (const auto& r : rows) {
        QuoteEnv env;
        auto q = env.make(future(r.symbol));
        q->ticker().low = r.low;
        q->ticker().high = r.high;
        seedThen(*q, r.seed, r.price);
        if (!r.text) {
            EXPECT_TRUE(env.speaker.said.empty()) << r.symbol << " " << r.price;
            continue;
        }
        ASSERT_EQ(env.speaker.said.size(), 1u) << r.symbol << " " << r.price;
        // Both texts are the same, 60 is the suppress value, and the T0 + 5 entry is counted from
        // the time of the tick, not from the real clock.
        EXPECT_EQ(env.speaker.said[0], (SpeechRequest{r.text, r.text, 60, T0 + 5, std::nullopt}));
    }
}

TEST(FuturesMoveAlert, NeedsTheMinuteAverageToAgree) {
    QuoteEnv env;
    auto q = env.make(future("NQ"));
    q->ticker().low = 10000;
    // Starts all averages at 20000, so the fall that follows separates them by their speed alone.
    tick(*q, 20000, 20000, T0);
    tick(*q, 19900, 19900, T0 + 60);  // the minute average falls faster than the 5-minute one
    // The large fall may itself have spoken, and only the next tick is under test.
    env.speaker.said.clear();
    // A gap of 15 below the 5-minute average is enough for NQ to speak in the table above. The
    // price is still above the minute average, so the two disagree on direction. The assertion
    // below keeps that premise true if the averaging ever changes.
    double price = q->ema[300] - 15;  // diff -15, but above the minute average
    ASSERT_GT(price, q->ema[60]);
    tick(*q, price, price, T0 + 60);
    EXPECT_TRUE(env.speaker.said.empty());
}

TEST(VwapCrossAlert, FuturesAndIndexesWithLevelSets) {
    struct Row {
        broker::Contract contract;
        bool withLevels;
        double seed, price, vwap;
        const char* text;
        const char* aux;
    };
    broker::Index spx("SPX", "CBOE");
    spx.conId = 5;
    // Going from 4500.25 to 4499.0 crosses 4499.5 downward, and 4498.0 to 4501.0 crosses it
    // upward. The same downward cross is silent for a future without level sets and for a stock
    // that has them. The last row crosses 0.8 at prices below 1 and stays silent too.
    const std::vector<Row> rows = {
        {spx, true, 4500.25, 4499.0, 4499.5, "XYZ VW DOWN", " @ 4499.50"},
        {spx, true, 4498.0, 4501.0, 4499.5, "XYZ VW UP", " @ 4499.50"},
        {future("ES"), false, 4500.25, 4499.0, 4499.5, nullptr, nullptr},
        {stock(), true, 4500.25, 4499.0, 4499.5, nullptr, nullptr},
        {spx, true, 0.9, 0.5, 0.8, nullptr, nullptr},
    };
    for (const auto& r : rows) {
        QuoteEnv env;
        auto q = env.make(r.contract);
        // The set holds no levels: for this alert its presence is enough.
        if (r.withLevels) q->levels.emplace(86400, LevelBreacher(86400));
        q->ticker().vwap = r.vwap;
        seedThen(*q, r.seed, r.price);
        if (!r.text) {
            EXPECT_TRUE(env.speaker.said.empty()) << r.contract.secType << " " << r.price;
            continue;
        }
        ASSERT_EQ(env.speaker.said.size(), 1u);
        EXPECT_EQ(env.speaker.said[0], (SpeechRequest{r.text, r.text, 60, std::nullopt, r.aux}));
    }
}

TEST(LevelBreachAlert, SpeaksEachCrossedLevelOfEnabledSets) {
    QuoteEnv env;
    auto q = env.make(stock());
    // The fall from 101.20 to 100.90 passes 101.00 and 100.95 but not 105, so two of the three
    // levels speak, each in its own request.
    LevelBreacher day(86400, {LevelLevels("sma", 20 * 86400, "20 days", 101.00),
                              LevelLevels("close", 86400, "1 day", 100.95),
                              LevelLevels("high", 86400, "1 day", 105)});
    q->levels.emplace(86400, day);
    seedThen(*q, 101.20, 100.90);
    ASSERT_EQ(env.speaker.said.size(), 2u);
    // The level's own span, 20 days, differs from that of its set, 1 day, so both are spoken.
    EXPECT_EQ(env.speaker.said[0].say, "XYZ DOWN sma 20 days, 1 day");
    EXPECT_EQ(env.speaker.said[1].say, "XYZ DOWN close 1 day");  // same name: no addendum
    EXPECT_EQ(env.speaker.said[1].suppress, 60);

    env.speaker.said.clear();
    // No time has passed, so the averages still hold 101.20 and the same crossing is offered
    // again, this time with the set switched off.
    q->levels.at(86400).enabled = false;
    tick(*q, 100.90, 100.90, T0);
    EXPECT_TRUE(env.speaker.said.empty());

    QuoteEnv up;
    auto r = up.make(stock());
    r->levels.emplace(300, LevelBreacher(300, {LevelLevels("bb_up", 300, "5 minutes", 50)}));
    // Landing exactly on the level counts as crossing it: the price stops at 50.0 and the alert
    // still speaks.
    seedThen(*r, 49.5, 50.0);
    ASSERT_EQ(up.speaker.said.size(), 1u);
    EXPECT_EQ(up.speaker.said[0].say, "XYZ UP bb_up 5 minutes");
}

TEST(TrendUpAlert, SpeaksOncePerQuote) {
    struct Row {
        broker::Contract contract;
        double second;  // price a minute after 10.00
        bool speaks;
    };
    // The gap between the two averages grows in proportion to the price step. A step of 0.5 gives
    // 0.119, and a step of 0.15 gives 0.3 times that, about 0.036, which is too little to speak.
    const std::vector<Row> rows = {
        {future("ES", "ESZ6"), 10.5, true},  // ema[60] - ema[120] = 0.119
        {option("OPT1"), 10.5, true},
        {option("OPT1"), 10.15, false},  // 0.036
        {option(""), 10.5, false},       // no local symbol
        {stock(), 10.5, false},
    };
    for (const auto& r : rows) {
        QuoteEnv env;
        auto q = env.make(r.contract);
        tick(*q, 10.0, 10.0, T0);
        tick(*q, r.second, r.second, T0 + 60);
        tick(*q, r.second, r.second, T0 + 60);  // the condition still holds
        if (!r.speaks) {
            EXPECT_TRUE(env.speaker.said.empty()) << r.contract.secType << " " << r.second;
            // The flag is the quote's memory of having spoken, so it must stay unset when nothing
            // was said.
            EXPECT_FALSE(q->prevDirUp);
            continue;
        }
        ASSERT_EQ(env.speaker.said.size(), 1u);
        const auto& local = r.contract.localSymbol;
        // The first text is only UP, and the local symbol appears in the second, as in UP ESZ6.
        EXPECT_EQ(env.speaker.said[0], (SpeechRequest{"UP", "UP " + local, 10, {}, {}}));
        EXPECT_EQ(q->prevDirUp, true);
    }
}

// The old logger is saved when the fixture is constructed, before SetUp replaces it. TearDown must
// restore it because the sink writes to out, which is destroyed with the fixture. The pattern
// keeps only the message, so whole lines can be compared.
struct LogCapture : ::testing::Test {
    std::ostringstream out;
    std::shared_ptr<spdlog::logger> saved = spdlog::default_logger();
    void SetUp() override {
        auto logger = std::make_shared<spdlog::logger>(
            "capture", std::make_shared<spdlog::sinks::ostream_sink_st>(out));
        logger->set_pattern("%v");
        spdlog::set_default_logger(logger);
    }
    void TearDown() override { spdlog::set_default_logger(saved); }
};

TEST_F(LogCapture, DeltaMoveLineAtEachNewHigh) {
    QuoteEnv env;
    auto q = env.make(option("OPT1"), "OPT1 NAME");
    q->ticker().modelGreeks = greeks(0.3, -0.42);
    tick(*q, 1.0, 1.1, T0);
    // The first tick writes no line and sets the next threshold 0.05 above the size of the delta,
    // ignoring its sign: 0.42 + 0.05 = 0.47. A delta of 0.46 then stays quiet, while 0.50 passes
    // it, is reported as 0.03 / 0.47 or 6 %, and moves the threshold to 0.55.
    EXPECT_DOUBLE_EQ(q->alertDelta, 0.47);
    q->ticker().modelGreeks = greeks(0.3, 0.46);
    tick(*q, 1.0, 1.1, T0 + 1);
    EXPECT_EQ(out.str(), "");
    q->ticker().modelGreeks = greeks(0.3, 0.50);
    tick(*q, 1.0, 1.1, T0 + 2);
    EXPECT_EQ(out.str(), "[OPT1 :: OPT1 NAME :: DELTA] 6 % from 0.47 -> 0.50 (next: 0.55)\n");
    EXPECT_DOUBLE_EQ(q->alertDelta, 0.55);
}

TEST_F(LogCapture, PremiumMoveLineOnCrossingTheThreshold) {
    QuoteEnv env;
    auto q = env.make(option("OPT1"));
    tick(*q, 2.0, 2.0, T0);
    // The entry is found by the average's length in seconds and the size of the move, here 10%. It
    // holds the reference price and the threshold, 2.0 and 2.0 * 1.1 = 2.2, and the first tick
    // only stores it.
    auto saved = q->alerts[1800][0.1];
    ASSERT_TRUE(saved);
    EXPECT_DOUBLE_EQ(saved->first, 2.0);
    EXPECT_DOUBLE_EQ(saved->second, 2.2);
    EXPECT_EQ(out.str(), "");

    // A reference set by hand makes the line predictable: 2.30 is over the threshold of 2.20, the
    // move is 0.20 / 2.10 or 9.5%, shown as 10%, and the next threshold is 2.30 * 1.1 = 2.53.
    q->alerts[1800][0.1] = std::pair{2.10, 2.20};
    tick(*q, 2.3, 2.3, T0 + 150);  // ema[15] rounds to 2.30, ema[1800] about 2.02
    EXPECT_EQ(out.str(), "[OPT1 ::  1800]    10% from   2.10  ->   2.30  (next:   2.53)\n");
    // The new reference is the slow average of about 2.02, not the 2.30 that was logged, while the
    // threshold comes from the 2.30. The two stored numbers are therefore no longer 10% apart.
    EXPECT_DOUBLE_EQ(q->alerts[1800][0.1]->first, q->ema[1800]);
    EXPECT_DOUBLE_EQ(q->alerts[1800][0.1]->second, 2.53);
}

TEST_F(LogCapture, PremiumMoveQuietCases) {
    QuoteEnv env;
    auto s = env.make(stock());
    tick(*s, 2.0, 2.0, T0);
    EXPECT_TRUE(s->alerts.empty());  // stocks never log it

    auto zero = env.make(option());
    tick(*zero, 0, 0, T0);  // 1800-second average 0: nothing stored
    EXPECT_TRUE(zero->alerts[1800].empty());

    auto low = env.make(option());
    tick(*low, 0.4, 0.4, T0);
    low->alerts[1800][0.1] = std::pair{0.40, 0.44};
    tick(*low, 0.5, 0.5, T0 + 150);  // crosses, but a reference of 0.40 writes no line
    // The threshold still moves on, to 0.50 * 1.1 = 0.55, so a low reference price holds back only
    // the line and not the tracking.
    EXPECT_DOUBLE_EQ(low->alerts[1800][0.1]->second, 0.55);
    EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace kx::app::quote
