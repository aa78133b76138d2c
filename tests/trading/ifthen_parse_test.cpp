// Predicate texts: the trees they parse into, the records they build, and
// the texts that are refused.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "trading/ifthen.hpp"
#include "trading/ifthen_errors.hpp"
#include "trading/orderlang_errors.hpp"

namespace kx::trading {
namespace {

// Shorthands for the expected trees.
std::string single(const std::string& sym, const std::string& field) {
    return "valspec(valspec_single(symbol(SYMBOL:'" + sym + "'), FIELD:'" + field + "'))";
}
std::string num(const std::string& n, const std::string& kind = "SIGNED_NUMBER") {
    return "valspec(valspec_direct(" + kind + ":'" + n + "'))";
}
std::string cmp(const std::string& l, const std::string& op, const std::string& r) {
    return "opspec_lvalrval(" + l + ", OP:'" + op + "', " + r + ")";
}
std::string iif(const std::string& cond, const std::string& cmd = "") {
    return "cmd(iif(overspec(" + cond + "), runcmd(" +
           (cmd.empty() ? "" : "COMMAND:'" + cmd + "'") + ")))";
}

TEST(IfThenGrammar, TextsParseIntoTheirTrees) {
    const std::string aaplBid = single("AAPL", "bid"), aaplLow = single("AAPL", "low");
    struct Case {
        const char* text;
        std::string tree;
    } cases[] = {
        {"if AAPL { mid > ema 20 }: say GOING UP",
         "cmd(iif(overspec(resolvable_distribute_symbol(symbol(SYMBOL:'AAPL'), "
         "opspec_lvalrval(valspec_nosymbol(valspec_single_nosymbol(FIELD:'mid')), OP:'>', "
         "valspec_nosymbol(valspec_full_nosymbol(FIELD:'ema', INT:'20'))))), runcmd(COMMAND:'say "
         "GOING UP')))"},
        {"if AAPL mid > AAPL ema 20: say GOING UP",
         iif(cmp(single("AAPL", "mid"), ">",
                 "valspec(valspec_full(symbol(SYMBOL:'AAPL'), FIELD:'ema', INT:'20'))"),
             "say GOING UP")},
        {"if AAPL bid > 3: say hi", iif(cmp(aaplBid, ">", num("3")), "say hi")},
        // tabs and line feeds separate tokens as blanks do: a predicate may be
        // laid out over several lines
        {"if AAPL\tbid > 3", iif(cmp(aaplBid, ">", num("3")))},
        {"if AAPL\nbid > 3", iif(cmp(aaplBid, ">", num("3")))},
        {"if AAPL\n  bid\n  > 3: say hi\n", iif(cmp(aaplBid, ">", num("3")), "say hi")},
        // a symbol ends on a whole character, not inside its UTF-8 bytes
        {"if AAP\xC3\xA9 bid > 3", iif(cmp(single("AAP\xC3\xA9", "bid"), ">", num("3")))},
        {"while aapl bid > 3",
         "cmd(wwhile(overspec(" + cmp(single("aapl", "bid"), ">", num("3")) + "), runcmd()))"},
        // comparison binds loosest, * before +, - groups from the left
        {"if AAPL bid > AAPL low + 3",
         iif(cmp(aaplBid, ">", "add(" + aaplLow + ", " + num("3") + ")"))},
        {"if AAPL low + 3 < AAPL bid",
         iif(cmp("add(" + aaplLow + ", " + num("3") + ")", "<", aaplBid))},
        {"if AAPL bid > AAPL low - AAPL x - 3",
         iif(cmp(aaplBid, ">",
                 "sub(sub(" + aaplLow + ", " + single("AAPL", "x") + "), " + num("3") + ")"))},
        {"if AAPL bid + AAPL low * 2 > 3",
         iif(cmp("add(" + aaplBid + ", mul(" + aaplLow + ", " + num("2") + "))", ">", num("3")))},
        {"if (AAPL bid > 1) * AAPL ask > 3",
         iif(cmp("mul(" + cmp(aaplBid, ">", num("1")) + ", " + single("AAPL", "ask") + ")", ">",
                 num("3")))},
        // a chain of comparisons groups from the left
        {"if AA x > BB y > CC z",
         iif(cmp(cmp(single("AA", "x"), ">", single("BB", "y")), ">", single("CC", "z")))},
        // or/and: equal precedence, from the left
        {"if AA x or BB y and CC z", iif("junction_and(junction_or(" + single("AA", "x") + ", " +
                                         single("BB", "y") + "), " + single("CC", "z") + ")")},
        {"if AAPL bid > 1 or (AAPL ask > 2 and AAPL low > 3)",
         iif("junction_or(" + cmp(aaplBid, ">", num("1")) + ", junction_and(" +
             cmp(single("AAPL", "ask"), ">", num("2")) + ", " + cmp(aaplLow, ">", num("3")) +
             "))")},
        // keywords glued to a word: "orcl" is "or" and the symbol CL
        {"if AAPL bid > 3 orcl bid < 2", iif("junction_or(" + cmp(aaplBid, ">", num("3")) + ", " +
                                             cmp(single("cl", "bid"), "<", num("2")) + ")")},
        {"if AAPL bid over 3", iif(cmp(aaplBid, "over", num("3")))},
        {"if AAPL BID Is Not 3", iif(cmp(single("AAPL", "BID"), "Is Not", num("3")))},
        {"if (AAPL bid > 20) exists", iif("opspec_exists(" + cmp(aaplBid, ">", num("20")) + ")")},
        {"if (AAPL bid) exists", iif("opspec_exists(" + aaplBid + ")")},
        {"if (AAPL bid >= 200) for 1.5 hours",
         iif("opspec_duration(" + cmp(aaplBid, ">=", num("200")) +
             ", time_duration(FLOAT:'1.5', CNAME:'hours'))")},
        {"if (AAPL bid >= 200) for 5m", iif("opspec_duration(" + cmp(aaplBid, ">=", num("200")) +
                                            ", time_duration(INT:'5', CNAME:'m'))")},
        {"if AAPL bid as b > 3",
         iif(cmp("resolvable_alias(" + aaplBid + ", CNAME:'b')", ">", num("3")))},
        {"if (AAPL low + 3) as target > AAPL bid",
         iif(cmp("resolvable_alias(add(" + aaplLow + ", " + num("3") + "), CNAME:'target')", ">",
                 aaplBid))},
        // fields: low-3 is one field; low - 3 and low -3 subtract
        {"if AAPL low-3 > 2", iif(cmp(single("AAPL", "low-3"), ">", num("2")))},
        {"if AAPL low -3 > 2", iif(cmp("sub(" + aaplLow + ", " + num("3") + ")", ">", num("2")))},
        {"if AAPL AAPL.30.bar.vwap > 1",
         iif(cmp(single("AAPL", "AAPL.30.bar.vwap"), ">", num("1")))},
        // symbols: quoted, row reference, futures, contract id
        {"if 'X' bid > 1",
         iif(cmp(
             "valspec(valspec_single(symbol(string(ESCAPED_STRING_SINGLE:''X'')), FIELD:'bid'))",
             ">", num("1")))},
        {"if :1 bid > /ES bid", iif(cmp(single(":1", "bid"), ">", single("/ES", "bid")))},
        {"if 12345 bid", iif(single("12345", "bid"))},
        {"if 12345 over > 3", iif(cmp(single("12345", "over"), ">", num("3")))},
        // constants
        {"if 0.33", iif(num("0.33", "SIGNED_FLOAT"))},
        {"if AAPL x = -2 or AAPL y = +1.5e3",
         iif("junction_or(" + cmp(single("AAPL", "x"), "=", num("-2")) + ", " +
             cmp(single("AAPL", "y"), "=", num("+1.5e3", "SIGNED_FLOAT")) + ")")},
        {"if AAPL z = -0.5%",
         iif(cmp(single("AAPL", "z"), "=",
                 "valspec(valspec_direct(valspec_direct_percent(SIGNED_FLOAT:'-0.5')))"))},
        {"if AAPL y is FALSE",
         iif(cmp(single("AAPL", "y"), "is", "valspec(valspec_direct(BOOLS:'FALSE'))"))},
        {"if \"a \\\" b\" is AAPL name",
         iif(cmp("resolvable_string(string(ESCAPED_STRING_DOUBLE:'\"a \\\" b\"'))", "is",
                 single("AAPL", "name")))},
        {"if f(AAPL bid, g(AAPL ask), 3) > 2",
         iif(cmp("function(CNAME:'f', " + aaplBid + ", function(CNAME:'g', " +
                     single("AAPL", "ask") + "), " + num("3") + ")",
                 ">", num("2")))},
        {"if name()", iif("function(CNAME:'name')")},
        // any letter case for as, none; a bare symbol is at most 33 long
        {"if AAPL bid As b > None", iif(cmp("resolvable_alias(" + aaplBid + ", CNAME:'b')", ">",
                                            "valspec(valspec_direct(BOOLS:'None'))"))},
        {"if ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 > 1",
         iif(cmp(single("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456", "789"), ">", num("1")))},
        // command: to the end of its line; "#" inside it is its own; a
        // comment may stand before the colon; a number may touch the colon
        {"if AAPL mid > 0: say hi # hey",
         iif(cmp(single("AAPL", "mid"), ">", num("0")), "say hi # hey")},
        {"if AAPL mid > 0:say hi", iif(cmp(single("AAPL", "mid"), ">", num("0")), "say hi")},
        {"if AAPL bid > 3 # note\n  : say hi\n# trailing",
         iif(cmp(aaplBid, ">", num("3")), "say hi")},
        // after the colon a "#" begins the command
        {"if AAPL bid > 3: # say hi", iif(cmp(aaplBid, ">", num("3")), "# say hi")},
        {"if AAPL bid > 3:#x", iif(cmp(aaplBid, ">", num("3")), "#x")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(treeText(*parseIfThenTree(c.text)), c.tree);
    }
}

// Texts whose first alternative that can go on from the next token is not
// the reading kept: the parse must still keep the first reading of the
// whole text.
TEST(IfThenGrammar, ReadingsSettledFurtherOn) {
    const std::string aaplBid = single("AAPL", "bid"), aaplAsk = single("AAPL", "ask");
    struct Case {
        const char* text;
        std::string tree;
    } cases[] = {
        // "12345" could end a sum before "or", but the parenthesised sum,
        // tried before the chain, reads 12345 as a symbol with field and timeframe
        {"if (12345 or 3) > 1",
         iif(cmp("valspec(valspec_full(symbol(SYMBOL:'12345'), FIELD:'or', INT:'3'))", ">",
                 num("1")))},
        // a chain in parentheses, first of a junction, and twice wrapped
        {"if (AAPL bid > 1 or AAPL ask < 2) and SPY x > 3",
         iif("junction_and(junction_or(" + cmp(aaplBid, ">", num("1")) + ", " +
             cmp(aaplAsk, "<", num("2")) + "), " + cmp(single("SPY", "x"), ">", num("3")) + ")")},
        {"if ((AAPL bid > 1 or AAPL ask < 2))", iif("junction_or(" + cmp(aaplBid, ">", num("1")) +
                                                    ", " + cmp(aaplAsk, "<", num("2")) + ")")},
        // a sum in two pairs of parentheses is an operand
        {"if ((AAPL bid > 1)) * 2 > 1",
         iif(cmp("mul(" + cmp(aaplBid, ">", num("1")) + ", " + num("2") + ")", ">", num("1")))},
        // the constant "none" fails on "x", the symbol "none," reads on
        {"if f(none,x)",
         iif("function(CNAME:'f', valspec(valspec_single(symbol(SYMBOL:'none,'), FIELD:'x')))")},
        {"if f(none, AAPL x)", iif("function(CNAME:'f', valspec(valspec_direct(BOOLS:'none')), " +
                                   single("AAPL", "x") + ")")},
        // "f(" is a symbol too, before the call is tried; a call may take a name
        {"if f(AAPL ask) as g > 1",
         iif(cmp("resolvable_alias(function(CNAME:'f', " + aaplAsk + "), CNAME:'g')", ">",
                 num("1")))},
        {"if AAPL bid asx > 1",
         iif(cmp("resolvable_alias(" + aaplBid + ", CNAME:'x')", ">", num("1")))},
        {"if nonesuch bid > 1", iif(cmp(single("nonesuch", "bid"), ">", num("1")))},
        {"if (AAPL bid > 1) for 5e3s", iif("opspec_duration(" + cmp(aaplBid, ">", num("1")) +
                                           ", time_duration(FLOAT:'5e3', CNAME:'s'))")},
        {"if \"a b\" bid is \"c\"",
         iif(cmp("valspec(valspec_single(symbol(string(ESCAPED_STRING_DOUBLE:'\"a b\"')), "
                 "FIELD:'bid'))",
                 "is", "resolvable_string(string(ESCAPED_STRING_DOUBLE:'\"c\"'))"))},
        {"if AAPL bid - -3 > 1",
         iif(cmp("sub(" + aaplBid + ", " + num("-3") + ")", ">", num("1")))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(treeText(*parseIfThenTree(c.text)), c.tree);
    }
}

TEST(IfThenGrammar, RefusedTexts) {
    enum Kind { Chars, End, Complex };
    struct Case {
        std::string text;
        Kind kind;
    } cases[] = {
        {"", End},
        {"IF AAPL bid > 3: say hi", Chars},  // keywords are lower case only
        {"If AAPL bid > 3: say hi", Chars},
        {"if AAPL bid > 3: x", Chars},     // a one-character command
        {"if AAPL bid > 3: +say", Chars},  // a command may not begin with +
        {"if AAPL bid > 3: say hi\nmore", Chars},
        {"if AAPL{ mid > ema 20 }", Chars},  // the symbol takes the brace
        {"if X bid > 3", Chars},             // a bare symbol is two or more long
        {"if AAPL bid > 20 exists", Chars},
        {"if (AAPL bid >= 200) for 5", End},
        {"if (AAPL bid) EXISTS", Chars},
        {"if AAPL bid >\r 3", Chars},  // a carriage return is not white space
        // a symbol followed by a carriage return
        {"if AAPL\rbid > 3", Chars},
        {"if AAPL bid >", End},
        {"if AAPL bid > 3 and", End},
        {"if A { B { c > 1 } }", Chars},  // blocks do not nest
        {std::string(3000, '(') + "AAPL bid > 1" + std::string(3000, ')'), Complex},
        {"if " + std::string(200, '(') + "AAPL bid > 1" + std::string(200, ')') + " junk", Chars},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        std::string t = c.kind == Complex && c.text[0] == '(' ? "if " + c.text : c.text;
        switch (c.kind) {
            case Chars:
                EXPECT_THROW(parseIfThenTree(t), UnexpectedCharacters);
                break;
            case End:
                EXPECT_THROW(parseIfThenTree(t), UnexpectedEndOfInput);
                break;
            case Complex:
                EXPECT_THROW(parseIfThenTree(t), PredicateTooComplex);
                break;
        }
    }
}

TEST(IfThenGrammar, SyntaxErrorNamesThePosition) {
    try {
        parseIfThenTree("if AAPL bid > 3: x");
        FAIL();
    } catch (const UnexpectedCharacters& e) {
        EXPECT_EQ(e.line, 1u);
        EXPECT_EQ(e.column, 18u);
        EXPECT_TRUE(e.allowed.count("COMMAND"));
    }
}

TEST(IfThenGrammar, LongPredicatesParse) {
    std::string text = "if (AAPL bid > 1)";
    for (int i = 0; i < 60; ++i)
        text += " and (AAPL x >= AAPL low + 5% * 2 or f(AAPL a, 3) As q < 2)";
    auto tree = parseIfThenTree(text + ": say hi");
    EXPECT_EQ(tree->children.at(0)->children.at(1)->children.at(0)->text, "say hi");
}

// Trees are built in reused memory once nothing holds the last one: a tree
// still held, here or on another thread, must never be written over.
TEST(IfThenGrammar, HeldTreesStayIntactWhileOthersAreParsed) {
    const std::string texts[] = {"if AAPL bid > 3: say hi", "if SPY { ask < bid * 2 }: say lo",
                                 "while (f(AAPL ask, 2) > 1) for 5 minutes: buy AAPL 100 LMT"};
    std::string expected[3];
    for (int i = 0; i < 3; ++i) expected[i] = treeText(*parseIfThenTree(texts[i]));

    IfThenNodeP held = parseIfThenTree(texts[0]);
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < 3; ++i) EXPECT_EQ(treeText(*parseIfThenTree(texts[i])), expected[i]);
    EXPECT_EQ(treeText(*held), expected[0]);

    // A tree let go on another thread while this one goes on parsing.
    std::thread other([tree = std::move(held), &expected] {
        EXPECT_EQ(treeText(*tree), expected[0]);
    });
    for (int i = 0; i < 3; ++i) EXPECT_EQ(treeText(*parseIfThenTree(texts[i])), expected[i]);
    other.join();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(treeText(*parseIfThenTree(texts[i])), expected[i]);
}

TEST(IfThenGrammar, LongFlatChainsAreRefusedNotCrashing) {
    std::string text = "if AAPL bid > 1";
    for (int i = 0; i < 20000; ++i) text += " and AAPL bid > 1";
    EXPECT_THROW(parseIfThenTree(text), PredicateTooComplex);
}

// ---- records built from the trees ------------------------------------------------

DataExtractor& ext(const ResolvableP& r) {
    auto e = std::dynamic_pointer_cast<DataExtractor>(r);
    if (!e) throw std::runtime_error("not a lookup: " + (r ? r->text() : "none"));
    return *e;
}
DataCondition& dc(const ResolvableP& r) {
    auto c = std::dynamic_pointer_cast<DataCondition>(r);
    if (!c) throw std::runtime_error("not a comparison: " + (r ? r->text() : "none"));
    return *c;
}

TEST(IfThenTransformer, BuildsThePredicate) {
    IfThen ifthen;
    auto p = ifthen.parse("if AAPL { mid > ema 20 }: say GOING UP");
    EXPECT_EQ(p->trigger, Trigger::IF);
    EXPECT_EQ(p->cmd, "say GOING UP");
    EXPECT_EQ(p->symbols, (std::set<Symbol>{"AAPL"}));
    auto& c = dc(p->conditions);
    EXPECT_EQ(c.condition.op, Operator::GT);
    EXPECT_EQ(ext(c.lval).symbol, "AAPL");
    EXPECT_EQ(ext(c.lval).datafield, "mid");
    EXPECT_EQ(ext(c.rval).symbol, "AAPL");
    EXPECT_EQ(ext(c.rval).timeframe, 20);
    // the block builds what the long form builds
    EXPECT_EQ(ifthen.parse("if AAPL mid > AAPL ema 20: say GOING UP")->conditions->text(),
              p->conditions->text());

    auto w = ifthen.parse("while aapl bid > 3");
    EXPECT_EQ(w->trigger, Trigger::WHILE);
    EXPECT_EQ(w->cmd, "");
    EXPECT_EQ(w->symbols, (std::set<Symbol>{"AAPL"}));
    auto& r = ext(dc(w->conditions).rval);
    EXPECT_EQ(std::get<double>(r.value), 3.0);
    EXPECT_FALSE(r.symbol);
}

TEST(IfThenTransformer, OperatorsPercentsDurationsAndNames) {
    IfThen ifthen;
    auto rvalOf = [&](const std::string& t) { return dc(ifthen.parse(t)->conditions).rval; };

    auto plus =
        std::dynamic_pointer_cast<OperationAddPercent>(rvalOf("if AAPL bid > AAPL low + 5%: x y"));
    ASSERT_TRUE(plus);
    EXPECT_EQ(std::get<double>(ext(plus->rval).value), 0.05);
    EXPECT_TRUE(
        std::dynamic_pointer_cast<OperationSubtractPercent>(rvalOf("if AAPL bid > AAPL low - 5%")));
    auto sum =
        std::dynamic_pointer_cast<OperationAdd>(rvalOf("if AAPL ask > AAPL bid + AAPL low * 2"));
    ASSERT_TRUE(sum);
    EXPECT_TRUE(std::dynamic_pointer_cast<OperationMul>(sum->rval));
    // a percent that is no right operand of + or - stays a percent
    EXPECT_EQ(std::get<PercentLiteral>(ext(rvalOf("if AAPL bid > 5%")).value).percent, 5.0);

    struct Op {
        const char* text;
        Operator op;
    } ops[] = {{">", Operator::GT},     {"over", Operator::GT},      {"OVER", Operator::GT},
               {">=", Operator::GTE},   {"<=", Operator::LTE},       {"<", Operator::LT},
               {"under", Operator::LT}, {"is", Operator::EQ},        {"==", Operator::EQ},
               {"=", Operator::EQ},     {"not", Operator::NE},       {"IS NOT", Operator::NE},
               {"!=", Operator::NE},    {"exists", Operator::EXISTS}};
    for (auto o : ops) EXPECT_EQ(opToOp(o.text).op, o.op) << o.text;
    try {
        opToOp("~");
        FAIL();
    } catch (const IfThenAssertion& e) {
        EXPECT_STREQ(e.what(), "Unexpected operation? Got: op='~'");
    }

    struct Dur {
        const char* text;
        double seconds;
    } durs[] = {{"3s", 3},         {"3 seconds", 3},    {"5 sec", 5},
                {"5m", 300},       {"5 ms", 300},       {"5 mins", 300},
                {"2 hours", 7200}, {"1.5 hours", 5400}, {"2 Minutes", 120}};
    for (auto d : durs) {
        auto t = std::dynamic_pointer_cast<DurationTrigger>(
            ifthen.parse(std::string("if (AAPL bid > 200) for ") + d.text)->conditions);
        ASSERT_TRUE(t) << d.text;
        EXPECT_EQ(t->duration, d.seconds) << d.text;
    }

    auto named = ext(dc(ifthen.parse("if AAPL bid as b > 3")->conditions).lval);
    EXPECT_EQ(named.alias, "b");
    auto target = dc(ifthen.parse("if (AAPL low + 3) as target < AAPL bid")->conditions).lval;
    EXPECT_TRUE(std::dynamic_pointer_cast<OperationAdd>(target));
    EXPECT_EQ(target->alias, "target");

    auto exists = dc(ifthen.parse("if (AAPL bid) exists")->conditions);
    EXPECT_EQ(exists.condition.op, Operator::EXISTS);
    EXPECT_FALSE(exists.rval);
}

TEST(IfThenTransformer, TransformFailuresCarryTheirMessages) {
    IfThen ifthen;
    struct Case {
        const char* text;
        const char* rule;
        const char* cause;
    } cases[] = {
        {"if AAPL bid * 5%", "mul", "We can't multiply percents, only add and subtract"},
        {"if AAPL bid / 5%", "div", "We can't divide percents, only add and subtract"},
        {"if (AAPL bid > 3) for 3 Days: say hi", "time_duration",
         "Unsupported duration requested? Got: days"},
        {"if AAPL ema 99999999999999999999 > 1", "valspec_full",
         "Timeframe out of range: 99999999999999999999"},
        {"if AAPL { ema 99999999999999999999 > 1 }", "valspec_full_nosymbol",
         "Timeframe out of range: 99999999999999999999"},
        // the node that failed is named, however deep; the first in the text wins
        {"if AAPL x > 1 or f(AAPL bid) * 5% > 2: say hi", "mul",
         "We can't multiply percents, only add and subtract"},
        {"if (AAPL bid > 1) for 2 Days and AAPL ema 99999999999999999999 > 1", "time_duration",
         "Unsupported duration requested? Got: days"},
    };
    for (const auto& c : cases) {
        try {
            ifthen.parse(c.text);
            ADD_FAILURE() << c.text;
        } catch (const RuleError& e) {
            EXPECT_EQ(e.rule, c.rule);
            EXPECT_EQ(e.cause, c.cause);
        }
    }
    // the same IfThen goes on normally
    EXPECT_EQ(ifthen.parse("if AAPL bid > 3: say hi")->cmd, "say hi");
}

TEST(IfThenTransformer, SymbolsStringsAndConstants) {
    IfThen ifthen;
    EXPECT_EQ(ext(dc(ifthen.parse("if 'brk b' bid > 1")->conditions).lval).symbol, "BRK B");
    EXPECT_EQ(ifthen.parse("if :2 bid > 1")->symbols, (std::set<Symbol>{":2"}));
    EXPECT_EQ(ifthen.parse("if /es bid > 1")->symbols, (std::set<Symbol>{"/ES"}));

    auto s = std::dynamic_pointer_cast<DataString>(
        dc(ifthen.parse(R"(if "a \" b" is AAPL name)")->conditions).lval);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->content, R"(a \" b)");
    EXPECT_EQ(ifthen.parse(R"(if "a b" is AAPL name)")->symbols, (std::set<Symbol>{"AAPL"}));

    auto spy = ifthen.parse("if SPY { mid > abs(QQQ mid) }");
    EXPECT_EQ(spy->symbols, (std::set<Symbol>{"SPY", "QQQ"}));
    auto& c = dc(spy->conditions);
    EXPECT_EQ(ext(c.lval).symbol, "SPY");
    auto f = std::dynamic_pointer_cast<DataFunction>(c.rval);
    ASSERT_TRUE(f);
    EXPECT_EQ(ext(f->args.at(0)).symbol, "QQQ");

    // none is a lookup with nothing set; in a block it takes the symbol
    auto none = ext(dc(ifthen.parse("if AAPL bid is none")->conditions).rval);
    EXPECT_TRUE(isNone(none.value));
    EXPECT_FALSE(none.symbol);
    EXPECT_EQ(ext(dc(ifthen.parse("if AAPL { bid is none }")->conditions).rval).symbol, "AAPL");
    auto t = ext(dc(ifthen.parse("if AAPL bid is TRUE")->conditions).rval);
    EXPECT_EQ(std::get<bool>(t.value), true);

    auto call = std::dynamic_pointer_cast<DataFunction>(ifthen.parse("if name()")->conditions);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->datafield, "name");
    EXPECT_TRUE(call->args.empty());

    auto chain = std::dynamic_pointer_cast<LogicBindingAND>(
        ifthen.parse("if AA x > 1 and BB y > 1 and CC z > 1")->conditions);
    ASSERT_TRUE(chain);
    ASSERT_EQ(chain->conds.size(), 2u);
    auto inner = std::dynamic_pointer_cast<LogicBindingAND>(chain->conds[0]);
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->conds.size(), 2u);
}

// A symbol block gives its symbol to each lookup inside it that has neither
// symbol nor value, however deep (function arguments, durations); nothing
// outside the block is touched.
TEST(IfThenTransformer, SymbolBlocksReachEveryLookupInsideThem) {
    IfThen ifthen;
    const std::optional<Symbol> none;
    struct Case {
        const char* text;
        std::vector<std::optional<Symbol>> symbols;  // of the lookups, in walk order
    } cases[] = {
        {"if AAPL { bid > 1 and ask < none or f(QQQ low, none) > 2 } and SPY mid is none",
         {"AAPL", none, "AAPL", "AAPL", "QQQ", "AAPL", none, "SPY", none}},
        {"if none is none or AAPL { (bid > ema 20 + 5%) for 5 s }",
         {none, none, "AAPL", "AAPL", none}},
        {"if AAPL { bid > 1 } and SPY { ask < none } or MSFT { f(none) }",
         {"AAPL", none, "SPY", "SPY", "MSFT"}},
    };
    for (const auto& c : cases) {
        std::vector<std::optional<Symbol>> got;
        for (const auto& e : ifthen.parse(c.text)->extractors()) got.push_back(e->symbol);
        EXPECT_EQ(got, c.symbols) << c.text;
    }
}

// The number a constant on the right of a comparison reads as.
double constantOf(IfThen& ifthen, const char* constant) {
    auto r = ext(dc(ifthen.parse(std::string("if AAPL bid > ") + constant)->conditions).rval);
    return std::get<double>(r.value);
}

TEST(IfThenTransformer, ConstantsReadAsTheirNumbers) {
    IfThen ifthen;
    struct Case {
        const char* constant;
        double value;
    } cases[] = {
        {"3", 3.0},
        {"+1.5e3", 1500.0},
        {"-0.5", -0.5},
        {".5", 0.5},
        {"5.", 5.0},
        {"1E-2", 0.01},
        {"+7", 7.0},
        {"0.1", 0.1},
        {"123456789012345678901234567890", 1.2345678901234568e29},
        {"1e-999", 0.0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(constantOf(ifthen, c.constant), c.value) << c.constant;
    }
    // No live value compares with an infinity: the text is refused, naming it.
    for (const char* constant : {"1e999", "-1e999", "1e400"}) {
        try {
            constantOf(ifthen, constant);
            ADD_FAILURE() << constant << " read as a number";
        } catch (const ParseError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Not a finite number: ") + constant);
        }
    }
    auto pct = ext(dc(ifthen.parse("if AAPL bid > +2.5%")->conditions).rval);
    EXPECT_EQ(std::get<PercentLiteral>(pct.value).percent, 2.5);
}

// Whole numbers short enough to be exact as doubles, and the longer ones
// that round.
TEST(IfThenTransformer, WholeNumbersReadExactlyOrRounded) {
    IfThen ifthen;
    struct Case {
        const char* constant;
        double value;
    } cases[] = {
        {"0", 0.0},
        {"007", 7.0},
        {"+0", 0.0},
        {"999999999999999", 999999999999999.0},
        {"9007199254740993", 9007199254740992.0},
        {"99999999999999999999", 1e20},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(constantOf(ifthen, c.constant), c.value) << c.constant;
    }
    auto d = std::dynamic_pointer_cast<DurationTrigger>(
        ifthen.parse("if (AAPL bid > 200) for 123456789012345 s")->conditions);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->duration, 123456789012345.0);
}

TEST(IfThenParser, StripsAndMakesIndependentPredicates) {
    IfThen ifthen;
    auto a = ifthen.parse("  \n if AAPL bid > 3: say hi  \n");
    EXPECT_EQ(a->request, "if AAPL bid > 3: say hi");
    EXPECT_EQ(a->checked, 0);
    EXPECT_FALSE(a->complete);
    auto b = ifthen.parse("  \n if AAPL bid > 3: say hi  \n");
    EXPECT_NE(a->conditions, b->conditions);
    EXPECT_NE(dc(a->conditions).lval, dc(b->conditions).lval);
    EXPECT_THROW(ifthen.parse("   "), UnexpectedEndOfInput);
}

}  // namespace
}  // namespace kx::trading
