// The order language end to end: text -> OrderIntent, every reading the
// language promises, and the errors of texts it refuses.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/case_names.hpp"
#include "trading/orderlang.hpp"
#include "trading/orderlang_errors.hpp"

using namespace kx::trading;

namespace {

// Writes the legs as "SIDE MULTIPLIER SYMBOL" joined by "; ", so a quoted symbol of 'buy 1 AAPL
// sell 1 MSFT' gives "BUY 1 AAPL; SELL 1 MSFT". An intent without a spread gives "None", which
// stays distinct from a spread with no legs, since that would give an empty string.
std::string spreadText(const OrderIntent& b) {
    if (!b.spread) return "None";
    std::string out;
    for (const auto& o : b.spread->orders) {
        // The text is empty just before the first leg, because a written leg adds at least its
        // blanks, so this puts the separator between legs and not in front of them.
        if (!out.empty()) out += "; ";
        out += sideName(o.side) + " " + std::to_string(o.multiplier) + " " + o.symbol;
    }
    return out;
}

// Every field of the record as text, for comparing only the fields a row names.
std::map<std::string, std::string> fields(const OrderIntent& b) {
    // An absent price reads "None", while a present one goes through repr, which names its class.
    // That is how a row can tell DecimalPrice('5') from DecimalPercent('5') though both hold the
    // number 5.
    auto opt = [](const std::optional<PriceValue>& v) { return v ? repr(*v) : "None"; };
    std::string cfg;
    // Pairs are joined in the order the record iterates them, so a row checks that order too. "c
    // b=1 a=2 b=3" must give "b: 3, a: 2": a repeated key takes the new value but keeps its first
    // place.
    for (const auto& [k, v] : b.config) cfg += (cfg.empty() ? "" : ", ") + k + ": " + repr(v);
    std::string scale = "None";
    if (b.scaleDesc) {
        // The "None" must go before pairs are added, or the empty test below would see text and
        // start the list with a comma. The rows expect scale keys in alphabetical order, not in
        // the order of the text: "steps 5 grow 10 0.5%" reads back as growth, percent, steps.
        scale.clear();
        for (const auto& [k, v] : *b.scaleDesc)
            scale += (scale.empty() ? "" : ", ") + k + ": " + repr(v);
    }
    // The names on the left are the ones the rows use in expect, so a renamed entry here has to be
    // renamed in the table as well. Both bracket algorithm names are put in as they are, with no
    // "None" form, unlike the optional symbol, algo and exchange.
    return {
        {"symbol", b.symbol.value_or("None")},
        {"algo", b.algo.value_or("None")},
        {"exchange", b.exchange.value_or("None")},
        {"spread", spreadText(b)},
        {"qty", b.qty ? b.qty->repr() : "None"},
        {"bracketProfitAlgo", b.bracketProfitAlgo},
        {"bracketLossAlgo", b.bracketLossAlgo},
        {"limit", opt(b.limit)},
        {"bracketProfit", opt(b.bracketProfit)},
        {"bracketLoss", opt(b.bracketLoss)},
        {"preview", b.preview ? "True" : "False"},
        {"config", "{" + cfg + "}"},
        {"scaleDesc", scale},
    };
}

// One text and the fields to compare after parsing it. A field left out of expect is not compared,
// so a row that depends on some field staying absent has to say so, as the rows with limit or
// spread set to "None" do.
struct Reading {
    const char* text;
    std::map<std::string, std::string> expect;  // fields not named keep their defaults
};

// Signs and blanks decide much here. "$-100" and "-$100" both give a short cash amount of 100, the
// sign having moved into the class, while "$ -100" with a blank gives a long amount of -100. A
// bare "config" is read as the keyword "conf" followed by a setting "ig", hence {ig: True}; with
// "tif=gtc" after it the whole word is the keyword. Commas are dropped from numbers wherever they
// stand, so "0,5" is 05, which reads as 5.
const Reading kReadings[] = {
    // The worked examples.
    {"AAPL 100 LMT",
     {{"symbol", "AAPL"}, {"qty", "DecimalLongShares('100')"}, {"algo", "LMT"}, {"limit", "None"}}},
    {"aapl -50 lmt on arca @ 150.25 + 2 - 1.5 preview",
     {{"symbol", "AAPL"},
      {"qty", "DecimalShortShares('50')"},
      {"algo", "LMT"},
      {"exchange", "ARCA"},
      {"limit", "DecimalPrice('150.25')"},
      {"bracketProfit", "DecimalPrice('2')"},
      {"bracketLoss", "DecimalPrice('1.5')"},
      {"preview", "True"}}},
    // A single bracket's algorithm name reads "_" as a blank; the equal
    // brackets' names keep it.
    {"MSFT $10,000 midprice @ live + 5% - 3% adaptive_slow",
     {{"qty", "DecimalLongCash('10000')"},
      {"algo", "MIDPRICE"},
      {"limit", "None"},
      {"bracketProfit", "DecimalPercent('5')"},
      {"bracketLoss", "DecimalPercent('3')"},
      {"bracketProfitAlgo", "LMT"},
      {"bracketLossAlgo", "ADAPTIVE SLOW"}}},
    {"/MES 2 LMT @ (+ live 1.25) \xC2\xB1 10 lmt stp_lmt",
     {{"symbol", "/MES"},
      {"qty", "DecimalLongShares('2')"},
      {"limit", "Calculation('(+ live 1.25)')"},
      {"bracketProfit", "DecimalPrice('10')"},
      {"bracketLoss", "DecimalPrice('10')"},
      {"bracketProfitAlgo", "LMT"},
      {"bracketLossAlgo", "STP_LMT"}}},
    {"BRK_B all MKT config tif=gtc outsideRth adaptive=no",
     {{"symbol", "BRK B"},
      {"qty", "None"},
      {"algo", "MKT"},
      {"config", "{tif: 'gtc', outsiderth: True, adaptive: False}"}}},
    {"SPY 100 LMT @ 450 scale steps 5 grow 10 0.5%",
     {{"limit", "DecimalPrice('450')"},
      {"scaleDesc",
       "growth: DecimalPrice('10'), percent: Decimal('0.005'), steps: DecimalPrice('5')"}}},
    {"AAPL 10 LMT @ credit-1.05", {{"limit", "Decimal('-1.05')"}}},
    {"'buy 1 AAPL240119C00150000 sell 1 AAPL240119C00160000' 3 LMT @ 1.05",
     {{"symbol", "BUY 1 AAPL240119C00150000 SELL 1 AAPL240119C00160000"},
      {"spread", "BUY 1 AAPL240119C00150000; SELL 1 AAPL240119C00160000"},
      {"qty", "DecimalLongShares('3')"},
      {"limit", "DecimalPrice('1.05')"}}},

    // How ambiguities are read.
    {"AAPL -100 LMT", {{"qty", "DecimalShortShares('100')"}}},
    {"AAPL $-100 LMT", {{"qty", "DecimalShortCash('100')"}}},
    {"AAPL -$100 LMT", {{"qty", "DecimalShortCash('100')"}}},
    {"AAPL $100 LMT", {{"qty", "DecimalLongCash('100')"}}},
    {"AAPL $ -100 LMT", {{"qty", "DecimalLongCash('-100')"}}},
    {"AAPL 1 LMT config tif=gtc", {{"config", "{tif: 'gtc'}"}, {"preview", "False"}}},
    {"AAPL 1 LMT conf tif=gtc", {{"config", "{tif: 'gtc'}"}}},
    {"AAPL 1 LMT config x=(+1)", {{"config", "{x: Calculation('(+ 1)')}"}}},
    {"AAPL 1 LMT @ 150 + 5 preview",
     {{"limit", "DecimalPrice('150')"},
      {"bracketProfit", "DecimalPrice('5')"},
      {"bracketProfitAlgo", "LMT"},
      {"preview", "True"}}},
    {"AAPL 1 LMT @ 150 + 5 p", {{"bracketProfitAlgo", "LMT"}, {"preview", "True"}}},
    {"AAPL 1 LMT @ 150 + 5 lmt", {{"bracketProfitAlgo", "LMT"}, {"preview", "False"}}},
    {"AAPL 1 LMT config p", {{"config", "{ig: True}"}, {"preview", "True"}}},
    {"AAPL 1 LMT config", {{"config", "{ig: True}"}, {"preview", "False"}}},
    {"AAPL 1 LMT config tif=gtc p", {{"config", "{tif: 'gtc'}"}, {"preview", "True"}}},
    {"AAPL 1 LMT p @ 10 preview", {{"limit", "DecimalPrice('10')"}, {"preview", "True"}}},

    // Spacing, comments, letter case.
    {" \t\r\nAAPL 100 LMT\r\n ", {{"symbol", "AAPL"}, {"qty", "DecimalLongShares('100')"}}},
    {"AAPL\t100\nLMT", {{"symbol", "AAPL"}, {"algo", "LMT"}}},
    {"AAPL 100LMT", {{"qty", "DecimalLongShares('100')"}, {"algo", "LMT"}}},
    {"AAPL 100 LMT # a note\n@ 10", {{"limit", "DecimalPrice('10')"}}},
    {"aapl ALL lmt On arca @ LIVE PREVIEW",
     {{"qty", "None"}, {"exchange", "ARCA"}, {"preview", "True"}}},
    {"AAPL 1 LMT @ CREDIT-2", {{"limit", "Decimal('-2')"}}},
    {"AAPL 1 LMT CONFIG tif=gtc", {{"config", "{tif: 'gtc'}"}}},
    {"AAPL 1 LMT @ 10 scale steps 2 PTS 1",
     {{"scaleDesc", "points: DecimalPrice('1'), steps: DecimalPrice('2')"}}},
    {"AAPL 1 LMT @ 10 scale steps 2 Points 1",
     {{"scaleDesc", "points: DecimalPrice('1'), steps: DecimalPrice('2')"}}},
    {"'ABCDEFGHIJKLMNOPQRSTUVW' 1 LMT", {{"symbol", "ABCDEFGHIJKLMNOPQRSTUVW"}}},
    {"/ABCDEFGHIJKLMNOPQRSTUV 1 LMT", {{"symbol", "/ABCDEFGHIJKLMNOPQRSTUV"}}},

    // Symbols.
    {"'brk b' 1 LMT", {{"symbol", "BRK B"}, {"spread", "None"}}},
    {"'BRK   B' 1 LMT", {{"symbol", "BRK  B"}, {"spread", "None"}}},
    {"'buy 1 AAPL sell 1 MSFT' 1 LMT", {{"spread", "BUY 1 AAPL; SELL 1 MSFT"}}},
    {"'bto 1 AAPL sto 1 MSFT' 1 LMT", {{"symbol", "BTO 1 AAPL STO 1 MSFT"}, {"spread", "None"}}},

    // Quantities and prices.
    {"AAPL -0 LMT", {{"qty", "DecimalShortShares('0')"}}},
    {"AAPL 1 LMT @ 10 @ 20", {{"limit", "DecimalPrice('20')"}}},
    {"AAPL 1 LMT @ 150 @ live", {{"limit", "DecimalPrice('150')"}}},
    {"AAPL 1 LMT @ 150 @ credit-2", {{"limit", "Decimal('-2')"}}},
    {"AAPL 1 LMT @ 0,5", {{"limit", "DecimalPrice('5')"}}},
    {"AAPL 1 LMT @ 1,2,3", {{"limit", "DecimalPrice('123')"}}},
    {"AAPL 1 LMT @ 1_000.50", {{"limit", "DecimalPrice('1000.50')"}}},
    {"AAPL 1 LMT @ 5.", {{"limit", "DecimalPrice('5')"}}},
    {"AAPL 1 LMT @ 007.50", {{"limit", "DecimalPrice('7.50')"}}},
    {"AAPL 1 LMT c x=-0.0", {{"config", "{x: DecimalPrice('-0.0')}"}}},
    // Digits at and past a machine word.
    {"AAPL 1 LMT @ 1844674407370955159.9", {{"limit", "DecimalPrice('1844674407370955159.9')"}}},
    {"AAPL 1 LMT @ 12345678901234567890.5", {{"limit", "DecimalPrice('12345678901234567890.5')"}}},
    {"AAPL 1,000,000,000,000,000,000,000 LMT",
     {{"qty", "DecimalLongShares('1000000000000000000000')"}}},
    {"AAPL 1 LMT @ (+live   2)", {{"limit", "Calculation('(+ live 2)')"}}},
    {"AAPL 1 LMT @ (+ (* 2 3) 1)", {{"limit", "Calculation('(+ (* 2 3) 1)')"}}},
    // A "#" inside a calculation is one of its words, not a comment.
    {"AAPL 100 LMT @ (+ 1 #x)", {{"limit", "Calculation('(+ 1 #x)')"}}},
    {"AAPL 1 LMT @ (+ 1 2) # a note", {{"limit", "Calculation('(+ 1 2)')"}}},

    // Brackets.
    {"AAPL 1 LMT @ 10 + 5%", {{"bracketProfit", "DecimalPercent('5')"}}},
    {"AAPL 1 LMT @ 10 - 1 stp_lmt",
     {{"bracketLoss", "DecimalPrice('1')"}, {"bracketLossAlgo", "STP LMT"}}},
    {"ZZQX 1 LMT @ 10 + 2 stp_lmt",
     {{"bracketProfit", "DecimalPrice('2')"}, {"bracketProfitAlgo", "STP LMT"}}},
    {"AAPL 1 LMT @ 10 \xC2\xB1 3 + 5",
     {{"bracketLoss", "DecimalPrice('3')"}, {"bracketProfit", "DecimalPrice('5')"}}},

    // Scales.
    {"AAPL 1 LMT @ 10 scale steps 3 5%",
     {{"scaleDesc", "percent: Decimal('0.05'), steps: DecimalPrice('3')"}}},
    {"AAPL 1 LMT @ 10 scale steps 3 pts -1",
     {{"scaleDesc", "points: DecimalPrice('-1'), steps: DecimalPrice('3')"}}},
    {"AAPL 1 LMT @ 10 scale steps 3 -2%",
     {{"scaleDesc", "percent: Decimal('-0.02'), steps: DecimalPrice('3')"}}},
    // A percentage is its digits two places lower, trailing zeros dropped
    // only down to its own exponent, rounded to the context past 10 digits.
    {"AAPL 1 LMT @ 10 scale steps 3 0.50%",
     {{"scaleDesc", "percent: Decimal('0.005'), steps: DecimalPrice('3')"}}},
    {"AAPL 1 LMT @ 10 scale steps 3 500%",
     {{"scaleDesc", "percent: Decimal('5'), steps: DecimalPrice('3')"}}},
    {"AAPL 1 LMT @ 10 scale steps 3 0.00%",
     {{"scaleDesc", "percent: Decimal('0.00'), steps: DecimalPrice('3')"}}},
    {"AAPL 1 LMT @ 10 scale steps 3 31.41592653589%",
     {{"scaleDesc", "percent: Decimal('0.3141592654'), steps: DecimalPrice('3')"}}},
    {"AAPL 1 LMT @ 10 scale steps 3 pts 1 scale steps 2 pts 2",
     {{"scaleDesc", "points: DecimalPrice('2'), steps: DecimalPrice('2')"}}},

    // Settings.
    {"AAPL 1 LMT c Tif=GTC", {{"config", "{tif: 'GTC'}"}}},
    {"AAPL 1 LMT c x='yes' y=\"off\" z=t", {{"config", "{x: True, y: False, z: True}"}}},
    {"AAPL 1 LMT c x=none", {{"config", "{x: None}"}}},
    {"AAPL 1 LMT c x=1 x=2", {{"config", "{x: DecimalPrice('2')}"}}},
    {"AAPL 1 LMT c b=1 a=2 b=3", {{"config", "{b: DecimalPrice('3'), a: DecimalPrice('2')}"}}},
    {"AAPL 1 LMT c a=1 @ 10 c b=2", {{"config", "{a: DecimalPrice('1'), b: DecimalPrice('2')}"}}},
    // Without anything between them, a second keyword is read as a setting of the first group.
    {"AAPL 1 LMT c a=1 c b=2",
     {{"config", "{a: DecimalPrice('1'), c: True, b: DecimalPrice('2')}"}}},
    {"AAPL 1 LMT c x=-5", {{"config", "{x: DecimalPrice('-5')}"}}},
    {"AAPL 1 LMT c note='Hello World'", {{"config", "{note: 'Hello World'}"}}},
    // A "#" where a setting's key or value begins is part of it; after a
    // complete group it begins a comment.
    {"AAPL 1 LMT c #x=1", {{"config", "{#x: DecimalPrice('1')}"}}},
    {"AAPL 1 LMT c x=#y", {{"config", "{x: '#y'}"}}},
    {"AAPL 100 LMT c #5", {{"config", "{#5: True}"}}},
    {"AAPL 1 LMT c x=1 # a note", {{"config", "{x: DecimalPrice('1')}"}}},
    {"AAPL 1 LMT c x=1 #y=2\np", {{"config", "{x: DecimalPrice('1')}"}, {"preview", "True"}}},
};

// GoogleTest finds this overload by the argument's namespace, so it has to stay beside Reading.
// Without it a failing case would be printed as the raw bytes of the struct instead of the order
// text.
void PrintTo(const Reading& r, std::ostream* os) {
    *os << r.text;
}

// Adds no state of its own; it exists to give the parameterized test below its name and its row
// type.
class OrderLangReading : public ::testing::TestWithParam<Reading> {};

// Parses the row's text, turns the whole record into text once through fields(), then compares the
// named entries. The checks are EXPECT, so one wrong field does not hide the others of the same
// row.
TEST_P(OrderLangReading, ReadsAsTheLanguageSays) {
    // A new parser for the row, so its result cannot depend on the texts parsed before it or on
    // the order the cases run in.
    OrderLang ol;
    const Reading& row = GetParam();
    OrderIntent b = ol.parse(row.text);
    auto got = fields(b);
    // The lookup below uses at(), which throws for a name that fields() does not produce. A
    // misspelled field in the table therefore fails its case instead of passing unnoticed.
    for (const auto& [field, want] : row.expect)
        EXPECT_EQ(got.at(field), want) << row.text << " :: " << field;
}

// The case names are drawn from the text member. GoogleTest needs parameterized names to be unique
// within the suite, so the same text should not be entered twice.
INSTANTIATE_TEST_SUITE_P(Texts, OrderLangReading, ::testing::ValuesIn(kReadings),
                         kx::test::NamedBy<&Reading::text>());

// A text that must not parse, with the kind of failure expected. The third kind is a rule name,
// for texts whose words fit the grammar but whose value cannot be built.
struct Refusal {
    const char* text;
    const char* error;  // "end", "chars" or the rule a handler failed in
};

// Several rows mark the edge of something kReadings accepts. A bare symbol of 23 letters is
// refused, while the same one in quotes, or "/" with 22 letters, is read. A lone "\r" between
// words is refused though "\r\n" passes. "Scale", "Steps" and "Grow" fail with a capital, while
// PREVIEW and CREDIT do not. A calculation such as "(+ 1 2)" may be a limit, but as a share count
// it fails in the rule shares_long, and before "%" in profit or scale_pct.
const Refusal kRefusals[] = {
    {"", "end"},
    {"   ", "end"},
    {"AAPL 100", "end"},
    {"AAPL LMT", "chars"},
    {"AAPL 100 LMT !", "chars"},
    {"AAPL 100 LMT @ 10 Scale steps 3 pts 1", "chars"},
    {"AAPL 100 LMT @ 10 scale Steps 3 pts 1", "chars"},
    {"AAPL 100 LMT @ 10 scale steps 3 Grow 1 pts 1", "chars"},
    {"ABCDEFGHIJKLMNOPQRSTUVW 1 LMT", "chars"},
    {"AAPL 1 LMT\r@ 10", "chars"},
    {"AAPL (+ 1 2) LMT", "shares_long"},
    {"AAPL 1 LMT @ credit-(+ 1 2)", "credit"},
    {"AAPL 1 LMT @ 10 + (+ 1 2)%", "profit"},
    {"AAPL 1 LMT @ 10 scale steps 3 (* 1 2)%", "scale_pct"},
    {"'buy 1 AAPL sell' 1 LMT", "symbol"},
};

// The same printing hook as for Reading: a failed refusal is reported with the text that was
// parsed.
void PrintTo(const Refusal& r, std::ostream* os) {
    *os << r.text;
}

class OrderLangRefusal : public ::testing::TestWithParam<Refusal> {};

// Sorts the outcome by the exception's type and compares it with the row. A throw of a type not
// caught here leaves the test body, and GoogleTest reports that as a failure as well, so a new
// error type needs its own handler and kind word.
TEST_P(OrderLangRefusal, FailsWithTheRightError) {
    OrderLang ol;
    const Refusal& row = GetParam();
    // Held as a std::string so that the comparisons below look at the characters; two const char
    // pointers would be compared by address.
    std::string kind = row.error;
    try {
        ol.parse(row.text);
        // Reached when nothing was thrown. It records the failure without leaving the function,
        // and no handler runs afterwards.
        ADD_FAILURE() << row.text << " parsed";
    } catch (const UnexpectedEndOfInput&) {
        EXPECT_EQ(kind, "end") << row.text;
    } catch (const UnexpectedCharacters& e) {
        EXPECT_EQ(kind, "chars") << row.text << ": " << e.what();
    } catch (const RuleError& e) {
        // The rule must match by name, so a value refused in a different rule than the row states
        // still fails the case. The message is added because it tells what the handler objected
        // to.
        EXPECT_EQ(kind, e.rule) << row.text << ": " << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, OrderLangRefusal, ::testing::ValuesIn(kRefusals),
                         kx::test::NamedBy<&Refusal::text>());

// The refusal table checks the kind of error; this checks what the errors carry. The two texts
// stop at different points: the first has a word where a quantity should be, the second ends
// before the algorithm.
TEST(OrderLang, ErrorsCarryWhereAndWhat) {
    OrderLang ol;
    try {
        ol.parse("AAPL LMT");
        // FAIL returns from the test at once, so if this text should parse, the second half below
        // is not run.
        FAIL();
    } catch (const UnexpectedCharacters& e) {
        EXPECT_EQ(e.line, 1u);
        // Columns count from 1: "AAPL" fills 1 to 4 and the blank is 5, so "LMT" starts at 6.
        EXPECT_EQ(e.column, 6u);  // at the algorithm
        EXPECT_TRUE(e.allowed.count("NUMBER")) << e.what();
    }
    try {
        ol.parse("AAPL 100");
        FAIL();
    } catch (const UnexpectedEndOfInput& e) {
        // The symbol and the quantity were complete, so the algorithm's terminal must be among
        // those that could have come next. Only its presence is checked; other terminals may be
        // listed beside it.
        EXPECT_TRUE(e.expected.count("ORDERALGO")) << e.what();
    }
}

// One parser reads two texts, and the first record is examined after the second parse. Storage
// shared between results would show up either as MSFT in the first or as leftovers in the second.
TEST(OrderLang, EachParseReturnsANewRecord) {
    OrderLang ol;
    OrderIntent first = ol.parse("AAPL 1 LMT c a=1 @ 10");
    OrderIntent second = ol.parse("MSFT 2 MKT");
    EXPECT_EQ(first.symbol, "AAPL");
    EXPECT_EQ(first.config.size(), 1u);
    EXPECT_TRUE(second.config.empty());
    // The first text set a limit of 10 and the second has none, so a value here would have been
    // carried over between parses.
    EXPECT_FALSE(second.limit.has_value());
}

}  // namespace
