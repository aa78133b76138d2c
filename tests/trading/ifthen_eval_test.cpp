// Evaluation of parsed predicates: values, comparisons, arithmetic,
// junctions, duration holds on a manual clock, function calls and checks.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <type_traits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "trading/ifthen.hpp"
#include "trading/ifthen_errors.hpp"
#include "util/clock.hpp"

namespace kx::trading {
namespace {

using util::Decimal;
// NaN is unequal to itself, so tests that may meet it compare with sameValue or through text
// instead of ==.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Live values by "SYMBOL.field", bound as readers to every lookup.
struct Quotes {
    // The key gains a third part when the lookup has a timeframe, as in "AAPL.ema.20". Readers
    // search the map at each call, so changing an entry between checks changes what the next check
    // sees.
    std::map<std::string, Value> values;
    // Keys in the order they were read, missing ones included, which lets tests see short circuits
    // and repeated reads.
    std::vector<std::string> reads;
    // The readers capture this object by address, so it must stay in place for as long as the
    // predicate is checked. Several predicates may be bound to one object; they then share the
    // log.
    void bind(const IfThenIntent& p) {
        for (const auto& e : p.extractors()) {
            // A lookup without a symbol is a constant and needs no reader.
            if (!e->symbol) continue;
            e->datafetcher = [this](const std::optional<Symbol>& s,
                                    const std::optional<std::string>& f, std::optional<int64_t> t) {
                // Symbol and field are dereferenced without a test, so the reader may run only for
                // lookups that have both.
                std::string key = *s + "." + *f + (t ? "." + std::to_string(*t) : "");
                reads.push_back(key);
                auto it = values.find(key);
                // An unknown key answers none instead of failing, so a test can leave a quote out
                // to mean no data.
                return it == values.end() ? Value() : it->second;
            };
        }
    }
};

TEST(IfThenValues, ComparisonTable) {
    // Ordering against none is false rather than an error, and none equals only none. Equality of
    // numbers has a relative tolerance: at 1000000 a gap of 1 passes and a gap of 2 does not,
    // while 0.000000001 still differs from 0.0. The ordering operators have no such slack.
    struct Case {
        Operator op;
        // The integer rows spell out int64_t so that the variant holds an integer. As a double
        // 9007199254740993 would round to 9007199254740992, and the row expecting it to be greater
        // would fail. The one-sided operators EXISTS, TRUE and FALSE ignore r.
        Value l, r;
        bool expected;
    } cases[] = {
        {Operator::GT, 20.5, 20.0, true},
        {Operator::GT, Value(), 20.0, false},
        {Operator::LT, 20.0, Value(), false},
        {Operator::GTE, int64_t{3}, 3.0, true},
        {Operator::LTE, Decimal("2.5"), 2.5, true},
        {Operator::GT, Decimal("0.1"), 0.1, false},  // 0.1 as a double is a bit above
        {Operator::GT, true, int64_t{0}, true},
        // Integers against doubles compare exactly, also past 2^53.
        {Operator::GT, 2.5, int64_t{2}, true},
        {Operator::LT, int64_t{-3}, -2.5, true},
        {Operator::EQ, int64_t{9007199254740992}, 9007199254740992.0, true},
        {Operator::GT, int64_t{9007199254740993}, 9007199254740992.0, true},
        {Operator::LT, 9007199254740992.0, int64_t{9007199254740993}, true},
        {Operator::LT, std::numeric_limits<int64_t>::max(), 9223372036854775808.0, true},
        {Operator::GT, std::numeric_limits<double>::infinity(), int64_t{1}, true},
        {Operator::LT, std::string("ab"), std::string("abc"), true},
        {Operator::EQ, 100.0, 100.00005, true},
        {Operator::EQ, 100.0, 100.0002, false},
        {Operator::EQ, 1000000.0, 1000001.0, true},
        {Operator::EQ, 1000000.0, 1000002.0, false},
        {Operator::EQ, 0.0, 0.000000001, false},
        {Operator::EQ, Decimal("1.0000001"), 1.0, true},
        {Operator::EQ, true, int64_t{1}, true},
        {Operator::EQ, false, int64_t{0}, true},
        {Operator::EQ, Value(), Value(), true},
        {Operator::NE, Value(), Value(), false},
        {Operator::EQ, Value(), true, false},
        {Operator::EQ, std::string("x"), true, false},
        {Operator::EQ, std::string("abc"), std::string("abc"), true},
        {Operator::EQ, std::string("abc"), std::string("ABC"), false},
        {Operator::EQ, 3.0, std::string("3"), false},
        {Operator::NE, 100.0, 100.00005, false},
        {Operator::NE, 100.0, 100.0002, true},
        {Operator::EQ, kNaN, kNaN, false},
        {Operator::NE, kNaN, 1.0, true},
        {Operator::GT, kNaN, 1.0, false},
        {Operator::LT, kNaN, 1.0, false},
        {Operator::EXISTS, kNaN, Value(), true},
        {Operator::TRUE, kNaN, Value(), true},
        {Operator::FALSE, kNaN, Value(), false},
        {Operator::EXISTS, 0.0, Value(), true},
        {Operator::EXISTS, false, Value(), true},
        {Operator::EXISTS, std::string(), Value(), true},
        {Operator::EXISTS, Value(), 1.0, false},
        {Operator::TRUE, std::string("0"), false, true},
        {Operator::FALSE, Value(), true, true},
        {Operator::BY, 1.0, 1.0, false},
        {Operator::NONE, 1.0, 1.0, false},
        {Operator::EQ, std::numeric_limits<double>::infinity(),
         std::numeric_limits<double>::infinity(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(operatorName(c.op) + " " + valueText(c.l) + " " + valueText(c.r));
        // A fresh Condition for each row keeps the counter and time window of one from reaching
        // the next.
        EXPECT_EQ(Condition(c.op).execute(c.l, c.r), c.expected);
    }
    // Ordering a string against a number raises an error, whereas testing the two for equality, as
    // in the row with 3.0 and "3", is simply false.
    EXPECT_THROW(Condition(Operator::GT).execute(std::string("a"), 1.0), IfThenTypeError);
}

TEST(IfThenValues, TextForms) {
    // Doubles print with the fewest digits that read back to the same value, and whole ones keep
    // ".0". The exponent form starts below 0.0001 and at 1e16: 0.0001 and 9999999999999998.0 are
    // written out, 1e-05 and 1e+16 are not. The exponent has a sign and at least two digits.
    struct Case {
        Value v;
        const char* text;
    } cases[] = {{200.0, "200.0"},
                 {20.5, "20.5"},
                 {1e-05, "1e-05"},
                 {0.0001, "0.0001"},
                 {1e16, "1e+16"},
                 {1234567890123456.0, "1234567890123456.0"},
                 {-2.5, "-2.5"},
                 {kNaN, "nan"},
                 {-std::numeric_limits<double>::infinity(), "-inf"},
                 {int64_t{7}, "7"},
                 {true, "True"},
                 {Value(), "None"},
                 {std::string("x"), "x"},
                 {0.1, "0.1"},
                 {2.0 / 3.0, "0.6666666666666666"},
                 {0.000123, "0.000123"},
                 {1.5e-05, "1.5e-05"},
                 {1e15, "1000000000000000.0"},
                 {9999999999999998.0, "9999999999999998.0"},
                 {1798500614.4978535, "1798500614.4978535"},
                 {12345678901234567890.0, "1.2345678901234567e+19"},
                 {1e100, "1e+100"},
                 {-1.7976931348623157e+308, "-1.7976931348623157e+308"},
                 {5e-324, "5e-324"},
                 {-0.0, "-0.0"}};
    for (const auto& c : cases) EXPECT_EQ(valueText(c.v), c.text);
}

// A decimal keeps its own digits through copies, moves and arithmetic on the
// copies; a value it was moved out of still reads it.
TEST(IfThenValues, DecimalsCopyAndMoveAsValues) {
    Value a = Decimal("1.50");
    Value copy = a;
    // Adding 1 to 1.50 gives 2.50, with both decimal places kept, and must leave the operand as it
    // was.
    Value sum = add(copy, int64_t{1});
    Value moved = std::move(copy);
    EXPECT_EQ(valueText(a), "1.50");
    EXPECT_EQ(valueText(sum), "2.50");
    EXPECT_EQ(valueText(moved), "1.50");
    EXPECT_EQ(valueText(copy), "1.50");  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(sameValue(moved, a));
    // sameValue is the stricter test: it tells 1.50 from 1.5 by their digits, while == on the next
    // line compares the numbers.
    EXPECT_FALSE(sameValue(moved, Value(Decimal("1.5"))));
    EXPECT_EQ(moved, Value(Decimal("1.5")));
    // Giving the first value a different type must not disturb the one that began as its copy.
    a = 2.0;
    EXPECT_EQ(valueText(moved), "1.50");
}

TEST(IfThenArithmetic, OperationsAndPercents) {
    IfThen ifthen;
    // A percent is taken of the left operand: 100 + 100 * 0.05 = 105. Multiplication binds
    // tighter, 1 + 3 * 2 = 7, and subtraction groups from the left, (10 - 3) - 3 = 4. Two integers
    // divide to a double, 3.5, but multiply to an integer.
    struct Case {
        const char* text;
        std::map<std::string, Value> values;
        Value expected;
    } cases[] = {
        {"if AAPL low + 5% > 0", {{"AAPL.low", 100.0}}, 105.0},
        {"if AAPL low - 5% > 0", {{"AAPL.low", 100.0}}, 95.0},
        {"if AAPL low + AAPL x * 2 > 0", {{"AAPL.low", 1.0}, {"AAPL.x", 3.0}}, 7.0},
        {"if AAPL low - AAPL x - 3 > 0", {{"AAPL.low", 10.0}, {"AAPL.x", 3.0}}, 4.0},
        {"if AAPL a / AAPL b > 0", {{"AAPL.a", int64_t{7}}, {"AAPL.b", int64_t{2}}}, 3.5},
        {"if AAPL a * AAPL b > 0", {{"AAPL.a", int64_t{7}}, {"AAPL.b", int64_t{2}}}, int64_t{14}},
        {"if AAPL a + AAPL b > 0",
         {{"AAPL.a", Decimal("1.25")}, {"AAPL.b", int64_t{2}}},
         Decimal("3.25")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto p = ifthen.parse(c.text);
        Quotes q{c.values, {}};
        q.bind(*p);
        // The arithmetic is the left side of the comparison, so the cast reaches it without
        // evaluating the "> 0" part.
        auto cond = std::dynamic_pointer_cast<DataCondition>(p->conditions);
        Value got = cond->lval->resolve();
        EXPECT_TRUE(sameValue(got, c.expected)) << valueText(got);
        // Resolving also stores the result in the node, where later readers of current find it.
        EXPECT_TRUE(sameValue(cond->lval->current, c.expected));
    }
    // the subtracting form with a negative fraction adds
    auto sub = OperationSubtractPercent(
        std::make_shared<DataExtractor>(std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                        std::nullopt, 100.0),
        std::make_shared<DataExtractor>(std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                        std::nullopt, -0.05));
    // 100 - (100 * -0.05) is 100 + 5. The fraction is given directly here, so -0.05 means minus
    // five percent.
    EXPECT_EQ(std::get<double>(sub.resolve()), 105.0);
}

TEST(IfThenArithmetic, FailuresKeepThePreviousValue) {
    IfThen ifthen;
    auto p = ifthen.parse("if AAPL a / AAPL b > 0");
    Quotes q{{{"AAPL.a", 1.0}, {"AAPL.b", 4.0}}, {}};
    q.bind(*p);
    auto div = std::dynamic_pointer_cast<DataCondition>(p->conditions)->lval;
    // 1 / 4 = 0.25 is the value that the failures below must leave in place.
    EXPECT_EQ(std::get<double>(div->resolve()), 0.25);
    q.values["AAPL.b"] = 0.0;
    EXPECT_THROW(div->resolve(), IfThenDivisionError);
    // The divisor is still zero at this point, yet the error becomes a type error: unusable
    // operands are noticed before the zero.
    q.values["AAPL.a"] = Value();
    EXPECT_THROW(div->resolve(), IfThenTypeError);
    // Two failed resolves later the last good result is still there, since current is written only
    // on success.
    EXPECT_EQ(std::get<double>(div->current), 0.25);
    // a decimal and a double do not combine
    q.values = {{"AAPL.a", Decimal("1.5")}, {"AAPL.b", 2.0}};
    EXPECT_THROW(div->resolve(), IfThenTypeError);
    // a percent written on the left is not a number
    auto left = ifthen.parse("if 5% + 1 > 0");
    // Parsing accepts the text, and the error comes only when the check evaluates the addition.
    EXPECT_THROW(left->check(), IfThenTypeError);
}

// Operations on two doubles answer what the value arithmetic answers (NaN,
// infinities and signed zeros included) and keep it as their current value.
TEST(IfThenArithmetic, DoubleOperandsFollowTheValueArithmetic) {
    // A lookup with neither symbol nor field and a fixed last argument; it resolves to that number
    // without a reader.
    auto konst = [](double v) -> ResolvableP {
        return std::make_shared<DataExtractor>(std::nullopt, std::nullopt, std::nullopt,
                                               std::nullopt, std::nullopt, v);
    };
    using Make = std::function<ResolvableP(ResolvableP, ResolvableP)>;
    using Expect = std::function<Value(const Value&, const Value&)>;
    // A lambda cannot be given a type directly here, so the tag's type carries the operation class
    // in and decltype takes it out again. The result is a factory that builds that node from two
    // operands.
    auto make = [](auto tag) -> Make {
        using T = typename decltype(tag)::type;
        return [](ResolvableP l, ResolvableP r) { return std::make_shared<T>(l, r); };
    };
    // Pairs each node class with the value function it must agree with. The percent kinds are
    // spelled out as a + a * b and a - a * b, since they have no single function here.
    struct Kind {
        const char* name;
        Make make;
        Expect expected;
    } kinds[] = {
        {"add", make(std::type_identity<OperationAdd>{}), add},
        {"sub", make(std::type_identity<OperationSub>{}), subtract},
        {"mul", make(std::type_identity<OperationMul>{}), multiply},
        {"div", make(std::type_identity<OperationDiv>{}), divide},
        {"add%", make(std::type_identity<OperationAddPercent>{}),
         [](const Value& a, const Value& b) { return add(a, multiply(a, b)); }},
        {"sub%", make(std::type_identity<OperationSubtractPercent>{}),
         [](const Value& a, const Value& b) { return subtract(a, multiply(a, b)); }},
    };
    const double inf = std::numeric_limits<double>::infinity();
    // The pairs cover the awkward results: inf + -inf is NaN, 1e308 * 10 overflows to infinity,
    // -0.0 + 0.0 is 0.0 but -0.0 + -0.0 is -0.0. The pairs with a zero on the right make the
    // division raise, 0 / 0 included.
    const double pairs[][2] = {{100.0, 0.05}, {0.1, 0.2},   {-0.0, 0.0}, {-0.0, -0.0},
                               {kNaN, 1.0},   {inf, -inf},  {1e308, 10.0}, {3.0, 0.0},
                               {0.0, 0.0},    {-2.5, 1e-300}};
    for (const auto& k : kinds) {
        for (const auto& [x, y] : pairs) {
            SCOPED_TRACE(std::string(k.name) + " " + doubleText(x) + " " + doubleText(y));
            ResolvableP node = k.make(konst(x), konst(y));
            // A marker of another type, so that an unwanted write to current during a failed
            // resolve shows up.
            node->current = std::string("before");
            // Stays empty when the value function raises a division error; the node is then
            // expected to raise the same one.
            std::optional<Value> want;
            try {
                want = k.expected(x, y);
            } catch (const IfThenDivisionError&) {
            }
            if (!want) {
                EXPECT_THROW(node->resolve(), IfThenDivisionError);
                EXPECT_EQ(std::get<std::string>(node->current), "before");
                continue;
            }
            Value got = node->resolve();
            // Asserted because the std::get<double> calls below would throw on another
            // alternative.
            ASSERT_TRUE(std::holds_alternative<double>(got));
            EXPECT_TRUE(sameValue(got, *want)) << valueText(got);
            // The sign is compared separately because -0.0 == 0.0 is true for doubles. Multiplying
            // -0.0 by 0.0, for instance, must give -0.0.
            EXPECT_EQ(std::signbit(std::get<double>(got)), std::signbit(std::get<double>(*want)));
            EXPECT_TRUE(sameValue(node->current, *want));
        }
    }
}

TEST(IfThenJunctions, ShortCircuitAndBooleanResults) {
    int calls = 0;
    // A function node that would answer true and counts its calls, placed second so that the count
    // shows whether a junction went past its first operand.
    auto fn = std::make_shared<DataFunction>("f", std::vector<ResolvableP>{});
    fn->datafetcher = PlainHandler([&](const std::vector<Value>&) -> Value {
        ++calls;
        return true;
    });
    auto konst = [](Value v) {
        return std::make_shared<DataExtractor>(std::nullopt, std::nullopt, std::nullopt,
                                               std::nullopt, std::nullopt, v);
    };
    // The false operand settles the AND and 1.0, which counts as true, settles the OR, so the
    // function is not called in either.
    EXPECT_EQ(std::get<bool>(LogicBindingAND({konst(false), fn}).resolve()), false);
    EXPECT_EQ(std::get<bool>(LogicBindingOR({konst(1.0), fn}).resolve()), true);
    EXPECT_EQ(calls, 0);
    // With no operands an AND is true and an OR is false, the neutral value of each.
    EXPECT_EQ(std::get<bool>(LogicBindingAND({}).resolve()), true);
    EXPECT_EQ(std::get<bool>(LogicBindingOR({}).resolve()), false);
    // The result is a plain bool, not the last operand, even when the operands are numbers.
    Value both = LogicBindingAND({konst(5.0), konst(true)}).resolve();
    EXPECT_TRUE(std::holds_alternative<bool>(both) && std::get<bool>(both));
    // Zero does not settle an OR, so the function is reached, for the first time in this test.
    EXPECT_EQ(std::get<bool>(LogicBindingOR({konst(0.0), fn}).resolve()), true);
    EXPECT_EQ(calls, 1);
}

// A check asks the condition tree whether it holds; the answer and the state
// it leaves (comparison results, current values, the reads made) are those of
// resolving the tree.
TEST(IfThenJunctions, AskingWhetherATreeHoldsMatchesResolvingIt) {
    IfThen ifthen;
    // The texts mix percent and plain arithmetic, nested junctions, a bare lookup judged by its
    // truth, and a comparison with a field that holds a string in one set.
    const char* texts[] = {
        "if AAPL bid > AAPL ask + 5% and AAPL mid > 100",
        "if AAPL bid <= 3 or AAPL ask >= 2 * AAPL bid",
        "if (AAPL bid > 1 and AAPL ask < 1) or AAPL last == 7",
        "if AAPL bid - AAPL ask / AAPL last != 0.5 and AAPL mid",
        "if AAPL bid > AAPL name",
    };
    // Missing keys read as none, so the fourth set has no mid. The fifth makes the last text
    // compare 5.0 with "x", which raises an error; errors are outcomes to be matched as well.
    const std::map<std::string, Value> sets[] = {
        {{"AAPL.bid", 120.0}, {"AAPL.ask", 100.0}, {"AAPL.mid", 101.0}, {"AAPL.last", 7.0}},
        {{"AAPL.bid", 2.0}, {"AAPL.ask", 0.5}, {"AAPL.mid", 0.0}, {"AAPL.last", 4.0}},
        {{"AAPL.bid", kNaN}, {"AAPL.ask", 3.0}, {"AAPL.mid", kNaN}, {"AAPL.last", int64_t{7}}},
        {{"AAPL.bid", Value()}, {"AAPL.ask", Decimal("1.5")}, {"AAPL.last", 0.0}},
        {{"AAPL.bid", 5.0}, {"AAPL.name", std::string("x")}, {"AAPL.ask", 1.0}},
    };
    // What resolving answered, or the error it raised.
    auto outcome = [](auto&& run) -> std::string {
        // The message is part of the outcome, so both ways must fail with the same words and not
        // merely both fail.
        try {
            return run() ? "holds" : "fails";
        } catch (const std::exception& e) {
            return std::string("error: ") + e.what();
        }
    };
    for (const char* text : texts) {
        for (const auto& values : sets) {
            SCOPED_TRACE(text + (" with bid " + valueText(values.at("AAPL.bid"))));
            // Two separately parsed trees are needed because resolving leaves state in the nodes;
            // on a shared tree the second run would start from what the first left.
            auto resolved = ifthen.parse(text);
            auto asked = ifthen.parse(text);
            Quotes a{values, {}}, b{values, {}};
            a.bind(*resolved);
            b.bind(*asked);
            // The second round starts from the state the first one left, so a difference in
            // leftover values or counters gets a chance to show.
            for (int round = 0; round < 2; ++round) {
                EXPECT_EQ(outcome([&] { return holds(resolved->conditions->resolve()); }),
                          outcome([&] { return asked->conditions->resolveHolds(); }));
                // The text form includes the counters, passing flags and current values, so
                // comparing it compares the state. Equal read logs show that both ways stop at the
                // same operand.
                EXPECT_EQ(resolved->conditions->text(), asked->conditions->text());
                EXPECT_EQ(a.reads, b.reads);
            }
        }
    }

    // A comparison outside its time window fails, whatever its operands.
    auto konst = [](Value v) {
        return std::make_shared<DataExtractor>(std::nullopt, std::nullopt, std::nullopt,
                                               std::nullopt, std::nullopt, v);
    };
    // 2 > 1 holds, so only the time window can make this comparison fail.
    DataCondition cond(Condition(Operator::GT), konst(2.0), konst(1.0));
    cond.condition.notbefore = localNow() + std::chrono::hours(1);
    EXPECT_FALSE(cond.resolveHolds());
    // The stored flag follows the window too and does not keep the bare result of the comparison.
    EXPECT_EQ(cond.passing, false);
    cond.condition.notbefore = localNow() - std::chrono::hours(1);
    EXPECT_TRUE(cond.resolveHolds());
    // With notbefore already past, the upper bound alone now closes the window. The last call goes
    // through resolve to show that it respects the window as well.
    cond.condition.before = localNow() - std::chrono::minutes(1);
    EXPECT_FALSE(std::get<bool>(cond.resolve()));
}

TEST(IfThenDuration, HoldsOnlyAfterTheWholeDuration) {
    // The clock stands at 1000 seconds until the test moves it. It is declared before the guard
    // that installs it, so it is still alive when the guard is destroyed.
    util::ManualClock clock(util::Clock::WallTime(std::chrono::seconds(1000)));
    util::ScopedClock installed(clock);
    IfThen ifthen;
    auto p = ifthen.parse("while (AAPL bid >= 200) for 5 minutes: buy it");
    Quotes q;
    q.bind(*p);
    // The "for 5 minutes" part wraps the comparison in a DurationTrigger, which is then the root
    // of the condition tree.
    auto hold = std::dynamic_pointer_cast<DurationTrigger>(p->conditions);
    ASSERT_TRUE(hold);
    // The duration is 300 seconds. Counting starts at 1000, so 120 seconds later 180 remain. The
    // low bid at 1310 clears the timer, and counting starts anew at 1320: at 1500 there are 300 -
    // 180 = 120 left, and at 1620 none, so it fires. While the bid stays high it keeps firing and
    // remaining goes negative, -80 at 1700.
    struct Step {
        double at;
        double bid;
        bool fires;
        std::optional<double> remaining;
    } steps[] = {{1000, 201, false, std::nullopt}, {1120, 201, false, 180.0},
                 {1299, 201, false, 1.0},          {1310, 150, false, std::nullopt},
                 {1320, 201, false, std::nullopt}, {1500, 201, false, 120.0},
                 {1620, 201, true, 0.0},           {1700, 201, true, -80.0},
                 {1710, 150, false, std::nullopt}, {1720, 201, false, std::nullopt}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.at);
        // Time and quote are both set before the check, which takes its reading of each from them.
        clock.setNow(util::Clock::WallTime(std::chrono::seconds(static_cast<int64_t>(s.at))));
        q.values["AAPL.bid"] = s.bid;
        CheckResult r = p->check();
        EXPECT_EQ(r.fired(), s.fires);
        if (s.fires) {
            EXPECT_EQ(r.cmd, "buy it");
        }
        // Empty both when the condition fails and on the check that starts the timer; only later
        // holding checks give a figure.
        EXPECT_EQ(hold->remaining, s.remaining);
    }

    // a zero duration fires on the second holding check
    auto zero = DurationTrigger(std::make_shared<DataExtractor>(
        std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, true));
    // The first resolve only starts the timer and answers none rather than false, even with
    // nothing to wait for.
    EXPECT_TRUE(isNone(zero.resolve()));
    clock.advanceSeconds(0.5);
    EXPECT_EQ(std::get<bool>(zero.resolve()), true);
}

TEST(IfThenFunctions, PlainAndAsynchronousHandlers) {
    IfThen ifthen;
    auto p = ifthen.parse("while f(AAPL bid, g(AAPL ask), 2) > 3");
    Quotes q{{{"AAPL.bid", 1.0}, {"AAPL.ask", 2.0}}, {}};
    q.bind(*p);
    // The outer function comes before the one nested in its arguments.
    auto fns = p->functions();
    ASSERT_EQ(fns.size(), 2u);
    EXPECT_EQ(fns[0]->datafield, "f");
    EXPECT_EQ(fns[1]->datafield, "g");
    // the walk over lookups: bid, ask, 2
    auto ex = p->extractors();
    // Lookups inside function arguments are listed from left to right, at whatever depth, and the
    // 3 on the right of the comparison comes last.
    ASSERT_EQ(ex.size(), 4u);
    EXPECT_EQ(std::get<double>(ex[3]->value), 3.0);
    EXPECT_EQ(ex[0]->datafield, "bid");
    EXPECT_EQ(ex[1]->datafield, "ask");
    EXPECT_EQ(std::get<double>(ex[2]->value), 2.0);

    // a missing handler fails after its arguments resolved
    EXPECT_THROW(p->check(), IfThenAssertion);
    // It is g that fails first: f resolves its arguments in order, so bid is read, then g reads
    // ask and finds it has no handler. The handler of f is not reached.
    EXPECT_EQ(q.reads, (std::vector<std::string>{"AAPL.bid", "AAPL.ask"}));

    std::vector<std::vector<Value>> seen;
    fns[1]->datafetcher = PlainHandler([](const std::vector<Value>& a) { return a.at(0); });
    fns[0]->datafetcher = PlainHandler([&](const std::vector<Value>& a) -> Value {
        seen.push_back(a);
        // Arguments arrive already resolved and in written order, the middle one being the answer
        // of g.
        return add(add(a.at(0), a.at(1)), a.at(2));
    });
    EXPECT_TRUE(p->check().fired());  // 1 + 2 + 2 > 3
    // Now -5 + 2 + 2 = -1, which is not above 3. The arguments are resolved afresh on this check,
    // so the handler receives the new bid.
    q.values["AAPL.bid"] = -5.0;
    EXPECT_FALSE(p->check().fired());
    // One entry for each of the two checks that had handlers.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(std::get<double>(seen[1][0]), -5.0);
    EXPECT_EQ(std::get<double>(seen[1][2]), 2.0);
}

TEST(IfThenFunctions, AsynchronousCallStartsOnceAndDeliversThroughTheMailbox) {
    boost::asio::io_context io;
    IfThen ifthen;
    auto p = ifthen.parse("if vp(AAPL bid) is true: say done");
    Quotes q{{{"AAPL.bid", 1.0}}, {}};
    q.bind(*p);
    auto fn = p->functions().at(0);
    // Making a job and starting it are counted apart, because the handler only builds the job and
    // the scheduler decides when it runs.
    int jobsMade = 0, started = 0;
    bool fail = false;
    fn->datafetcher = AsyncHandler([&](MailboxP box, const std::vector<Value>& args) -> AsyncJob {
        ++jobsMade;
        // The mailbox and arguments are captured by value because the job runs after the handler
        // has returned. The flag is captured by reference, so its value when the job runs is the
        // one that counts.
        return [box, args, &fail]() -> boost::asio::awaitable<void> {
            if (fail) throw std::runtime_error("no spread");
            // The result is written under "result", the entry that the call reads as its answer;
            // "spread" is a further entry beside it.
            mailboxSet(*box, "result", true);
            mailboxSet(*box, "spread", args.at(0));
            co_return;
        };
    });
    AsyncJob pending;
    // Keeps the job instead of running it, so the checks that follow see a call that was started
    // but has no answer yet.
    fn->scheduler = [&](AsyncJob job) -> std::any {
        ++started;
        pending = std::move(job);
        return std::string("task");
    };
    // Without an answer the call is none, and none is not true, so the predicate does not fire and
    // raises no error.
    EXPECT_FALSE(p->check().fired());
    EXPECT_FALSE(p->check().fired());
    EXPECT_EQ(jobsMade, 1);
    EXPECT_EQ(started, 1);
    // a second set-up replaces the handler and scheduler but starts nothing again
    fn->scheduler = [&](AsyncJob) -> std::any {
        ++started;
        return 1;
    };
    EXPECT_FALSE(p->check().fired());
    EXPECT_EQ(started, 1);
    // The coroutine reads its captures from the job object, so pending has to stay alive until run
    // returns.
    boost::asio::co_spawn(io, pending(), boost::asio::detached);
    io.run();
    CheckResult r = p->check();
    EXPECT_TRUE(r.fired());
    EXPECT_EQ(r.cmd, "say done");
    // One read for each of the four checks, even though the arguments mattered only to the first,
    // which made the job.
    EXPECT_EQ(q.reads.size(), 4u);  // the argument is read on every resolve

    // a job that fails before writing leaves the call at none for good
    auto other = ifthen.parse("if vp(AAPL bid) is true");
    q.bind(*other);
    auto f2 = other->functions().at(0);
    // The same handler serves a second call because it writes into the mailbox it is handed, here
    // the one of f2.
    f2->datafetcher = fn->datafetcher;
    f2->scheduler = [&](AsyncJob job) -> std::any {
        // co_spawn keeps the job, whose captures its coroutine reads, until it ends
        boost::asio::co_spawn(io, std::move(job), [](std::exception_ptr) {});
        return 1;
    };
    // Set before the check that creates the job, so that the job throws before it has written
    // anything.
    fail = true;
    // A context that has run out of work stays stopped, and run would return at once without this.
    io.restart();
    EXPECT_FALSE(other->check().fired());
    // The job's exception goes to the empty completion handler, so it does not surface here.
    io.run();
    // The failed job is not started again, so later checks still find no answer.
    EXPECT_FALSE(other->check().fired());
    EXPECT_TRUE(isNone(f2->current));

    // entries without "result" fail with the missing key
    auto third = ifthen.parse("if vp(AAPL bid) is true");
    q.bind(*third);
    auto f3 = third->functions().at(0);
    f3->datafetcher = fn->datafetcher;
    f3->scheduler = fn->scheduler;
    // Writing to the mailbox by hand gives it content without an answer, which is told apart from
    // an empty mailbox.
    mailboxSet(*f3->mailbox, "spread", 1.0);
    EXPECT_THROW(third->check(), IfThenKeyError);
}

TEST(IfThenLookups, FixedValuesReadersAndMissingReaders) {
    int calls = 0;
    // The fixed value is 0.0 on purpose: it counts as false, yet must still be recognised as
    // present, so that the reader is not asked.
    DataExtractor fixed(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0.0);
    fixed.datafetcher = [&](auto&&...) -> Value {
        ++calls;
        return 9.0;
    };
    EXPECT_EQ(std::get<double>(fixed.resolve()), 0.0);
    EXPECT_EQ(calls, 0);

    IfThen ifthen;
    auto p = ifthen.parse("if AAPL bid > 20");
    auto& e = *p->extractors().at(0);
    // A lookup with neither a value nor a reader raises an error instead of passing for none, and
    // its current value stays unset.
    EXPECT_THROW(e.resolve(), IfThenAssertion);
    EXPECT_TRUE(isNone(e.current));
    // Only what actuals() reports changes. The reader is still given the symbol as written, which
    // the test records in passed.
    e.actual = "AAPL-LIVE";
    std::optional<Symbol> passed;
    e.datafetcher = [&](const std::optional<Symbol>& s, auto&&...) -> Value {
        passed = s;
        return Value();
    };
    EXPECT_FALSE(p->check().fired());
    EXPECT_EQ(passed, "AAPL");
    EXPECT_EQ(p->actuals(), (std::set<Symbol>{"AAPL-LIVE"}));
    // Without a replacement the lookup reports its own symbol.
    EXPECT_EQ(ifthen.parse("if AAPL bid > 200")->actuals(), (std::set<Symbol>{"AAPL"}));
}

TEST(IfThenCheck, TriggersCountersAndPlaceholders) {
    IfThen ifthen;
    Quotes q{{{"AAPL.mid", 20.5}, {"AAPL.ema", 9.0}, {"AAPL.ema.20", 8.0}}, {}};
    // In the command only the joined form AAPL.mid is replaced by the value; the bare AAPL stays
    // as text.
    auto once = ifthen.parse("if AAPL mid > 20: say AAPL UP AT AAPL.mid");
    q.bind(*once);
    CheckResult r = once->check();
    ASSERT_TRUE(r.fired());
    EXPECT_EQ(r.cmd, "say AAPL UP AT 20.5");
    EXPECT_TRUE(once->complete);
    EXPECT_EQ(once->completedAt.size(), 1u);
    // An IF predicate is spent after firing once. A further check is skipped before it counts, so
    // checked remains 1.
    EXPECT_EQ(once->check().kind, CheckResult::Kind::Skipped);
    EXPECT_EQ(once->checked, 1);

    auto loop = ifthen.parse("while AAPL mid > 20: say hello");
    q.bind(*loop);
    // A WHILE predicate does not complete, so it fires on each check that holds and adds a time to
    // completedAt for each.
    EXPECT_EQ(loop->check().cmd, "say hello");
    EXPECT_EQ(loop->check().cmd, "say hello");
    EXPECT_EQ(loop->completedAt.size(), 2u);
    q.values["AAPL.mid"] = 19.0;
    r = loop->check();
    EXPECT_EQ(r.kind, CheckResult::Kind::NotMet);
    // Checks that do not hold are counted as well, two fired and one not, while completedAt grows
    // only on firing.
    EXPECT_EQ(loop->checked, 3);
    EXPECT_TRUE(loop->lastCheckedAt);
    EXPECT_EQ(loop->completedAt.size(), 2u);

    // Replacement goes lookup by lookup: in the first row AAPL.ema becomes 9.0 before AAPL.ema.20
    // is tried, which leaves "9.0.20". With an alias the name to replace starts with the alias.
    // Matching respects case, so aapl.ema.20 stays. A timeframe of 0 is left out of the name, and
    // a none value is written as None.
    struct Case {
        const char* text;
        const char* cmd;
    } cases[] = {
        {"if AAPL ema > AAPL ema 20: say AAPL.ema.20", "say 9.0.20"},
        {"if AAPL ema 20 as fast > 1: say fast.ema.20 fast", "say 8.0 fast"},
        {"if AAPL ema 20 > 1: say aapl.ema.20", "say aapl.ema.20"},
        {"if AAPL ema 0 is none: say AAPL.ema", "say None"},
        {"if AAPL ema > 200.0: x.y", "x.y"},
    };
    q.values["AAPL.ema.0"] = Value();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto p = ifthen.parse(c.text);
        q.bind(*p);
        // Picks out the row whose condition is false: 9.0 is not above 200.0, so there is no
        // command to compare.
        if (std::string(c.text).find("200.0") != std::string::npos) {
            EXPECT_FALSE(p->check().fired());
            continue;
        }
        EXPECT_EQ(p->check().cmd, c.cmd);
    }
    // The whole command is one name here, and the inserted value keeps its ".0".
    auto big = ifthen.parse("if AAPL x > 1: AAPL.x");
    q.values["AAPL.x"] = 200.0;
    q.bind(*big);
    EXPECT_EQ(big->check().cmd, "200.0");

    // an empty command still completes an IF predicate; no tree never fires
    auto empty = ifthen.parse("if AAPL mid > 1");
    q.bind(*empty);
    r = empty->check();
    EXPECT_TRUE(r.fired());
    EXPECT_EQ(r.cmd, "");
    EXPECT_TRUE(empty->complete);
    // A predicate without a condition tree is not met rather than an error, and such a check
    // leaves no time of checking.
    IfThenIntent bare("x");
    EXPECT_EQ(bare.check().kind, CheckResult::Kind::NotMet);
    EXPECT_FALSE(bare.lastCheckedAt);
    EXPECT_TRUE(bare.extractors().empty());
    EXPECT_TRUE(bare.functions().empty());

    // the constant none needs no reader, also inside a block
    for (const char* text : {"if AAPL bid is none: x y", "if AAPL { bid is none }: x y"}) {
        auto p = ifthen.parse(text);
        q.bind(*p);
        // bind goes by symbol and this loop by field, so a lookup that has a symbol but no field
        // loses the reader again. That reader would dereference an empty field. The quotes hold no
        // bid, so it reads as none and the condition is true.
        for (const auto& e : p->extractors())
            if (!e->datafield) e->datafetcher = nullptr;
        EXPECT_TRUE(p->check().fired()) << text;
    }
}

TEST(IfThenRecords, DefaultsAndHiddenFields) {
    Condition c;
    EXPECT_EQ(c.op, Operator::NONE);
    EXPECT_EQ(c.checked, 0);
    EXPECT_FALSE(c.before || c.after || c.notbefore || c.notafter);
    // The numbers matter beyond the enum, as an operator's number is part of the text form of a
    // condition.
    EXPECT_EQ(static_cast<int>(Operator::GT), 1);
    EXPECT_EQ(static_cast<int>(Operator::NONE), 11);
    EXPECT_EQ(static_cast<int>(Trigger::WHILE), 2);

    // Two objects are made so that a list shared between them would show up when only one is
    // changed.
    IfThenIntent a("x"), b("y");
    a.completedAt.push_back(1.0);
    EXPECT_TRUE(b.completedAt.empty());
    DataFunction f1("f", {}), f2("f", {});
    // Each function has a mailbox of its own even with equal names and arguments, or one call's
    // answer would appear in the other.
    mailboxSet(*f1.mailbox, "result", 1.0);
    EXPECT_TRUE(f2.mailbox->empty());

    DataExtractor e1(std::string("AAPL"), std::nullopt, std::nullopt, std::string("bid"),
                     std::nullopt, Value());
    DataExtractor e2 = e1;
    // A copy is equal and has the same hash. The current value takes part in the comparison, so
    // resolving one of two equal lookups can make them differ; a lookup used as a hash key should
    // not be resolved meanwhile.
    EXPECT_TRUE(e1 == e2);
    EXPECT_EQ(std::hash<DataExtractor>()(e1), std::hash<DataExtractor>()(e2));
    e2.current = 1.0;
    EXPECT_FALSE(e1 == e2);
    // Readers and schedulers are left out of the text form, as the two searches check.
    e1.datafetcher = [](auto&&...) { return Value(); };
    EXPECT_EQ(e1.text().find("datafetcher"), std::string::npos);
    f1.scheduler = [](AsyncJob) -> std::any { return 1; };
    EXPECT_EQ(f1.text().find("scheduler"), std::string::npos);

    // a window that has not opened yet is false, but both sides were read
    IfThen ifthen;
    auto p = ifthen.parse("if AAPL bid > 1");
    Quotes q{{{"AAPL.bid", 5.0}}, {}};
    q.bind(*p);
    auto cond = std::dynamic_pointer_cast<DataCondition>(p->conditions);
    cond->condition.notbefore = localNow() + std::chrono::hours(1);
    EXPECT_FALSE(p->check().fired());
    EXPECT_EQ(q.reads.size(), 1u);

    ConditionExecution ce;
    // No condition was set, so the call raises an error, but both counters have already been
    // raised by then. The second call returns false instead of raising and leaves checked at 1.
    EXPECT_THROW(ce.execute(1.0), IfThenAssertion);
    EXPECT_EQ(ce.checked, 1);
    EXPECT_EQ(ce.executed, 1);
    EXPECT_FALSE(ce.execute(1.0));
    EXPECT_EQ(ce.checked, 1);
}

// The text forms of a predicate and of every kind of node, the fields in their
// order, shown as a fired predicate's line shows them.
TEST(IfThenRecords, TextForms) {
    // Builds a lookup with the fields these texts vary. The current value is set afterwards
    // because the constructor does not take it, and no reader is needed since nothing is resolved
    // here.
    auto lookup = [](std::optional<Symbol> symbol, std::optional<std::string> field, Value value,
                     Value current) {
        auto e = std::make_shared<DataExtractor>(std::move(symbol), std::nullopt, std::nullopt,
                                                 std::move(field), std::nullopt, std::move(value));
        e->current = std::move(current);
        return e;
    };
    // State is filled in by hand instead of by running checks, so the expected texts can be fixed
    // strings.
    Condition gt(Operator::GT);
    gt.checked = 2;
    // The start of a day plus 9 hours and 30 minutes; the text form shows it with six digits of
    // fractional seconds.
    gt.notbefore = LocalTime(date::sys_days(date::year(2025) / 3 / 4).time_since_epoch() +
                             std::chrono::hours(9) + std::chrono::minutes(30));
    auto last = lookup(Symbol("AAPL"), std::string("last"), Value(), 260.25);
    last->actual = Symbol("AAPL");
    last->timeframe = 60;
    // This node is used twice, as the root of the intent and inside the duration trigger, so its
    // text appears in two of the expected strings.
    auto compare =
        std::make_shared<DataCondition>(gt, last, lookup(std::nullopt, std::nullopt, 250.0, 250.0));
    compare->passing = true;

    IfThenIntent intent("if AAPL last > 250: buy AAPL 1 LMT @ 200");
    intent.symbols = {"AAPL", "MSFT"};
    intent.trigger = Trigger::IF;
    intent.conditions = compare;
    intent.cmd = "buy AAPL 1 LMT @ 200";
    // Times are set to fixed numbers with short fractions, since a time taken from the clock would
    // change the text on each run.
    intent.createdAt = 1700000000.25;
    intent.checked = 3;
    intent.lastCheckedAt = 1700000001.5;
    intent.complete = true;
    intent.completedAt = {1700000001.5, 1700000002.0};

    // The operands show a decimal, written as Decimal('1.50') with its digits kept, and a literal
    // string. The current value is set to an unrelated string, so the text must come from the
    // stored value and not from adding.
    auto sum = std::make_shared<OperationAdd>(
        lookup(Symbol("MSFT"), std::string("bid"), Value(), Value(Decimal("1.50"))),
        std::make_shared<DataString>("x"));
    sum->current = std::string("y");
    // The missing right side must print as None. The field continuing is left at its default and
    // appears as 0.0.
    auto held = std::make_shared<DurationTrigger>(compare, nullptr, 5.0);
    held->activated = 1.5;
    held->remaining = 0.25;
    // The percent argument prints as a small map, {'percent': 5.0}, so it cannot be mistaken for
    // the plain number 5.0.
    auto call = std::make_shared<DataFunction>(
        "verticalput",
        std::vector<ResolvableP>{lookup(std::nullopt, std::nullopt, PercentLiteral{5.0}, Value())},
        std::string("vp"));
    mailboxSet(*call->mailbox, "result", true);
    mailboxSet(*call->mailbox, "spread", std::string("AAPL spread"));
    // A null entry in the list prints as None and is not dropped.
    auto any = std::make_shared<LogicBindingOR>(std::vector<ResolvableP>{call, nullptr});
    auto all = std::make_shared<LogicBindingAND>(std::vector<ResolvableP>{sum, held, any});

    IfThenIntent empty("x");
    // Fixed for the same reason as above; the other fields keep their defaults, which this case is
    // there to show.
    empty.createdAt = 0.5;

    struct Case {
        const char* name;
        std::string text;
        const char* expected;
    } cases[] = {
        {"a predicate", intent.text(),
         "IfThenIntent(request='if AAPL last > 250: buy AAPL 1 LMT @ 200', "
         "symbols=frozenset({'AAPL', 'MSFT'}), trigger=<Trigger.IF>, "
         "conditions=DataCondition(condition=Condition(before=None, after=None, "
         "notbefore=2025-03-04 09:30:00.000000, notafter=None, op=<Operator.GT: 1>, "
         "checked=2), lval=DataExtractor(symbol='AAPL', actual='AAPL', alias=None, "
         "datafield='last', timeframe=60, value=None, current=260.25), "
         "rval=DataExtractor(symbol=None, actual=None, alias=None, datafield=None, "
         "timeframe=None, value=250.0, current=250.0), passing=True), "
         "cmd='buy AAPL 1 LMT @ 200', createdAt=1700000000.25, checked=3, "
         "lastCheckedAt=1700000001.5, complete=True, completedAt=[1700000001.5, "
         "1700000002.0])"},
        {"junctions, arithmetic, a duration and a function", all->text(),
         "LogicBindingAND(conds=[OperationAdd(lval=DataExtractor(symbol='MSFT', "
         "actual=None, alias=None, datafield='bid', timeframe=None, value=None, "
         "current=Decimal('1.50')), rval=DataString(content='x'), current='y'), "
         "DurationTrigger(lval=DataCondition(condition=Condition(before=None, "
         "after=None, notbefore=2025-03-04 09:30:00.000000, notafter=None, "
         "op=<Operator.GT: 1>, checked=2), lval=DataExtractor(symbol='AAPL', "
         "actual='AAPL', alias=None, datafield='last', timeframe=60, value=None, "
         "current=260.25), rval=DataExtractor(symbol=None, actual=None, alias=None, "
         "datafield=None, timeframe=None, value=250.0, current=250.0), passing=True), "
         "rval=None, duration=5.0, activated=1.5, continuing=0.0, remaining=0.25), "
         "LogicBindingOR(conds=[DataFunction(datafield='verticalput', "
         "args=[DataExtractor(symbol=None, actual=None, alias=None, datafield=None, "
         "timeframe=None, value={'percent': 5.0}, current=None)], alias='vp', "
         "mailbox={'result': True, 'spread': 'AAPL spread'}, scheduled=None, "
         "current=None), None])])"},
        {"an empty predicate", empty.text(),
         "IfThenIntent(request='x', symbols=frozenset({}), trigger=None, conditions=None, "
         "cmd='', createdAt=0.5, checked=0, lastCheckedAt=None, complete=False, "
         "completedAt=[])"},
    };
    // The name is added to the message because these strings are long and alike.
    for (const Case& c : cases) EXPECT_EQ(c.text, c.expected) << c.name;
}

}  // namespace
}  // namespace kx::trading
