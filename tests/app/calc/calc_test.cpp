/*
 * Checks the calculator from expression text to result, error or log line, against quotes and
 * account values held in memory. The fixture fills a FakeSource and hands it to the Calculator,
 * and the parameterised tables run one expression per case. Results are compared as decimal text,
 * so trailing zeros, exponents and the number of digits count as well as the value. Failures are
 * compared by exception kind, and separate tests look at error positions, captured log lines and
 * nesting depth.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "app/calc/calc.hpp"
#include "tests/case_names.hpp"

namespace kx::app {
namespace {

using util::Decimal;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Answers lookups from plain containers that a test can fill. A missing row or key is an empty
// optional, never an exception, so the errors the tests expect for such lookups come from the
// calculator itself.
class FakeSource : public CalculatorSource {
  public:
    std::vector<CalcQuote> rows;
    std::map<std::string, CalcQuote> quotes;
    std::map<std::string, double> account;
    // Two different numbers, so that mixing up ":DIM" and ":diy" would show.
    long long daysInMonth = 12, daysInYear = 200;

    std::optional<CalcQuote> quoteAtRow(size_t row) const override {
        if (row >= rows.size()) return std::nullopt;
        return rows[row];
    }
    std::optional<CalcQuote> quoteByKey(const std::string& key) const override {
        auto it = quotes.find(key);
        if (it == quotes.end()) return std::nullopt;
        return it->second;
    }
    std::optional<double> accountValue(const std::string& name) const override {
        auto it = account.find(name);
        if (it == account.end()) return std::nullopt;
        return it->second;
    }
    long long dim() const override { return daysInMonth; }
    long long diy() const override { return daysInYear; }
};

// Captures log lines of the default logger for one test.
class LogCapture {
  public:
    // The previous default logger is kept so that the destructor can put it back; otherwise later
    // tests would log into a stream that no longer exists.
    LogCapture() : saved_(spdlog::default_logger()) {
        // The sink refers to out_ rather than owning it. The destructor body restores the old
        // logger before out_ is destroyed.
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
        // Level and message only: the tests search for texts such as "info [NL]", without a time
        // in front.
        sink->set_pattern("%l %v");
        spdlog::set_default_logger(std::make_shared<spdlog::logger>("capture", sink));
    }
    ~LogCapture() { spdlog::set_default_logger(saved_); }
    std::string text() const { return out_.str(); }

  private:
    std::ostringstream out_;
    std::shared_ptr<spdlog::logger> saved_;
};

class CalcTest : public ::testing::Test {
  protected:
    // The calculator is built from source, which is declared before it and therefore already
    // constructed at this point.
    CalcTest() : calc(source) {
        // Both sizes are 0, yet ":0" is expected to give the midpoint (1.00 + 1.20) / 2 = 1.1, not
        // the 1.5 that follows the sizes.
        source.rows.push_back({1.00, 1.20, 0, 0, 1.5, 1.4, "AAPL"});
        source.rows.push_back({std::nullopt, 2.0, 1, 1, kNaN, 1.9, "NOBID"});
        source.quotes["AAPL"] = {100.0, 100.5, 3, 4, 99.0, 98.0, "AAPL"};
        // Shares its name with the function abs. In "(+ 1 abs)" the word is an argument, so it is
        // looked up as a symbol: 1 + 40.25 = 41.25.
        source.quotes["ABS"] = {std::nullopt, std::nullopt, 0, 0, 40.25, 40.0, "ABS"};
        source.quotes["ZEROSIZE"] = {10.0, 10.2, 0, 0, 10.1, 9.0, "ZEROSIZE"};
        // The midpoint would be 10.1, but one size is absent and the next price is NaN; the
        // expected result is the 9.0 after them.
        source.quotes["STALE"] = {10.0, 10.2, 0, std::nullopt, kNaN, 9.0, "STALE"};
        // Has both sizes but no bid, the case in which the usable 10.1 must not be taken as a
        // substitute.
        source.quotes["SIZESNOBID"] = {std::nullopt, 10.2, 5, 5, 10.1, 9.0, "SIZESNOBID"};
        // "BuyingPower4" answers both ":bp" and ":BP4". Nothing here answers ":UPL", which is
        // expected to be a key error.
        source.account = {{"NetLiquidation", 1234.5},
                          {"BuyingPower4", 4000.0},
                          {"EquityWithLoanValue", 900.0},
                          {"AvailableFunds", 10.0}};
    }

    // Turns an empty result into the word "nothing", so that a table row can expect it like any
    // number. Exceptions pass through to the caller.
    std::string eval(std::string_view text) {
        auto v = calc.calc(text);
        return v ? v->toString() : "nothing";
    }

    FakeSource source;
    Calculator calc;
};

struct ExprCase {
    const char* expression;
    const char* result;
};

// One fixture serves the three tables below; each instantiation adds its own prefix to the test
// names.
class CalcExpressions : public CalcTest, public ::testing::WithParamInterface<ExprCase> {};

TEST_P(CalcExpressions, Evaluates) {
    EXPECT_EQ(eval(GetParam().expression), GetParam().result) << GetParam().expression;
}

// A number on its own keeps all its digits, while a function result is rounded to ten significant
// digits: compare "1.23456789012" with "(+ 1.23456789012)". A sign directly after the parenthesis
// is the function, so "(+1 2)" is 3, but "-2" as an argument is a negative number.
INSTANTIATE_TEST_SUITE_P(
    Language, CalcExpressions,
    ::testing::Values(ExprCase{"(+ 1 2)", "3"}, ExprCase{"5", "5"}, ExprCase{"(- 5)", "-5"},
                      ExprCase{"(+ 1 (* 2 3))", "7"}, ExprCase{"(+1 2)", "3"},
                      ExprCase{"( + 1 2 )", "3"}, ExprCase{"(+ 1 -2)", "-1"},
                      ExprCase{"(GAINS 3 6)", "100"}, ExprCase{"1_000.5", "1000.5"},
                      ExprCase{"1e3", "1E+3"}, ExprCase{"1.23456789012", "1.23456789012"},
                      ExprCase{"(+ 1.23456789012)", "1.234567890"}, ExprCase{"\t(*\n2\r\f3)", "6"},
                      ExprCase{".5", "0.5"}, ExprCase{"+7", "7"}, ExprCase{"(abs5)", "5"},
                      ExprCase{"(og 2 1.25 1.75)", "100.00"},
                      ExprCase{"(OG 2 1.25 1.75)", "100.00"}),
    test::NamedBy<&ExprCase::expression>());

INSTANTIATE_TEST_SUITE_P(
    Functions, CalcExpressions,
    ::testing::Values(
        ExprCase{"(- 10 1 2)", "7"}, ExprCase{"(- 10)", "-10"}, ExprCase{"(* 2)", "2"},
        ExprCase{"(* 2 3 4)", "24"}, ExprCase{"(/ 10 4)", "2.5"},
        ExprCase{"(/ 1 3)", "0.3333333333"}, ExprCase{"(/ 5)", "5"}, ExprCase{"(/ 5 0)", "NaN"},
        ExprCase{"(/ 5 2 0)", "NaN"}, ExprCase{"(/ 0 0)", "NaN"}, ExprCase{"(/ 5 -0)", "NaN"},
        ExprCase{"(gains 6 3)", "-50.0"}, ExprCase{"(gains 3 4)", "33.33333333"},
        ExprCase{"(grow 20000 6 20)", "64142.70944"}, ExprCase{"(grow 100 -6 2)", "88.3600"},
        ExprCase{"(grow 100 6)", "106.00"}, ExprCase{"(o 2 1.25)", "250.00"},
        ExprCase{"(grow 1 150.2 1E-20000000)", "1.000000000"}, ExprCase{"(o 2 1.25 50)", "125.00"},
        ExprCase{"(og 2 1.75 1.25)", "-100.00"}, ExprCase{"(r 2.5)", "2"},
        ExprCase{"(r -2.5)", "-2"}, ExprCase{"(r 3.5)", "4"}, ExprCase{"(r 2.675 2)", "2.68"},
        ExprCase{"(r 0.125 2)", "0.12"}, ExprCase{"(r 3.14159 2.9)", "3.14"},
        ExprCase{"(r 123.456 7)", "123.4560000"}, ExprCase{"(r 1234.5 -2)", "1.2E+3"},
        ExprCase{"(r (/ 0 0) 2)", "NaN"}, ExprCase{"(abs -3.5)", "3.5"},
        ExprCase{"(abs -3.5 7)", "3.5"}, ExprCase{"(ac 10 3.33 4 2.22)", "3.012857143"},
        ExprCase{"(ac 10 3.33 4)", "2.378571429"}, ExprCase{"(ac 10)", "0"},
        ExprCase{"(ac 5 2)", "2"}, ExprCase{"(+ (/ 1 0) 1)", "NaN"}),
    test::NamedBy<&ExprCase::expression>());

// A looked-up price is a double turned into a decimal exactly, hence the long tail after 1.1;
// passing it through "+" rounds it to ten digits. Symbols and account names match in either case.
// An unknown name on its own yields nothing, not an error.
INSTANTIATE_TEST_SUITE_P(
    Lookups, CalcExpressions,
    ::testing::Values(ExprCase{":0", "1.100000000000000088817841970012523233890533447265625"},
                      ExprCase{"(+ :0)", "1.100000000"},
                      ExprCase{": 0", "1.100000000000000088817841970012523233890533447265625"},
                      ExprCase{":1", "NaN"},  // no bid: last, NaN included
                      ExprCase{":nl", "1234.5"}, ExprCase{":bp", "4000"}, ExprCase{":BP4", "4000"},
                      ExprCase{":EWL", "900"}, ExprCase{":DIM", "12"}, ExprCase{":diy", "200"},
                      ExprCase{":XYZ", "nothing"}, ExprCase{"aapl", "100.25"},
                      ExprCase{"zerosize", "10.0999999999999996447286321199499070644378662109375"},
                      ExprCase{"STALE", "9"}, ExprCase{"MISSING", "nothing"},
                      ExprCase{"(+ 1 abs)", "41.25"}, ExprCase{"(+ 1 :0_0)", "2.100000000"}),
    test::NamedBy<&ExprCase::expression>());

// The kind is one of the words that kindOf() returns.
struct ErrorCase {
    const char* expression;
    const char* kind;
};

class CalcErrors : public CalcTest, public ::testing::WithParamInterface<ErrorCase> {};

// The first match wins, so a type deriving from another one in this chain would have to be tested
// before it. No table row expects "other", so an exception of an unlisted type fails its case and
// shows its message.
std::string kindOf(const std::exception& e) {
    if (dynamic_cast<const CalcSyntaxError*>(&e)) return "syntax";
    if (dynamic_cast<const CalcArgumentError*>(&e)) return "argument";
    if (dynamic_cast<const CalcTypeError*>(&e)) return "type";
    if (dynamic_cast<const CalcIndexError*>(&e)) return "index";
    if (dynamic_cast<const CalcKeyError*>(&e)) return "key";
    if (dynamic_cast<const CalcValueError*>(&e)) return "value";
    if (dynamic_cast<const util::DecimalError*>(&e)) return "decimal";
    return "other";
}

TEST_P(CalcErrors, Fail) {
    try {
        auto v = calc.calc(GetParam().expression);
        // Reached only when nothing was thrown; the value is printed to show what the expression
        // gave instead.
        FAIL() << GetParam().expression << " gave " << (v ? v->toString() : "nothing");
    } catch (const std::exception& e) {
        EXPECT_EQ(kindOf(e), GetParam().kind) << GetParam().expression << ": " << e.what();
    }
}

// The neighbours of accepted cases mark the limits. "(r 123.456 8)" would need eleven digits,
// where 7 places fit in ten. "(gains 0 5)" and "(ac 0 5)" divide by zero and fail, unlike "/". An
// unknown name is an error once a function needs its value. Underscores in a row number must stand
// between digits: ":0_0" works, ":1_" does not. A row number too large for 64 bits is still an
// index error.
INSTANTIATE_TEST_SUITE_P(
    Cases, CalcErrors,
    ::testing::Values(
        ErrorCase{"", "syntax"}, ErrorCase{"1 2", "syntax"}, ErrorCase{"()", "syntax"},
        ErrorCase{"(+)", "syntax"}, ErrorCase{"(+ 1 - 2)", "syntax"}, ErrorCase{"(+ 1 2", "syntax"},
        ErrorCase{"(+ 1 2))", "syntax"}, ErrorCase{"(x 1)", "syntax"},
        ErrorCase{"(+ 1 $)", "syntax"}, ErrorCase{":", "syntax"}, ErrorCase{"_abc", "syntax"},
        ErrorCase{"(+ 1e_)", "decimal"}, ErrorCase{"(gains 0 5)", "decimal"},
        ErrorCase{"(gains 3)", "argument"}, ErrorCase{"(gains 3 6 9)", "argument"},
        ErrorCase{"(grow 1)", "argument"}, ErrorCase{"(og 1 2)", "argument"},
        ErrorCase{"(ac 0 5)", "decimal"}, ErrorCase{"(grow -100 -300 0.5)", "decimal"},
        ErrorCase{"(r 1.5 12)", "decimal"}, ErrorCase{"(r 123.456 8)", "decimal"},
        ErrorCase{"(r 1 (/ 0 0))", "decimal"}, ErrorCase{"(+ 1 :XYZ)", "type"},
        ErrorCase{"(+ 1 MISSING)", "type"}, ErrorCase{"(/ NOPE)", "type"}, ErrorCase{":2", "index"},
        ErrorCase{":99999999999999999999999", "index"}, ErrorCase{":1_", "value"},
        ErrorCase{":1__0", "value"}, ErrorCase{":UPL", "key"}),
    test::NamedBy<&ErrorCase::expression>());

// The whole text is read before anything is evaluated: a syntax error after an
// expression that would fail to evaluate is reported, at its position.
TEST_F(CalcTest, SyntaxErrorsComeBeforeEvaluationErrors) {
    // Positions count characters from 0: in "(og 1)/" the slash is at 6.
    const std::pair<const char*, size_t> rows[] = {
        {"(og 1)/", 6},          // og lacks arguments
        {"(gains 3 6 9)/", 13},  // gains has too many
        {"_$5", 1},              // "_" is no number
        {":31. 1)3", 3},         // there is no row 31
    };
    for (const auto& [text, position] : rows) {
        SCOPED_TRACE(text);
        try {
            // Any exception other than a syntax error reaches the second handler, which means that
            // evaluation began too early. ADD_FAILURE records the failure without leaving the
            // loop, so the remaining rows still run.
            calc.calc(text);
            ADD_FAILURE() << "evaluated";
        } catch (const CalcSyntaxError& e) {
            EXPECT_EQ(e.position, position) << e.what();
        } catch (const std::exception& e) {
            ADD_FAILURE() << kindOf(e) << ": " << e.what();
        }
    }
}

TEST_F(CalcTest, NumbersWithTooManyDigitsAreRefused) {
    // A million digits are tried as a bare number, as an argument and after a decimal point. The
    // failure message prints only the first twelve characters.
    const std::string digits(1'000'000, '3');
    for (const std::string& text : {digits, "(* 2 " + digits + ")", "(+ 1 0." + digits + ")"})
        EXPECT_THROW(calc.calc(text), util::DecimalError) << text.substr(0, 12);
}

TEST_F(CalcTest, UnderscoreNameAfterColonIsAnAccountName) {
    LogCapture log;
    // The underscore comes first, so the text is a name and not a malformed row number like ":1_".
    // An unknown name is logged and gives nothing instead of throwing.
    EXPECT_EQ(calc.calc(":_1"), std::nullopt);
    EXPECT_NE(log.text().find("error [_1] Invalid account variable requested! Calculation can't "
                              "continue!"),
              std::string::npos);
}

TEST_F(CalcTest, LookupsLogTheValueTheyUse) {
    // One capture spans all five lookups, and each expected line is searched for in the whole
    // text, so the order of the lines is not checked.
    LogCapture log;
    eval(":0");
    eval(":nl");
    eval("aapl");
    eval("missing");
    eval(":1");
    std::string text = log.text();
    // NOBID has no bid, so the value used is its NaN; it is logged like any other value, at info
    // level.
    EXPECT_NE(text.find("info [:1 -> NOBID] Using value: nan"), std::string::npos) << text;
    EXPECT_NE(text.find("info [:0 -> AAPL] Using value: 1.100000"), std::string::npos) << text;
    // The log groups thousands and shows six decimals, unlike the result text "1234.5".
    EXPECT_NE(text.find("info [NL] Using value: 1,234.500000"), std::string::npos) << text;
    // The symbol was typed in lower case and is logged in upper case.
    EXPECT_NE(text.find("info [AAPL] Using value: 100.250000"), std::string::npos) << text;
    EXPECT_NE(text.find("error [MISSING] No value found! Calculation can't continue."),
              std::string::npos)
        << text;
}

// Sizes on both sides ask for the midpoint; a quote without a bid has none, and the
// lookup yields nothing rather than falling back to the last price.
TEST_F(CalcTest, SizesWithoutABidYieldNothing) {
    LogCapture log;
    EXPECT_EQ(eval("sizesnobid"), "nothing");
    EXPECT_NE(log.text().find("error [SIZESNOBID] No value found!"), std::string::npos)
        << log.text();
}

TEST_F(CalcTest, DeepNestingIsRefusedNotCrashed) {
    // Each level adds 1 to an innermost 0, so the result equals the depth and shows that no level
    // was dropped.
    auto nested = [](int levels) {
        std::string text;
        for (int i = 0; i < levels; ++i) text += "(+ 1 ";
        text += "0";
        for (int i = 0; i < levels; ++i) text += ")";
        return text;
    };
    EXPECT_EQ(eval(nested(200)), "200");
    // 200 levels is the deepest nesting accepted; one more is a syntax error.
    EXPECT_THROW(calc.calc(nested(201)), CalcSyntaxError);
    // The parentheses are never closed, and the depth limit has to stop the reading long before
    // the end, without exhausting the stack.
    EXPECT_THROW(calc.calc(std::string(1'000'000, '(')), CalcSyntaxError);
}

TEST_F(CalcTest, FunctionTableHasElevenSymbols) {
    const auto& table = CalculatorTransformer::symbol_to_func();
    // Stops the test on a wrong size, so front() and back() are not called on an empty table.
    ASSERT_EQ(table.size(), 11u);
    EXPECT_EQ(table.front().first, "+");
    EXPECT_EQ(table.back().first, "ac");
}

TEST_F(CalcTest, SyntaxErrorsNameThePosition) {
    try {
        // The "-" at position 5 has a blank after it, so it is neither part of a number nor at the
        // start of a parenthesis, where a function may stand.
        calc.calc("(+ 1 - 2)");
        FAIL();
    } catch (const CalcSyntaxError& e) {
        EXPECT_EQ(e.position, 5u);
        // The position must be in the message too, not just in the field.
        EXPECT_NE(std::string(e.what()).find("position 5"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace kx::app
