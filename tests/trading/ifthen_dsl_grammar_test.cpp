// The flow language: statements, precedence and grouping, start lines,
// keywords as names, comments, string escapes and syntax errors.
#include <gtest/gtest.h>

#include "trading/ifthen_dsl_grammar.hpp"

namespace kx::trading {
namespace {

// Checks the flow language from source text to syntax tree. The parser reads the text and the
// transformer turns the result into a program: a list of statements, either named predicate
// strings or flow expressions, and the names on the start line. Most tests compare the printed
// form of a tree, which shows its nesting exactly. The rest cover the position carried by syntax
// errors, the limit on nesting and the decoding of string escapes.
FlowProgram parse(std::string_view text) {
    return IfThenDSLTransformer().transform(IfThenDSLParser().parse(text));
}

// The printed form of the one flow a text defines before "start: x".
std::string flowText(const std::string& expr) {
    // The start name `x` is defined nowhere, which is fine here because parsing does not check
    // that names exist.
    auto prog = parse("flow f: " + expr + "\nstart: x");
    EXPECT_EQ(prog.statements.size(), 1u);
    return std::get<FlowDefinition>(prog.statements.at(0)).expr->text();
}

// The printed form of a plain name, from which the expected trees are put together.
std::string id(const std::string& n) {
    return "IdentifierRef(name='" + n + "')";
}

TEST(FlowGrammar, WorkedExample) {
    auto prog = parse(R"(
bull_signal = "if SPY.rsi > 70: say OVERBOUGHT"    # high
bear_signal = "if SPY.rsi < 30: say OVERSOLD"      # low
confirm     = "if confirmed: say CONFIRMED"

flow signals:
    bull_signal | bear_signal

flow watch:
    signals -> confirm -> @

flow swing: confirm -> (bull_signal | bear_signal)

start: watch, swing
)");
    // Three predicates and three flows; the start line is kept apart in `startNames` and is not
    // counted.
    ASSERT_EQ(prog.statements.size(), 6u);
    EXPECT_EQ(std::get<PredicateAssignment>(prog.statements[0]),
              (PredicateAssignment{"bull_signal", "if SPY.rsi > 70: say OVERBOUGHT"}));
    EXPECT_EQ(std::get<PredicateAssignment>(prog.statements[2]).predicate,
              "if confirmed: say CONFIRMED");
    auto& watch = std::get<FlowDefinition>(prog.statements[4]);
    EXPECT_EQ(watch.name, "watch");
    // Arrows group to the right: `signals` is active, and everything after the first arrow waits
    // behind it.
    EXPECT_EQ(watch.expr->text(), "TreeExpr(active=" + id("signals") +
                                      ", waiting=TreeExpr(active=" + id("confirm") +
                                      ", waiting=SelfRef()))");
    auto& swing = std::get<FlowDefinition>(prog.statements[5]);
    EXPECT_EQ(*swing.expr,
              TreeExpr(std::make_unique<IdentifierRef>("confirm"), std::make_unique<PeerExpr>([] {
                           // The peers are pushed one at a time because an initializer list would
                           // copy its elements, which move-only pointers do not allow.
                           std::vector<FlowASTP> v;
                           v.push_back(std::make_unique<IdentifierRef>("bull_signal"));
                           v.push_back(std::make_unique<IdentifierRef>("bear_signal"));
                           return v;
                       }())));
    EXPECT_EQ(prog.startNames, (std::vector<std::string>{"watch", "swing"}));
}

// `|` binds tighter than `->`, so `a | b -> c` waits on the whole group `a | b`. Parentheses
// around a single item leave no trace, but a group inside a peer list stays nested: `(a | b) | c`
// has two peers, while `a | b | c` has three.
TEST(FlowGrammar, PrecedenceAndGrouping) {
    struct Case {
        const char* expr;
        std::string text;
    } cases[] = {
        {"a | b -> c", "TreeExpr(active=PeerExpr(peers=[" + id("a") + ", " + id("b") +
                           "]), waiting=" + id("c") + ")"},
        {"a -> b | c", "TreeExpr(active=" + id("a") + ", waiting=PeerExpr(peers=[" + id("b") +
                           ", " + id("c") + "]))"},
        {"a -> b -> c", "TreeExpr(active=" + id("a") + ", waiting=TreeExpr(active=" + id("b") +
                            ", waiting=" + id("c") + "))"},
        {"(a -> b) | c", "PeerExpr(peers=[TreeExpr(active=" + id("a") + ", waiting=" + id("b") +
                             "), " + id("c") + "])"},
        {"(a -> b) -> c", "TreeExpr(active=TreeExpr(active=" + id("a") + ", waiting=" + id("b") +
                              "), waiting=" + id("c") + ")"},
        {"(a | b) | c",
         "PeerExpr(peers=[PeerExpr(peers=[" + id("a") + ", " + id("b") + "]), " + id("c") + "])"},
        {"a | b | c", "PeerExpr(peers=[" + id("a") + ", " + id("b") + ", " + id("c") + "])"},
        {"(a)", id("a")},
        {"((@))", "SelfRef()"},
        {"@ | a", "PeerExpr(peers=[SelfRef(), " + id("a") + "])"},
        {"a\n  ->\n  b", "TreeExpr(active=" + id("a") + ", waiting=" + id("b") + ")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(flowText(c.expr), c.text);
    }
}

// On a start line, spaces, commas and `|` all separate names, and repeated names are kept. Line
// breaks do not end a statement, and `start` and `flow` are keywords only where the grammar
// expects them, so either can also be a name.
TEST(FlowGrammar, StartLinesKeywordsAndLayout) {
    struct Case {
        const char* text;
        std::vector<std::string> start;
        size_t statements;
    } cases[] = {
        {"start: a", {"a"}, 0},
        {"start: a b", {"a", "b"}, 0},
        {"start: a,b", {"a", "b"}, 0},
        {"start: a | b", {"a", "b"}, 0},
        {"start: a, b|c d", {"a", "b", "c", "d"}, 0},
        {"start: a a", {"a", "a"}, 0},
        {"start = \"if AAPL bid > 1: say s\" start: start", {"start"}, 1},
        {"flow flow: a start: flow", {"flow"}, 1},
        // names that begin with a keyword are names
        {"flowf = \"x\" flow startx: flowf start: startx", {"startx"}, 2},
        {"started = \"x\" flow flows: started start: flows", {"flows"}, 2},
        {"a = \"x\" flow f: a start: f", {"f"}, 2},
        {"flow f: a b = \"x\"\nstart: f", {"f"}, 2},  // b begins the next statement
        {"_x = \"1\"\nx_1 = \"2\"\nExit = \"3\"\nexit = \"4\"\nstart: Exit", {"Exit"}, 4},
        {"x = \"a # not a comment\" # a comment\nstart: x # here too", {"x"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto prog = parse(c.text);
        EXPECT_EQ(prog.startNames, c.start);
        EXPECT_EQ(prog.statements.size(), c.statements);
    }
    // A `#` inside quotes belongs to the string and does not begin a comment.
    EXPECT_EQ(
        std::get<PredicateAssignment>(parse("x = \"a # b\" start: x").statements[0]).predicate,
        "a # b");
    EXPECT_EQ(std::get<PredicateAssignment>(parse("x = \"\" start: x").statements[0]).predicate,
              "");
    // A string may run over a line break, which is kept in the value.
    EXPECT_EQ(std::get<PredicateAssignment>(parse("x = \"a\nb\" start: x").statements[0]).predicate,
              "a\nb");
}

// Lines and columns count from 1. After a start line, further words are read as more start names,
// so in `start: a` followed by `b = "x"` the error falls on the `=` and not on `b`. The last case
// shows that columns count characters: the two-byte `é` and the tab take one column each, which
// puts `?` at 11.
TEST(FlowGrammar, SyntaxErrorsCarryTheirPosition) {
    struct Case {
        const char* text;
        size_t line, column;  // 0: at the end of the text
        const char* shown;    // the character named
    } cases[] = {
        {"", 0, 0, ""},
        {"  # only a comment\n", 0, 0, ""},
        {"a = \"x\"", 0, 0, ""},
        {"start: a\nb = \"x\"", 2, 3, "="},
        {"start: a\nstart: b", 2, 6, ":"},
        {"start: a\nflow f: b", 2, 7, ":"},
        {"start: a,", 0, 0, ""},
        {"start: a,,b", 1, 10, ","},
        {"start:", 0, 0, ""},
        {"Flow f: a start: f", 1, 6, "f"},
        {"flowf: a start: f", 1, 6, ":"},  // "flowf" is a name, not "flow" and "f"
        {"1x = \"a\" start: 1x", 1, 1, "1"},
        {"x = 'if a' start: x", 1, 5, "'"},
        {"x = \"unterminated\nstart: x", 1, 5, "\""},
        {"flow f: a b start: f", 1, 13, "s"},
        {"flow f: (a | b start: f", 1, 16, "s"},
        {"flow f: a -> start: f", 1, 19, ":"},
        {"x = \"é\" \t ?", 1, 11, "?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            parse(c.text);
            // Without this, a text that is wrongly accepted would pass unnoticed.
            ADD_FAILURE() << "parsed";
        } catch (const FlowSyntaxError& e) {
            // An error at the end of the text carries no position, which is read here as 0.
            EXPECT_EQ(e.line.value_or(0), c.line);
            EXPECT_EQ(e.column.value_or(0), c.column);
            if (c.line) {
                EXPECT_NE(std::string(e.what()).find(std::string("'") + c.shown + "'"),
                          std::string::npos)
                    << e.what();
            }
            // Every syntax error must also say what could have stood at that point.
            EXPECT_FALSE(e.expected.empty());
        }
    }
}

// Parentheses and arrows each add a level to the tree, so very long runs of them are refused with
// an error of their own. Peers joined by `|` lie side by side on one level, and 100001 of them are
// accepted.
TEST(FlowGrammar, NestingIsBounded) {
    std::string deep = "flow f: " + std::string(100000, '(') + "a" + std::string(100000, ')');
    EXPECT_THROW(parse(deep + " start: f"), FlowTooComplex);
    std::string chain = "flow f: a";
    for (int i = 0; i < 100000; ++i) chain += " -> a";
    EXPECT_THROW(parse(chain + " start: f"), FlowTooComplex);
    std::string wide = "flow f: a";
    for (int i = 0; i < 100000; ++i) wide += " | a";
    // The size is the empty wrapper, plus 100001 names, plus 100000 separators of two characters
    // each.
    EXPECT_EQ(std::get<FlowDefinition>(parse(wide + " start: f").statements[0]).expr->text().size(),
              std::string("PeerExpr(peers=[])").size() + 100001 * id("a").size() + 100000 * 2);
}

TEST(FlowGrammar, StringEscapes) {
    struct Case {
        const char* token;
        std::string decoded;
    } cases[] = {
        {R"("a\tb")", "a\tb"},
        {R"("a\\b")", "a\\b"},
        {R"("say \"hi\"")", "say \"hi\""},
        {R"("\'")", "'"},
        {R"("\d")", "\\d"},
        {R"("\u00e9")", "\xc3\xa9"},
        {R"("\x41\101\0")", std::string("AA\0", 3)},
        {R"("\U0001F600")", "\xf0\x9f\x98\x80"},
        {R"("\N{LATIN SMALL LETTER E WITH ACUTE}")", "\xc3\xa9"},
        {"\"\xc3\xa9\"", "\xc3\x83\xc2\xa9"},  // bytes come through one character each
        {R"("\a\b\v\f\r\n")", "\a\b\v\f\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token);
        EXPECT_EQ(decodeFlowString(c.token), c.decoded);
    }
    for (const char* bad : {R"("\x4z")", R"("\u12")", R"("\U00110000")", R"("\N{NO SUCH NAME}")",
                            R"("\N")", R"("\N{}")"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(decodeFlowString(bad), FlowDecodeError);
    }
    // A bad escape in a program surfaces as the same decode error and not as a syntax error.
    EXPECT_THROW(parse(R"(x = "\x4z" start: x)"), FlowDecodeError);
}

}  // namespace
}  // namespace kx::trading
