#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "app/quote/twema.hpp"
#include "util/error.hpp"

namespace kx::app::quote {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double T = 1'700'000'000.0;  // a virtual clock: every update names its time

std::vector<int> keys(const DurationMap& m) {
    std::vector<int> out;
    for (const auto& e : m) out.push_back(e.first);
    return out;
}

TEST(TWEMA, FirstValueSeedsEveryDurationAndLeavesTheDifferencesEmpty) {
    TWEMA ema;
    ema.update(100.0, T);
    EXPECT_EQ(ema.last_update(), T);
    EXPECT_EQ(keys(ema.emas()), TWEMA::defaultDurations());
    for (int d : TWEMA::defaultDurations()) EXPECT_EQ(ema[d], 100.0) << d;
    EXPECT_TRUE(ema.diffVWAP().empty());
    EXPECT_TRUE(ema.diffPrevLogScoreEMA().empty());
    EXPECT_EQ(ema.diffVWAPLogScore(), 0.0);
}

TEST(TWEMA, SecondValueFollowsTheWorkedExample) {
    TWEMA ema;
    ema.update(100.0, T);
    ema.update(101.0, T + 15);
    const double a15 = 1 - std::exp(-1.0), aRef = 1 - std::exp(-15.0 / 23400);
    const double ref = aRef * 101 + (1 - aRef) * 100;
    EXPECT_EQ(ema[0], 101.0);
    EXPECT_NEAR(ema[15], 100.632, 1e-3);
    EXPECT_DOUBLE_EQ(ema[15], a15 * 101 + (1 - a15) * 100);
    EXPECT_NEAR(ema[23400], 100.000641, 1e-6);
    EXPECT_NEAR(*ema.diffVWAPLog().get(0), 0.9994, 1e-4);
    EXPECT_DOUBLE_EQ(*ema.diffVWAP().get(0), 101 - ref);
    EXPECT_EQ(*ema.diffVWAPLog().get(23400), 0.0);
    // Each entry compares an average with the next longer one, longest first; none for 23400.
    EXPECT_EQ(keys(ema.diffPrevLog()),
              (std::vector<int>{3900, 1800, 900, 300, 180, 120, 60, 30, 15, 0}));
    EXPECT_DOUBLE_EQ(*ema.diffPrevLog().get(0), 100 * ((101 - ema[15]) / ema[15]));
    // Score: 1/k weights, duration 0 left out.
    double score = 0;
    for (const auto& [k, v] : ema.diffPrevLog())
        if (k > 0) score += (1.0 / k) * v;
    EXPECT_DOUBLE_EQ(ema.diffPrevLogScore(), score);
    // The score averages are seeded with the scores, every duration alike.
    EXPECT_EQ(keys(ema.diffVWAPLogScoreEMA()), TWEMA::defaultDurations());
    for (const auto& [k, v] : ema.diffPrevLogScoreEMA()) EXPECT_EQ(v, score) << k;
}

TEST(TWEMA, TimeStepsWeighTheNewValue) {
    struct Row {
        const char* what;
        double dt;
        int duration;
        double expected;
    };
    const std::vector<Row> rows = {
        {"same time stamp keeps every average", 0, 15, 100.0},
        {"an hour's pause all but replaces the minute", 3600, 60, 110.0},
        {"an hour's pause moves the day average 14%", 3600, 23400, 100 + 10 * 0.1426},
        {"an earlier time stamp gives a negative weight", -15, 15, 100 - 10 * (std::exp(1) - 1)},
    };
    for (const auto& r : rows) {
        TWEMA ema;
        ema.update(100.0, T);
        ema.update(110.0, T + r.dt);
        EXPECT_NEAR(ema[r.duration], r.expected, 1e-3) << r.what;
        EXPECT_EQ(ema[0], 110.0) << r.what;
        EXPECT_EQ(ema.last_update(), T + r.dt) << r.what;
    }
}

TEST(TWEMA, LaterUpdatesSmoothTheScoreAverages) {
    TWEMA ema;
    ema.update(100.0, T);
    ema.update(101.0, T + 15);
    double seeded = ema.diffVWAPLogScore();
    ema.update(102.0, T + 45);
    double a60 = 1 - std::exp(-30.0 / 60);
    EXPECT_DOUBLE_EQ(*ema.diffVWAPLogScoreEMA().get(60),
                     a60 * ema.diffVWAPLogScore() + (1 - a60) * seeded);
    EXPECT_EQ(*ema.diffVWAPLogScoreEMA().get(0), ema.diffVWAPLogScore());
}

// The duration-0 entries of the score averages are the latest scores, also
// when duration 0 is given twice (its second position smooths nothing), and
// the longer keys' averages follow the scores of every update.
TEST(TWEMA, ScoreAveragesOfDurationZeroAreTheLatestScores) {
    for (const std::vector<int>& durations :
         {TWEMA::defaultDurations(), std::vector<int>{0, 0, 30, 60}}) {
        TWEMA ema(durations);
        double t = T, v = 20;
        double vwapEMA60 = 0, prevEMA60 = 0;
        for (int i = 0; i < 40; ++i) {
            const double dt = 1 + (i % 3) * 7.5;
            ema.update(v += (i % 4) * 0.3 - 0.4, t += dt);
            if (i == 0) continue;  // the seed stores no scores
            const double a60 = 1 - std::exp(-dt / 60);
            vwapEMA60 = i == 1 ? ema.diffVWAPLogScore()
                               : a60 * ema.diffVWAPLogScore() + (1 - a60) * vwapEMA60;
            prevEMA60 = i == 1 ? ema.diffPrevLogScore()
                               : a60 * ema.diffPrevLogScore() + (1 - a60) * prevEMA60;
            ASSERT_EQ(*ema.diffVWAPLogScoreEMAAt(0), ema.diffVWAPLogScore()) << i;
            ASSERT_EQ(*ema.diffPrevLogScoreEMAAt(0), ema.diffPrevLogScore()) << i;
            ASSERT_EQ(*ema.diffVWAPLogScoreEMA().get(0), ema.diffVWAPLogScore()) << i;
            ASSERT_EQ(*ema.diffPrevLogScoreEMA().get(0), ema.diffPrevLogScore()) << i;
            ASSERT_EQ(*ema.diffVWAPLogScoreEMAAt(60), vwapEMA60) << i;
            ASSERT_EQ(*ema.diffPrevLogScoreEMAAt(60), prevEMA60) << i;
        }
        EXPECT_NE(ema.diffVWAPLogScore(), 0.0);
        EXPECT_NE(ema.diffPrevLogScore(), 0.0);
    }
}

TEST(TWEMA, AbsentOrNanValueChangesNothing) {
    TWEMA ema;
    ema.update(kNaN, T);
    EXPECT_EQ(ema.last_update(), 0);
    ema.update(100.0, T + 1);  // still the first value
    EXPECT_EQ(ema[23400], 100.0);
    ema.update(kNaN, T + 2);
    ema.update(100.0, T + 3);
    EXPECT_EQ(ema[60], 100.0);
    EXPECT_FALSE(std::isnan(ema.diffPrevLogScore()));
    EXPECT_EQ(ema.last_update(), T + 3);
}

TEST(TWEMA, ZeroReferenceDividesByOne) {
    TWEMA ema({0, 60});
    ema.update(0.0, T);
    ema.update(5.0, T);
    EXPECT_EQ(*ema.diffVWAPLog().get(0), 500.0);
    // An average of 0 is skipped as a base: no diffPrevLog entry for the shorter duration.
    EXPECT_TRUE(ema.diffPrevLog().empty());
}

// Every difference and score follows from the averages as they stand; checked
// over a long uneven series, for distinct and for repeated durations.
TEST(TWEMA, DifferencesAgreeWithTheAveragesOverALongSeries) {
    for (const std::vector<int>& durations :
         {TWEMA::defaultDurations(), std::vector<int>{0, 15, 15, 60, 300}}) {
        TWEMA ema(durations);
        double t = T, v = 50;
        const bool distinct = durations == TWEMA::defaultDurations();
        for (int i = 0; i < 500; ++i) {
            ema.update(v += (i % 7) * 0.13 - 0.35, t += 0.05 + (i % 5) * 0.4);
            if (i == 0) continue;  // the seed stores no differences
            const double ref = ema[durations.back()];
            double vwapScore = 0, prevScore = 0;
            for (const auto& [k, e] : ema.emas()) {
                ASSERT_EQ(*ema.diffVWAPAt(k), e - ref) << i;
                ASSERT_EQ(*ema.diffVWAPLogAt(k), 100 * ((e - ref) / ref)) << i;
            }
            for (size_t p = 1; p < durations.size(); ++p)
                vwapScore += (1.0 / durations[p]) * *ema.diffVWAPLogAt(durations[p]);
            ASSERT_EQ(ema.diffVWAPLogScore(), vwapScore) << i;
            if (!distinct) continue;  // a repeated duration overwrites its own entry
            for (size_t p = durations.size() - 1; p-- > 0;) {
                const double h = ema[durations[p]], longer = ema[durations[p + 1]];
                const double q = 100 * ((h - longer) / longer);
                ASSERT_EQ(*ema.diffPrevLogAt(durations[p]), q) << i;
                if (durations[p] > 0) prevScore += (1.0 / durations[p]) * q;
            }
            ASSERT_EQ(ema.diffPrevLogScore(), prevScore) << i;
        }
    }
}

TEST(TWEMA, ZeroAverageInTheSteadyStateKeepsTheEarlierEntry) {
    TWEMA ema({0, 60, 300});
    ema.update(10.0, T);
    ema.update(10.0, T + 1);
    ema.update(10.0, T + 2);  // every key stored
    const double before = *ema.diffPrevLogAt(0);
    ema.update(0.0, T + 1e6);  // after so long every average is exactly 0
    ASSERT_EQ(ema[60], 0.0);
    EXPECT_EQ(*ema.diffPrevLogAt(0), before);
    EXPECT_EQ(ema.diffPrevLog().size(), 2u);
}

TEST(TWEMA, AveragesTurningZeroKeepOnlyTheEntriesBelowThem) {
    // After 1000 s of zeros the 15-second average is exactly 0 and the 30-second
    // one is not: the 0 entry (against 15) keeps its value, the 15 entry (against
    // 30) follows the averages.
    for (double after : {1.0, 0.0}) {
        TWEMA ema({0, 15, 30, 300});
        for (int i = 0; i < 4; ++i) ema.update(10.0 + i, T + i);  // steady from here
        const double zeroBefore = *ema.diffPrevLogAt(0);
        const double longBefore = *ema.diffPrevLogAt(30);
        ema.update(0.0, T + 1003);
        ASSERT_EQ(ema[15], 0.0);
        ASSERT_NE(ema[30], 0.0);
        EXPECT_EQ(*ema.diffPrevLogAt(0), zeroBefore);
        EXPECT_EQ(*ema.diffPrevLogAt(15), -100.0);
        EXPECT_NE(*ema.diffPrevLogAt(30), longBefore);
        EXPECT_EQ(*ema.diffPrevLogAt(30), 100 * ((ema[30] - ema[300]) / ema[300]));
        // The next value: a 1 lifts the 15-second average off 0 and the 0 entry
        // follows the averages again; a 0 keeps it at 0 and the entry as it was.
        ema.update(after, T + 1004);
        EXPECT_EQ(*ema.diffPrevLogAt(0),
                  after == 0 ? zeroBefore : 100 * ((ema[0] - ema[15]) / ema[15]));
        for (int d : {15, 30}) {
            const int longer = d == 15 ? 30 : 300;
            EXPECT_EQ(*ema.diffPrevLogAt(d), 100 * ((ema[d] - ema[longer]) / ema[longer]))
                << after << " " << d;
        }
        EXPECT_EQ(ema.diffPrevLog().size(), 3u);
    }
}

// Every value a set shows, bit for bit (NaN and the sign of zero included).
std::vector<uint64_t> shown(const TWEMA& ema) {
    std::vector<double> values{ema.last_update(), ema.diffVWAPLogScore(), ema.diffPrevLogScore()};
    for (const DurationMap& m : {ema.emas(), ema.diffVWAP(), ema.diffVWAPLog(), ema.diffPrevLog(),
                                 ema.diffVWAPLogScoreEMA(), ema.diffPrevLogScoreEMA(), ema.rms()})
        for (const auto& [d, v] : m) {
            values.push_back(d);
            values.push_back(v);
        }
    std::vector<uint64_t> bits;
    for (double v : values) bits.push_back(std::bit_cast<uint64_t>(v));
    return bits;
}

// A series that stays at 0 (a stock's placeholder greeks) keeps every average
// and score at 0: the zeros between two of them change nothing but the time.
TEST(TWEMA, ZerosBetweenZerosChangeOnlyTheTime) {
    struct Case {
        const char* what;
        std::vector<std::pair<double, double>> between;  // (value, seconds after T)
    };
    const Case cases[] = {
        {"steps of every size", {{0.0, 0.25}, {0.0, 0.25}, {0.0, 1}, {0.0, 3600}}},
        {"a step back in time", {{0.0, 10}, {0.0, 9.5}}},
        {"a negative zero", {{0.0, 1}, {-0.0, 2}, {0.0, 3}}},
    };
    for (const Case& c : cases) {
        TWEMA every, ends;
        for (TWEMA* e : {&every, &ends}) {
            e->update(0.0, T);
            e->update(0.0, T + 0.25);
        }
        for (const auto& [v, at] : c.between) every.update(v, T + at);
        ends.update(0.0, T + c.between.back().second);
        EXPECT_EQ(shown(every), shown(ends)) << c.what;
        // And the same from there on.
        for (const auto& [v, at] : {std::pair{2.5, 4000.0}, {2.4, 4001.0}, {0.0, 4002.0}}) {
            every.update(v, T + at);
            ends.update(v, T + at);
        }
        EXPECT_EQ(shown(every), shown(ends)) << c.what;
    }
}

// A series that holds one value (a rate the broker leaves alone, a stock's
// placeholder delta) rests: while the value blends back to itself at every
// duration its averages stay put and its scores at 0. 0.45 does not blend back
// at 120 s after a 0.25 s step: that update moves the average, and so does
// every update once the value moves on.
TEST(TWEMA, HeldValuesAverageAsEachUpdateBlends) {
    struct Case {
        const char* what;
        double held;
        bool staysAtRest;  // through every step below
    };
    const Case cases[] = {
        {"a rate", 12.0, true},
        {"a placeholder delta", 1.0, true},
        {"a negative value", -2.5, true},
        {"a value one step moves", 0.45, false},
    };
    const double steps[] = {0.3, 0.3, 0.3, 0.3, 0.25, 0.3, 0.7, 0.3, 0.3};
    for (const Case& c : cases) {
        TWEMA ema;
        const std::vector<int>& d = TWEMA::defaultDurations();
        std::vector<double> expected(d.size(), c.held);
        // Early on a virtual clock, so that the steps are nearly exact: 0.45
        // rests through the first four.
        double at = 1000;
        ema.update(c.held, at);
        auto feed = [&](double v, double step) {
            const double dt = (at + step) - at;
            at += step;
            ema.update(v, at);
            for (size_t i = 0; i < d.size(); ++i) {
                const double a = d[i] == 0 ? 1 : 1 - std::exp(-dt / d[i]);
                expected[i] = a * v + (1 - a) * expected[i];
            }
            for (size_t i = 0; i < d.size(); ++i)
                EXPECT_EQ(std::bit_cast<uint64_t>(*ema.get(d[i])),
                          std::bit_cast<uint64_t>(expected[i]))
                    << c.what << " " << v << " at " << d[i];
        };
        for (double step : steps) feed(c.held, step);
        EXPECT_EQ(ema.resting(), c.staysAtRest) << c.what;
        if (c.staysAtRest) {
            for (const DurationMap& m : {ema.diffVWAPLogScoreEMA(), ema.diffPrevLogScoreEMA()})
                for (const auto& [k, v] : m) EXPECT_EQ(std::bit_cast<uint64_t>(v), 0u) << c.what;
        }
        for (double v : {c.held + 1, c.held, c.held}) feed(v, 0.3);
        EXPECT_FALSE(ema.resting()) << c.what;
        EXPECT_NE(*ema.diffPrevLogScoreEMAAt(15), 0) << c.what;
    }
}

TEST(TWEMA, SetsWithDifferentDurationsAtTheSameTimeStep) {
    // Sets built and dropped in turn, each stepping by the same dt.
    for (int round = 0; round < 3; ++round) {
        TWEMA a({0, 60});
        a.update(100.0, T);
        a.update(110.0, T + 60);
        TWEMA b({0, 15, 300});
        b.update(100.0, T);
        b.update(110.0, T + 60);
        EXPECT_DOUBLE_EQ(a[60], 100 + 10 * (1 - std::exp(-1.0)));
        EXPECT_DOUBLE_EQ(b[15], 100 + 10 * (1 - std::exp(-4.0)));
        EXPECT_DOUBLE_EQ(b[300], 100 + 10 * (1 - std::exp(-0.2)));
    }
}

TEST(TWEMA, MoreDurationsThanHeldInlineAverageAlike) {
    // Each average depends only on its own duration, so a long list (its storage
    // on the heap) agrees with the default set (held inline) where they overlap.
    std::vector<int> many = TWEMA::defaultDurations();
    for (int d : {5, 10, 45, 90, 600, 7200}) many.push_back(d);
    TWEMA inlineSet, spilled(many);
    double t = T, v = 50;
    for (int i = 0; i < 300; ++i) {
        v += (i % 7) * 0.13 - 0.35;
        t += 0.05 + (i % 5) * 0.4;
        inlineSet.update(v, t);
        spilled.update(v, t);
    }
    const TWEMA copy = spilled;
    for (int d : TWEMA::defaultDurations()) {
        EXPECT_EQ(spilled[d], inlineSet[d]) << d;
        EXPECT_EQ(*spilled.diffVWAPLogAt(d), *inlineSet.diffVWAPLogAt(d)) << d;
    }
    for (int d : many) {
        EXPECT_EQ(copy[d], spilled[d]) << d;
        EXPECT_EQ(copy.diffPrevLogAt(d), spilled.diffPrevLogAt(d)) << d;
    }
    EXPECT_EQ(keys(copy.emas()), keys(spilled.emas()));
}

TEST(TWEMA, CopiesKeepTheirOwnCellsInlineOrSpilled) {
    // The cells of a long list live apart from the set: a copy, and a set
    // assigned from it, must hold their own, and an inline set assigned over a
    // spilled one (and back) must read its own rows.
    std::vector<int> many = TWEMA::defaultDurations();
    for (int d : {5, 10, 45, 90, 600, 7200}) many.push_back(d);
    for (const auto& durations : {TWEMA::defaultDurations(), many}) {
        TWEMA original(durations);
        for (int i = 0; i < 40; ++i) original.update(100.0 + i % 3, T + i * 2.0);
        const TWEMA before = original;
        TWEMA copied = original;
        TWEMA assignedOverSpilled(many), assignedOverInline;
        assignedOverSpilled = original;
        assignedOverInline = original;
        original.update(250.0, T + 100);
        ASSERT_NE(original[60], before[60]);
        for (TWEMA* set : {&copied, &assignedOverSpilled, &assignedOverInline}) {
            EXPECT_EQ(set->durations(), before.durations());
            for (int d : durations) {
                EXPECT_EQ((*set)[d], before[d]) << d;
                EXPECT_EQ(set->diffPrevLogAt(d), before.diffPrevLogAt(d)) << d;
                EXPECT_EQ(set->diffVWAPLogScoreEMAAt(d), before.diffVWAPLogScoreEMAAt(d)) << d;
            }
            EXPECT_EQ(set->diffVWAPLogScore(), before.diffVWAPLogScore());
            // Each goes on from where it was, as the original did.
            set->update(250.0, T + 100);
            for (int d : durations) EXPECT_EQ((*set)[d], original[d]) << d;
            EXPECT_EQ(set->diffPrevLogScore(), original.diffPrevLogScore());
        }
    }
}

TEST(TWEMA, CopiesKeepTheirOwnStoredKeys) {
    // Copied and assigned after the first value (averages stored, no
    // differences yet): the original's next update must not give them entries.
    TWEMA original;
    original.update(100.0, T);
    const TWEMA copied = original;
    TWEMA assigned({0, 60});
    assigned = original;
    original.update(101.0, T + 1);
    ASSERT_TRUE(original.diffPrevLogAt(60).has_value());
    const TWEMA* sets[] = {&copied, &assigned};
    for (const TWEMA* set : sets) {
        EXPECT_EQ(set->diffPrevLogAt(60), std::nullopt);
        EXPECT_TRUE(set->diffPrevLog().empty());
        EXPECT_TRUE(set->diffPrevLogScoreEMA().empty());
        EXPECT_EQ(keys(set->emas()), TWEMA::defaultDurations());
        EXPECT_EQ((*set)[60], 100.0);
    }
}

TEST(TWEMA, ReadsOfUnknownDurations) {
    TWEMA ema;
    EXPECT_EQ(ema[60], 0.0);
    ema.update(7.0, T);
    EXPECT_EQ(ema[61], 0.0);
    EXPECT_EQ(ema.get(61), std::nullopt);
    EXPECT_EQ(ema.get(61, 3.5), 3.5);
    EXPECT_EQ(ema.get(60, 3.5), 7.0);
}

TEST(TWEMA, DurationsAreSortedAndChecked) {
    EXPECT_EQ(TWEMA({60, 0, 15}).durations(), (std::vector<int>{0, 15, 60}));
    EXPECT_THROW(TWEMA({15, 60}), util::Error);
    EXPECT_THROW(TWEMA({0}), util::Error);
}

TEST(EmaScores, RmsScoresOfHandBuiltAverages) {
    struct Row {
        std::vector<std::pair<int, double>> emas;
        std::vector<std::pair<int, double>> scores;
    };
    const std::vector<Row> rows = {
        {{{0, 101}, {60, 100}}, {{60, 0.00995}, {0, 0}}},
        {{{0, 102}, {60, 101}, {300, 100}}, {{300, 0.019801}, {60, 0.009852}, {0, 0}}},
        {{{0, 5}, {60, 5}, {300, 5}}, {{300, 0}, {60, 0}, {0, 0}}},
        {{{0, 0}, {60, 0}}, {{60, 0}, {0, 0}}},
    };
    for (const auto& r : rows) {
        DurationMap emas;
        for (auto [k, v] : r.emas) emas.set(k, v);
        auto got = rmsScores(emas);
        ASSERT_EQ(got.size(), r.scores.size());
        size_t i = 0;
        for (const auto& [k, v] : got) {
            EXPECT_EQ(k, r.scores[i].first);
            EXPECT_NEAR(v, r.scores[i].second, 5e-7) << k;
            ++i;
        }
    }
}

TEST(EmaScores, RmsNorm) {
    auto v = rmsnorm({3, 4});
    EXPECT_NEAR(v[0], 0.848528, 1e-6);
    EXPECT_NEAR(v[1], 1.131371, 1e-6);
    EXPECT_EQ(rmsnorm({0, 0}), (std::vector<double>{0, 0}));
}

TEST(EmaScores, ScoreTableColumnsRowsAndRounding) {
    const std::vector<std::string> columns = {"prevlog", "prevscore", "vwaplog", "vwapscore",
                                              "ema",     "vwapdiff",  "rms"};
    TWEMA ema;
    auto empty = ema.logScoreFrame();
    EXPECT_EQ(empty.columns, columns);
    EXPECT_TRUE(empty.rows.empty());

    ema.update(100.123, T);
    auto first = ema.logScoreFrame();
    EXPECT_EQ(first.rows, TWEMA::defaultDurations());
    EXPECT_EQ(first.at(60, "ema"), 100.12);
    EXPECT_EQ(first.at(60, "prevlog"), std::nullopt);
    EXPECT_EQ(first.at(60, "rms"), 0.0);

    ema.update(101.0, T + 15);
    auto t = ema.logScoreFrame(0);
    EXPECT_EQ(t.rows, TWEMA::defaultDurations());  // prevlog reversed, then 23400 from prevscore
    EXPECT_EQ(t.at(23400, "prevlog"), std::nullopt);
    EXPECT_EQ(t.at(0, "ema"), 101.0);
    EXPECT_EQ(t.at(15, "ema"), 101.0);  // 100.63 to whole numbers
    EXPECT_EQ(t.at(0, "vwaplog"), std::nearbyint(*ema.diffVWAPLog().get(0) * 1e4) / 1e4);
    EXPECT_EQ(t.at(0, "prevscore"), *ema.diffPrevLogScoreEMA().get(0) * 1000);
    EXPECT_EQ(t.at(0, "vwapscore"), *ema.diffVWAPLogScoreEMA().get(0) * 1000);
    EXPECT_THROW(t.at(0, "nosuch"), util::Error);
}

}  // namespace
}  // namespace kx::app::quote
