// Scale ladders and their average record.

#include <gtest/gtest.h>

#include "tests/case_names.hpp"
#include "trading/orderlang.hpp"
#include "trading/orderlang_errors.hpp"

using namespace kx::trading;
using kx::util::Decimal;

namespace {

// Expands scale orders into ladders of intents and checks every rung and the single record that
// averages them. This helper flattens a ladder to text, so sizes, signs and trailing zeros are
// compared at once. The table-driven test parses a text, calls scale() and scaleAvgRecord() on the
// same intent and compares both. The later tests cover what rungs inherit, a direct ladder() call
// and the refusals. Each rung must have a quantity and a numeric limit, since both are read
// unchecked here.
std::string steps(const std::vector<OrderIntent>& ladder) {
    std::string out;
    for (const auto& e : ladder) {
        if (!out.empty()) out += ", ";
        out += e.qty->nice() + "@" + std::get<TypedDecimal>(*e.limit).value().toString();
    }
    return out;
}

struct LadderRow {
    const char* text;
    const char* ladder;   // qty@limit per entry
    const char* average;  // qty@limit of the average record, or "" when the ladder is empty
};
// GoogleTest finds this by argument type and uses it to show the order text instead of raw bytes
// when a case fails.
void PrintTo(const LadderRow& r, std::ostream* os) {
    *os << r.text;
}

// The average is weighted by size: (100*50 + 150*49.5 + 200*49) / 450 = 49.38888889, rounded to
// eight places. A percent step is taken from the first limit and not compounded, so -2% of 50 is 1
// per rung. Step counts are cut to whole numbers, 2.9 to 2. A ladder ends early when a size
// reaches zero or a price would fall below it: from 1 by -0.4, the fourth rung would be -0.2, so
// three remain.
const LadderRow kLadders[] = {
    {"XYZ 100 LMT @ 50 scale steps 3 grow 50 pts -0.5", "100@50.0, 150@49.5, 200@49.0",
     "450@49.38888889"},
    {"XYZ 100 LMT @ 50 scale steps 4 -2%", "100@50.00, 100@49.00, 100@48.00, 100@47.00",
     "400@48.50000000"},
    // An average with more significant digits than the working precision.
    {"XYZ 100 LMT @ 150 scale steps 3 grow 50 pts -0.5", "100@150.0, 150@149.5, 200@149.0",
     "450@149.38888889"},
    {"XYZ 100 LMT @ 50 scale steps 0 pts 1", "", ""},
    {"XYZ 100 LMT @ 50 scale steps -3 pts 1", "", ""},
    {"XYZ 100 LMT @ 50 scale steps 0 pts 0", "", ""},
    {"XYZ 100 LMT @ 50 scale steps 2.9 pts 1", "100@50, 100@51", "200@50.50000000"},
    {"XYZ 100 LMT @ 50 scale steps 0.5 pts 1", "", ""},
    {"XYZ 10 LMT @ 1 scale steps 5 pts -0.4", "10@1.0, 10@0.6, 10@0.2", "30@0.60000000"},
    {"XYZ 100 LMT @ 50 scale steps 5 grow -50 pts 1", "100@50, 50@51", "150@50.33333333"},
    {"XYZ -100 LMT @ 50 scale steps 3 pts 1", "-100@50, -100@51, -100@52", "-300@51.00000000"},
    {"XYZ 100 LMT @ credit-1 scale steps 3 pts 1", "", ""},
    {"XYZ 100 LMT @ 50", "", ""},
};

class Ladder : public ::testing::TestWithParam<LadderRow> {};

TEST_P(Ladder, StepsAndAverage) {
    OrderLang ol;
    OrderIntent b = ol.parse(GetParam().text);
    auto ladder = b.scale();
    EXPECT_EQ(steps(ladder), GetParam().ladder);
    OrderIntent avg = b.scaleAvgRecord();
    // With no rungs there is nothing to average, and the intent comes back unchanged, scale
    // description included. Leaving here also keeps the checks below to rows that have a real
    // average.
    if (ladder.empty()) {
        EXPECT_EQ(avg, b);
        EXPECT_EQ(avg.scaleDesc, b.scaleDesc);
        return;
    }
    EXPECT_EQ(avg.qty->nice() + "@" + std::get<TypedDecimal>(*avg.limit).value().toString(),
              GetParam().average);
    EXPECT_EQ(std::get<TypedDecimal>(*avg.limit).kind(), DecimalKind::DecimalPrice);
    EXPECT_EQ(avg.qty->kind(), b.qty->kind());
    // The average is a plain order: it must not carry the description along and expand into a
    // ladder again.
    EXPECT_FALSE(avg.scaleDesc.has_value());
}

INSTANTIATE_TEST_SUITE_P(Texts, Ladder, ::testing::ValuesIn(kLadders),
                         kx::test::NamedBy<&LadderRow::text>());

TEST(LadderEntries, CarryTheIntentAndFollowItsLimit) {
    OrderLang ol;
    OrderIntent b = ol.parse(
        "XYZ 100 LMT on arca @ 50 + 2 - 1 lmt preview c tif=gtc scale steps 3 grow 50 pts -0.5");
    auto ladder = b.scale();
    // Stops the test on a wrong size, because the first rung is indexed further down.
    ASSERT_EQ(ladder.size(), 3u);
    for (const auto& e : ladder) {
        EXPECT_EQ(e.symbol, b.symbol);
        EXPECT_EQ(e.exchange, b.exchange);
        EXPECT_EQ(e.bracketProfit, b.bracketProfit);
        EXPECT_EQ(e.bracketLossAlgo, "LMT");
        EXPECT_TRUE(e.preview);
        EXPECT_EQ(e.config, b.config);
        EXPECT_FALSE(e.scaleDesc.has_value());
        EXPECT_EQ(e.qty->kind(), DecimalKind::DecimalLongShares);
        EXPECT_EQ(std::get<TypedDecimal>(*e.limit).kind(), DecimalKind::DecimalPrice);
    }
    // The first rung is the order itself, with no step applied. Equality goes by value, since this
    // rung prints as 50.0 while the parsed limit was 50.
    EXPECT_EQ(ladder[0].limit, b.limit);
    EXPECT_EQ(ladder[0].qty, b.qty);
    EXPECT_EQ(b.scale(), ladder);  // equal, computed anew

    // The ladder is built from the current limit on each call, so a changed limit shifts every
    // rung.
    b.limit = DecimalPrice(Decimal(60));
    EXPECT_EQ(steps(b.scale()), "100@60.0, 150@59.5, 200@59.0");
}

TEST(LadderEntries, DirectCallTakesAFloatStepExactly) {
    OrderIntent b;
    b.qty = DecimalLongShares(Decimal(1));
    b.limit = DecimalPrice(Decimal(10));
    LadderArgs args;
    args.steps = becomeDecimal(2);
    // The double must arrive as exactly 0.1. With its binary expansion the second rung would not
    // print as 10.1.
    args.points = becomeDecimal(0.1);
    EXPECT_EQ(steps(b.ladder(args)), "1@10.0, 1@10.1");
}

TEST(LadderErrors, RefusesWhatCannotMakeALadder) {
    OrderLang ol;
    // Returns "no error" when the text scales, so a missing refusal shows up as a plain mismatch.
    auto message = [&](const char* text) {
        try {
            ol.parse(text).scale();
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    const std::string oneOf =
        "You must specfiy *one* of *either* 'points' or 'percent' but not both!";
    // A step of zero counts as no step given. The table has zero points with zero steps giving an
    // empty ladder, so the step count is looked at first.
    EXPECT_EQ(message("XYZ 1 LMT @ 50 scale steps 3 pts 0"), oneOf);
    EXPECT_EQ(
        message("XYZ 1 LMT @ (+ live 1) scale steps 3 pts 1"),
        "To generate a ladder you must have a concrete limit price instead of a Calculation!");
    // These lack a limit, a quantity, and a numeric step count in turn. A calculation as the
    // points value fails with the decimal error instead.
    EXPECT_THROW(ol.parse("XYZ 1 LMT scale steps 3 pts 1").scale(), OrderTypeError);
    EXPECT_THROW(ol.parse("XYZ all LMT @ 5 scale steps 3 pts 1").scale(), OrderTypeError);
    EXPECT_THROW(ol.parse("XYZ 1 LMT @ 5 scale steps (+ 1 2) pts 1").scale(), OrderTypeError);
    EXPECT_THROW(ol.parse("XYZ 1 LMT @ 5 scale steps 3 pts (+ 1 2)").scale(),
                 kx::util::DecimalError);

    // Built by hand so that points and percent are both set, each with a usable value.
    OrderIntent both;
    both.limit = DecimalPrice(Decimal(5));
    both.qty = DecimalLongShares(Decimal(1));
    both.scaleDesc = ScaleDesc{{"steps", DecimalPrice(Decimal(2))},
                               {"points", DecimalPrice(Decimal(1))},
                               {"percent", TypedDecimal(Decimal("0.01"))}};
    EXPECT_THROW(both.scale(), LadderError);
    both.scaleDesc =
        ScaleDesc{{"steps", DecimalPrice(Decimal(2))}, {"size", DecimalPrice(Decimal(1))}};
    EXPECT_THROW(both.scale(), LadderError);
}

}  // namespace
