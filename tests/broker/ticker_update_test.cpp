/*
 * Feeds numbered ticks to a Ticker through the apply functions and checks both the fields they set
 * and their answer, which tells whether anything changed. The tick type selects the field and also
 * decides how a special value such as zero, -1 or unset is read. Earlier quotes move into the prev
 * fields, so the order of calls on one Ticker matters. Later tests compare combined updates with
 * separate ones and check how times and option values are read from their raw forms.
 */
#include "broker/ticker_update.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>

namespace kx::broker {
namespace {

TEST(TickerUpdate, PricesAndSizesByTickType) {
    struct Row {
        int tickType;
        // A pointer to member lets one loop check a different field for each tick type. Several
        // types may share a field, as 1 and 66 both set the bid.
        double Ticker::*field;
        bool isPrice;
    };
    const Row rows[] = {
        {1, &Ticker::bid, true},
        {66, &Ticker::bid, true},
        {2, &Ticker::ask, true},
        {4, &Ticker::last, true},
        {6, &Ticker::high, true},
        {7, &Ticker::low, true},
        {9, &Ticker::close, true},
        {14, &Ticker::open, true},
        {76, &Ticker::open, true},
        {37, &Ticker::markPrice, true},
        {0, &Ticker::bidSize, false},
        {69, &Ticker::bidSize, false},
        {3, &Ticker::askSize, false},
        {5, &Ticker::lastSize, false},
        {8, &Ticker::volume, false},
        {74, &Ticker::volume, false},
        {27, &Ticker::callOpenInterest, false},
        {28, &Ticker::putOpenInterest, false},
        {29, &Ticker::callVolume, false},
        {30, &Ticker::putVolume, false},
        {63, &Ticker::volumeRate3Min, false},
        {65, &Ticker::volumeRate10Min, false},
        {89, &Ticker::shortableShares, false},
        {22, &Ticker::openInterest, false},
    };
    for (const auto& row : rows) {
        // Each row starts from an empty Ticker, so the first tick has to count as a change even
        // where an earlier row set the same field.
        Ticker t;
        bool changed = row.isPrice ? applyTickPrice(t, row.tickType, 12.5)
                                   : applyTickSize(t, row.tickType, 300);
        EXPECT_TRUE(changed) << row.tickType;
        EXPECT_EQ(t.*row.field, row.isPrice ? 12.5 : 300) << row.tickType;
        // The same value again is no change.
        EXPECT_FALSE(row.isPrice ? applyTickPrice(t, row.tickType, 12.5)
                                 : applyTickSize(t, row.tickType, 300))
            << row.tickType;
    }
    // An unknown tick type is refused with false, so a caller sees it as no change.
    Ticker t;
    EXPECT_FALSE(applyTickPrice(t, 999, 1));
    EXPECT_FALSE(applyTickSize(t, 999, 1));
}

TEST(TickerUpdate, NoValueFormsReadAsAbsentAndPreviousValuesAreKept) {
    Ticker t;
    applyTickPrice(t, 1, 10.0);
    applyTickSize(t, 0, 200);
    // Only a changed price moves the old one along: 10.0 goes to prevBid as 10.5 becomes the bid.
    applyTickPrice(t, 1, 10.5);
    EXPECT_EQ(t.bid, 10.5);
    EXPECT_EQ(t.prevBid, 10.0);
    // "No bid": price -1 with size 0.
    applyTickPrice(t, 1, -1);
    applyTickSize(t, 0, 0);
    EXPECT_TRUE(isAbsent(t.bid));
    EXPECT_TRUE(isAbsent(t.bidSize));
    // Losing the quote still counts as a change, so the last real bid of 10.5 and its size of 200
    // are kept as the previous values.
    EXPECT_EQ(t.prevBid, 10.5);
    EXPECT_EQ(t.prevBidSize, 200);
    // A zero volume is a value, an unset size is not.
    applyTickSize(t, 8, 0);
    EXPECT_EQ(t.volume, 0);
    applyTickSize(t, 8, UNSET_DOUBLE);
    EXPECT_TRUE(isAbsent(t.volume));
    // Price ticks carry their size tick.
    EXPECT_EQ(sizeTickOfPrice(1), 0);
    EXPECT_EQ(sizeTickOfPrice(2), 3);
    EXPECT_EQ(sizeTickOfPrice(4), 5);
    EXPECT_EQ(sizeTickOfPrice(68), 71);
    // -1 means that the price type has no size tick. It cannot be 0, which is itself the size tick
    // of the bid.
    EXPECT_EQ(sizeTickOfPrice(6), -1);
}

// A price tick read with its size changes the ticker as the price tick and its
// size tick applied one after the other, and answers the same.
TEST(TickerUpdate, PriceWithSizeAsPriceThenSizeTick) {
    // The prev fields are compared as well, because applying a value twice or in another order
    // could leave the current fields equal and still spoil the previous ones.
    const double Ticker::*fields[] = {
        &Ticker::bid,      &Ticker::bidSize,      &Ticker::ask,      &Ticker::askSize,
        &Ticker::last,     &Ticker::lastSize,     &Ticker::prevBid,  &Ticker::prevBidSize,
        &Ticker::prevAsk,  &Ticker::prevAskSize,  &Ticker::prevLast, &Ticker::prevLastSize,
        &Ticker::high,     &Ticker::close,        &Ticker::markPrice};
    struct Tick {
        double price;
        double size;
    };
    // New values, a repeat, "no price" with "no size", an unset size, then values again.
    const Tick ticks[] = {{10, 200}, {10, 200}, {10.5, 200}, {-1, 0}, {11, UNSET_DOUBLE}, {11, 300}};
    // Type 6 has no size tick, so the size passed with it must leave the ticker alone; the
    // separate side applies only the price there.
    for (int tickType : {1, 2, 4, 66, 67, 68, 6, 9, 37, 99}) {
        Ticker together, apart;
        for (const Tick& tick : ticks) {
            bool changed = applyTickPriceWithSize(together, tickType, tick.price, tick.size);
            bool want = applyTickPrice(apart, tickType, tick.price);
            if (int sizeTick = sizeTickOfPrice(tickType); sizeTick >= 0) {
                // The |= always applies the size tick. A short-circuiting || would skip it
                // whenever the price had already changed, and the two tickers would drift apart.
                want |= applyTickSize(apart, sizeTick, tick.size);
            }
            EXPECT_EQ(changed, want) << tickType << " " << tick.price << " " << tick.size;
            for (auto field : fields) {
                double a = together.*field, b = apart.*field;
                // Two absent values count as equal here, whatever == says about the value that
                // stands for absence.
                EXPECT_TRUE(a == b || (isAbsent(a) && isAbsent(b)))
                    << tickType << " " << tick.price << " " << tick.size;
            }
        }
    }
}

TEST(TickerUpdate, GenericTicks) {
    Ticker t;
    EXPECT_TRUE(applyTickGeneric(t, 46, 3));
    EXPECT_EQ(t.shortable, 3);
    EXPECT_TRUE(applyTickGeneric(t, 49, 0));  // halted 0 is "trading", a value
    EXPECT_EQ(t.halted, 0);
    applyTickGeneric(t, 24, 0.31);
    EXPECT_EQ(t.impliedVolatility, 0.31);
    // How zero is read depends on the type: for 49 it is a value, for 24 it clears the 0.31 set
    // before instead of leaving it in place.
    applyTickGeneric(t, 24, 0);  // no value
    EXPECT_TRUE(isAbsent(t.impliedVolatility));
    applyTickGeneric(t, 23, 0.2);
    applyTickGeneric(t, 55, 4.5);
    applyTickGeneric(t, 56, 1200);
    EXPECT_EQ(t.histVolatility, 0.2);
    EXPECT_EQ(t.tradeRate, 4.5);
    EXPECT_EQ(t.volumeRate, 1200);
}

TEST(TickerUpdate, StringTicks) {
    Ticker t;
    // The parts are price, size, time in milliseconds, volume, vwap and a flag. The volume goes to
    // rtVolume, not to the volume field that the size ticks set.
    EXPECT_TRUE(applyTickString(t, 48, "189.52;100;1700000000000;123456;189.41;true"));
    EXPECT_EQ(t.last, 189.52);
    EXPECT_EQ(t.lastSize, 100);
    EXPECT_EQ(t.rtVolume, 123456);
    EXPECT_EQ(t.vwap, 189.41);
    ASSERT_TRUE(t.rtTime);
    EXPECT_EQ(
        std::chrono::duration_cast<std::chrono::milliseconds>(t.rtTime->time_since_epoch()).count(),
        1700000000000);
    // Price and size may be empty (a volume-only update).
    EXPECT_TRUE(applyTickString(t, 48, ";;1700000001000;123500;189.42;false"));
    // An empty price leaves the earlier last price standing; it does not mark it absent.
    EXPECT_EQ(t.last, 189.52);
    EXPECT_EQ(t.rtVolume, 123500);
    EXPECT_FALSE(applyTickString(t, 48, "garbage"));

    // This type carries whole seconds, where type 48 counts in milliseconds, so the two texts need
    // different scaling.
    EXPECT_TRUE(applyTickString(t, 45, "1700000002"));
    ASSERT_TRUE(t.lastTimestamp);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(t.lastTimestamp->time_since_epoch())
                  .count(),
              1700000002);
    EXPECT_FALSE(applyTickString(t, 45, "not a time"));

    applyTickString(t, 32, "QN");
    applyTickString(t, 33, "PZ");
    EXPECT_EQ(t.bidExchange, "QN");
    EXPECT_EQ(t.askExchange, "PZ");
    // The last two of the four parts are the next dividend's date and amount.
    ASSERT_TRUE(applyTickString(t, 59, "0.96,1.00,20260215,0.25"));
    ASSERT_TRUE(t.dividends);
    EXPECT_EQ(t.dividends->nextDate, "20260215");
    EXPECT_EQ(t.dividends->nextAmount, 0.25);
}

// Long digit runs are read eight at a time; the forms around that edge.
TEST(TickerUpdate, TimeStringsAroundEightDigits) {
    // The caller must have checked that the time is present, since it is dereferenced here.
    // Rounding turns 1700000000250.75 into 1700000000251, where a plain cast would cut it to 250.
    auto ms = [](const std::optional<TimePoint>& t) {
        // Nearest: some of the texts carry a fraction of a millisecond.
        return std::chrono::round<std::chrono::milliseconds>(t->time_since_epoch()).count();
    };
    struct Case {
        int tickType;
        std::string_view text;
        int64_t millis;
    };
    // The texts have seven, eight and thirteen digits, with and without a fraction, so the digits
    // end before, on and after a block of eight. In the type 45 rows seconds become milliseconds:
    // 17000000.25 gives 17000000250. The last row leaves out the final flag, which must not cost
    // the update its time.
    for (const Case& c : {Case{45, "12345678", 12345678000},
                          Case{45, "1234567", 1234567000},
                          Case{45, "1700000002.5", 1700000002500},
                          Case{45, "17000000.25", 17000000250},
                          Case{48, "1;1;12345678;10;1;true", 12345678},
                          Case{48, "1;1;1700000000250.75;10;1;true", 1700000000251},
                          Case{48, "1;1;1700000000250;10;1;true", 1700000000250},
                          Case{48, "1;1;1700000000250;10;1", 1700000000250}}) {
        Ticker t;
        EXPECT_TRUE(applyTickString(t, c.tickType, c.text)) << c.text;
        const auto& time = c.tickType == 45 ? t.lastTimestamp : t.rtTime;
        ASSERT_TRUE(time) << c.text;
        EXPECT_EQ(ms(time), c.millis) << c.text;
    }
    // Eight digits and then something else: not a time.
    Ticker t;
    // The first eight digits would read as a valid number, so this holds the parser to looking at
    // what follows them.
    EXPECT_FALSE(applyTickString(t, 45, "12345678x"));
    applyTickString(t, 48, "1;1;12345678x;10;1;true");
    EXPECT_FALSE(t.rtTime);
}

// Times are kept to the nanosecond: a whole millisecond stays whole, and a
// time no TimePoint can hold is no time.
TEST(TickerUpdate, EpochTimesAreExactToTheNanosecond) {
    using std::chrono::milliseconds;
    using std::chrono::nanoseconds;
    struct Case {
        int tickType;
        std::string_view text;
        // Empty means that the text must leave the ticker without a time.
        std::optional<nanoseconds> sinceEpoch;
    };
    // At this size neighbouring doubles are 256 ns apart, so a nanosecond count worked out in a
    // double could not hold 1700000000250000000 exactly. The fraction .75 of a millisecond must
    // arrive as 750000 ns, and -1500.5 ms, before the epoch, as -1500500000 ns. 1e300 is a valid
    // number but far outside the range of a TimePoint.
    for (const Case& c : {
             Case{48, "1;1;1700000000250;10;1;true", milliseconds(1700000000250)},
             Case{48, "1;1;1700000000999;10;1;true", milliseconds(1700000000999)},
             Case{48, "1;1;1700000000250.75;10;1;true", nanoseconds(1700000000250750000)},
             Case{45, "1700000002", milliseconds(1700000002000)},
             Case{45, "1700000002.25", milliseconds(1700000002250)},
             Case{48, "1;1;-1500.5;10;1;true", nanoseconds(-1500500000)},
             Case{45, "1e300", std::nullopt},
             Case{48, "1;1;-1e300;10;1;true", std::nullopt},
         }) {
        Ticker t;
        // The answer is not checked, because a type 48 text with an unusable time still carries a
        // price and a volume.
        applyTickString(t, c.tickType, c.text);
        const auto& time = c.tickType == 45 ? t.lastTimestamp : t.rtTime;
        if (!c.sinceEpoch) {
            EXPECT_FALSE(time) << c.text;
            continue;
        }
        ASSERT_TRUE(time) << c.text;
        // Compared without a cast to a coarser unit, so an error of a single tick of the clock
        // would show.
        EXPECT_EQ(time->time_since_epoch(), *c.sinceEpoch) << c.text;
    }
}

TEST(TickerUpdate, OptionComputationMarksUncomputedValuesAbsent) {
    Ticker t;
    // The tick type picks the set that is filled: 10 the bid, 11 the ask, 12 the last and 13 the
    // model.
    EXPECT_TRUE(applyTickOptionComputation(t, 13, 0, 0.25, 0.5, 3.2, 0, 0.05, 0.12, -0.03, 189.5));
    ASSERT_TRUE(t.modelGreeks);
    EXPECT_EQ(t.modelGreeks->delta, 0.5);
    EXPECT_EQ(t.modelGreeks->theta, -0.03);
    // The zero passed for the dividend value is a computed result and must not be taken for a
    // missing one.
    EXPECT_EQ(t.modelGreeks->pvDividend, 0.0);
    // -1 / -2 / unset: not computed.
    applyTickOptionComputation(t, 10, 1, -1, -2, -1, -1, -2, -2, -2, UNSET_DOUBLE);
    ASSERT_TRUE(t.bidGreeks);
    EXPECT_EQ(t.bidGreeks->tickAttrib, 1);
    EXPECT_FALSE(t.bidGreeks->impliedVol);
    EXPECT_FALSE(t.bidGreeks->delta);
    EXPECT_FALSE(t.bidGreeks->optPrice);
    EXPECT_FALSE(t.bidGreeks->gamma);
    EXPECT_FALSE(t.bidGreeks->undPrice);
    // A negative delta (puts) is a value.
    applyTickOptionComputation(t, 11, 0, 0.3, -0.4, 2, 0, 0.01, 0.1, -0.02, 100);
    // Being below zero is therefore not enough to make a greek "not computed"; -0.4 has to survive
    // where -2 does not.
    EXPECT_EQ(t.askGreeks->delta, -0.4);
    applyTickOptionComputation(t, 12, 0, 0.3, 0.4, 2, 0, 0.01, 0.1, -0.02, 100);
    EXPECT_TRUE(t.lastGreeks);
    // An unknown type answers false although every value passed is a usable number.
    EXPECT_FALSE(applyTickOptionComputation(t, 99, 0, 0, 0, 0, 0, 0, 0, 0, 0));
}

// A repeated computation changes nothing; any one value that differs (a
// number, or a number becoming "not computed") changes the whole set.
TEST(TickerUpdate, OptionComputationChangesWhenAnyValueDoes) {
    // tickAttrib, impliedVol, delta, optPrice, pvDividend, gamma, vega, theta, undPrice;
    // the greeks (delta, gamma, vega, theta) mark "not computed" with -2, the others with -1
    using Args = std::array<double, 9>;
    // No entry equals 1.0, so putting 1.0 in any position is sure to be a difference.
    const Args base{0, 0.25, 0.5, 3.2, 0, 0.05, 0.12, -0.03, 189.5};
    auto apply = [](Ticker& t, const Args& a) {
        return applyTickOptionComputation(t, 13, static_cast<int>(a[0]), a[1], a[2], a[3], a[4],
                                          a[5], a[6], a[7], a[8]);
    };
    auto values = [](const OptionComputation& c) {
        // Collecting the members in argument order lets a position in Args be compared with the
        // member it should have set.
        return std::array<std::optional<double>, 9>{c.tickAttrib, c.impliedVol, c.delta,
                                                    c.optPrice,   c.pvDividend, c.gamma,
                                                    c.vega,       c.theta,      c.undPrice};
    };
    for (size_t k = 0; k < base.size(); ++k) {
        // Each position is tried with an ordinary number and with its own "not computed" mark: -2
        // for positions 2, 5, 6 and 7, -1 for the rest.
        for (double other : {1.0, k == 2 || (k >= 5 && k <= 7) ? -2.0 : -1.0}) {
            if (k == 0 && other < 0) continue;  // tickAttrib has no "not computed"
            Ticker t;
            // The first computation fills an empty set and counts as a change; the identical
            // second one must not.
            ASSERT_TRUE(apply(t, base));
            EXPECT_FALSE(apply(t, base)) << k;
            Args changed = base;
            changed[k] = other;
            EXPECT_TRUE(apply(t, changed)) << k << " " << other;
            ASSERT_TRUE(t.modelGreeks);
            auto got = values(*t.modelGreeks);
            for (size_t j = 0; j < base.size(); ++j) {
                // Only the altered position may differ. A mark must come out as empty, and the
                // neighbours must keep their base values.
                if (j == k) {
                    EXPECT_EQ(got[j], other < 0 ? std::nullopt : std::optional<double>(other))
                        << k << " " << other;
                } else {
                    EXPECT_EQ(got[j], std::optional<double>(base[j])) << k << " " << j;
                }
            }
            // Repeating the changed set is no change either, which also covers an empty value
            // compared with the same mark arriving again.
            EXPECT_FALSE(apply(t, changed)) << k << " " << other;
            // Going back to the base must be noticed too, including the step from "not computed"
            // to a number.
            EXPECT_TRUE(apply(t, base)) << k << " " << other;
            EXPECT_EQ(values(*t.modelGreeks)[k], std::optional<double>(base[k])) << k;
        }
    }
}

}  // namespace
}  // namespace kx::broker
