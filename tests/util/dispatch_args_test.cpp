/*
 * Pins down how command text is split into shell words and how those words are bound to the
 * arguments an operation declares. Most rows feed a declaration list and a text through a small Op
 * subclass, call setup(), and compare its return value, the bound values and the exact log lines.
 * The later tests call validate() on single declarations to show what stays in val after a failure
 * and which exceptions get out. Words reach converters and verifiers as JSON strings, so a number
 * exists only after a converter has made one.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/util/log_capture.hpp"
#include "tests/util/run_sync.hpp"
#include "util/dispatch.hpp"
#include "util/shlex.hpp"

namespace kx::util {
namespace {

using testing::LogCapture;
using testing::runSync;

TEST(ShlexSplit, FollowsPosixShellQuoting) {
    struct Case {
        std::string text;
        std::vector<std::string> words;
    };
    // An empty quote adds nothing to a word already begun, so x'' is x, but standing alone it
    // makes an empty word. Inside double quotes a backslash goes away before a quote or another
    // backslash and stays before f; inside single quotes it stays.
    const std::vector<Case> cases = {
        {"", {}},
        {"  \t ", {}},
        {"a 'b c' \"d e\"", {"a", "b c", "d e"}},
        {"a\\ b", {"a b"}},
        {"x''", {"x"}},
        {"'' \"\"", {"", ""}},
        {"pre'mid'\"post\"", {"premidpost"}},
        {"\"a\\\"b\" \"c\\\\d\" \"e\\f\"", {"a\"b", "c\\d", "e\\f"}},
        {"'a\\b'", {"a\\b"}},
        {"#not a comment", {"#not", "a", "comment"}},
        {"\\'x", {"'x"}},
        {"AAPL\t\nMSFT  x\\\"y", {"AAPL", "MSFT", "x\"y"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shlexSplit(c.text), c.words) << c.text;
        EXPECT_EQ(shlexWordCount(c.text), c.words.size()) << c.text;
    }
}

TEST(ShlexSplit, RefusesUnclosedQuotesAndTrailingBackslash) {
    for (const char* text : {"'abc", "a \"b", "abc\\", "\"x\\"}) {
        EXPECT_THROW(shlexSplit(text), ShlexError) << text;
        EXPECT_THROW(shlexWordCount(text), ShlexError) << text;
    }
}

// An operation whose declarations the test gives.
class DeclaredOp : public Op {
  public:
    DeclaredOp(std::function<std::vector<DArg>()> decls, std::optional<std::string> oargs)
        : Op(nullptr, std::move(oargs)), decls_(std::move(decls)) {}
    std::vector<DArg> argmap() override { return decls_(); }

  private:
    // A function, not a stored vector, so each argmap() call builds fresh declarations and no
    // bound val carries over from an earlier operation.
    std::function<std::vector<DArg>()> decls_;
};

// std::stoi throws on text such as abc, which the binding rows use as a failed conversion. A JSON
// number throws here too, since only a JSON string can be read as text.
json toInt(const json& x) {
    return std::stoi(x.get<std::string>());
}
bool positive(const json& x) {
    return x.get<int>() > 0;
}
bool throws(const json&) {
    throw std::runtime_error("boom");
}

TEST(OpSetup, BindsDeclaredArgumentsOrLogsWhyNot) {
    struct Case {
        const char* what;
        std::function<std::vector<DArg>()> decls;
        std::optional<std::string> oargs;
        bool ok;
        json bound;  // usable name -> value, for the names that must be bound
        std::vector<std::string> log;
    };
    const std::vector<Case> cases = {
        {"no text binds an empty margs",
         [] { return std::vector<DArg>{DArg{.name = "*margs"}}; },
         std::nullopt,
         true,
         {{"margs", json::array()}},
         {}},
        {"blank text binds an empty margs",
         [] { return std::vector<DArg>{DArg{.name = "*margs"}}; },
         "   ",
         true,
         {{"margs", json::array()}},
         {}},
        {"margs gets every word",
         [] { return std::vector<DArg>{DArg{.name = "*margs"}}; },
         "a 'b c' \"d e\"",
         true,
         {{"margs", {"a", "b c", "d e"}}},
         {}},
        {"optional y keeps its default unconverted",
         [] {
             // The default 5 is a number, which toInt cannot read as text, so y = 5 shows that
             // defaults skip the converter.
             return std::vector<DArg>{DArg{.name = "x", .convert = toInt},
                                      DArg{.name = "y", .convert = toInt, .default_ = 5}};
         },
         "7",
         true,
         {{"x", 7}, {"y", 5}},
         {}},
        {"a missing required argument names all declarations",
         [] {
             return std::vector<DArg>{DArg{.name = "x"}, DArg{.name = "y", .default_ = 5}};
         },
         "",
         false,
         json::object(),
         {"ERROR|Not enough arguments provided! Expected: x y"}},
        {"a required argument after a default is an ordering fault",
         [] {
             // Two words are there for two arguments, so the refusal comes from the order of the
             // declarations and not from a shortage.
             return std::vector<DArg>{DArg{.name = "x", .default_ = 1}, DArg{.name = "y"}};
         },
         "1 2",
         false,
         json::object(),
         {"ERROR|Invalid argument ordering: required argument 'y' follows an argument with a "
          "default."}},
        {"a rest argument after one word sees an empty list",
         [] {
             return std::vector<DArg>{
                 DArg{.name = "x"},
                 DArg{.name = "*margs", .verify = [](const json& v) { return v.empty(); }}};
         },
         "a",
         true,
         {{"x", "a"}, {"margs", json::array()}},
         {}},
        {"defaults of 0, false and empty text count as defaults",
         [] {
             // Each default here is falsy, so a truth test in place of a presence test would take
             // these arguments for required and refuse the empty text.
             return std::vector<DArg>{DArg{.name = "a", .default_ = 0},
                                      DArg{.name = "b", .default_ = false},
                                      DArg{.name = "c", .default_ = ""}};
         },
         "",
         true,
         {{"a", 0}, {"b", false}, {"c", ""}},
         {}},
        {"extra words without a rest argument are ignored",
         [] {
             return std::vector<DArg>{DArg{.name = "x"}, DArg{.name = "y"}};
         },
         "1 2 3 4",
         true,
         {{"x", "1"}, {"y", "2"}},
         {}},
        {"a verify that throws fails like false",
         [] { return std::vector<DArg>{DArg{.name = "x", .verify = throws}}; },
         "w",
         false,
         json::object(),
         {"ERROR|Failed validation of argument 'x' (position 0) (w) because: None"}},
        {"a failing rest argument without errmsg ends after the parenthesis",
         [] { return std::vector<DArg>{DArg{.name = "*syms", .verify = throws}}; },
         "a b",
         false,
         json::object(),
         {"ERROR|Failed validation of argument 0 (['a', 'b'])"}},
        {"a failing rest argument with errmsg appends it",
         [] {
             // The list is written in Python style: single quotes as a rule, double quotes around
             // a word that itself holds a single quote.
             return std::vector<DArg>{
                 DArg{.name = "*syms", .verify = throws, .errmsg = "need symbols"}};
         },
         "\"it's\"",
         false,
         json::object(),
         {"ERROR|Failed validation of argument 0 ([\"it's\"]): need symbols"}},
        {"the second of three fails: the first is bound, the third untouched",
         [] {
             // Binding goes left to right and stops at the first failure. Word 1 becomes a = 1, -2
             // converts but is not positive, and 3 is not handed to c; a stays bound although
             // setup() returns false.
             return std::vector<DArg>{
                 DArg{.name = "a", .convert = toInt},
                 DArg{.name = "b", .convert = toInt, .verify = positive, .errmsg = "must be > 0"},
                 DArg{.name = "c"}};
         },
         "1 -2 3",
         false,
         {{"a", 1}},
         {"ERROR|Failed validation of argument 'b' (position 1) (-2) because: must be > 0"}},
        {"a conversion that throws is a failed validation",
         [] {
             return std::vector<DArg>{DArg{.name = "n", .convert = toInt, .errmsg = "a number"}};
         },
         "abc",
         false,
         json::object(),
         {"ERROR|Failed validation of argument 'n' (position 0) (abc) because: a number"}},
    };
    for (const auto& c : cases) {
        LogCapture logs;
        DeclaredOp op(c.decls, c.oargs);
        EXPECT_EQ(op.setup(), c.ok) << c.what;
        for (const auto& [name, value] : c.bound.items()) {
            ASSERT_TRUE(op.hasArg(name)) << c.what << ": " << name;
            EXPECT_EQ(op.arg(name), value) << c.what << ": " << name;
        }
        // Rows that omit c or y from bound must leave it unset, which catches a binder that
        // carries on past a failure or fills in defaults before refusing.
        for (const auto& name : {"c", "y"}) {
            if (!c.bound.contains(name)) {
                EXPECT_FALSE(op.hasArg(name)) << c.what << ": " << name;
            }
        }
        EXPECT_EQ(logs.lines(), c.log) << c.what;
    }
}

TEST(OpSetup, AnUnclosedQuoteReachesTheCaller) {
    LogCapture logs;
    Op op(nullptr, "a 'b");
    // Bad arguments make setup() return false, but text that cannot be split is reported by
    // exception.
    EXPECT_THROW(op.setup(), ShlexError);
}

TEST(DArg, ValidateKeepsThePreviousValueOnFailure) {
    DArg d{.name = "x", .convert = toInt, .verify = positive};
    EXPECT_TRUE(d.validate("4"));
    EXPECT_EQ(d.val, 4);
    // -1 converts and then fails the verifier, zz fails in the converter; val may be assigned only
    // after both steps succeed.
    EXPECT_FALSE(d.validate("-1"));
    EXPECT_EQ(d.val, 4);
    EXPECT_FALSE(d.validate("zz"));
    EXPECT_EQ(d.val, 4);
    EXPECT_TRUE(d.validate(json()));  // no word: the (null) default, unverified
    EXPECT_TRUE(d.val.is_null());
}

TEST(DArg, NamesAndTheRefusedName) {
    EXPECT_TRUE(DArg{.name = "*margs"}.isRest());
    EXPECT_EQ(DArg{.name = "*margs"}.usename(), "margs");
    EXPECT_FALSE(DArg{.name = ""}.isRest());
    EXPECT_EQ(DArg{.name = "sym"}.usename(), "sym");
    EXPECT_THROW(DArg{.name = "state"}, DArgNameError);
    // The refusal looks at the name as written, so the star is enough to pass even though
    // usename() drops it.
    EXPECT_NO_THROW(DArg{.name = "*state"});
}

TEST(Op, BaseRunIsNotImplemented) {
    Op op;
    try {
        runSync(op.run());
        FAIL();
    } catch (const NotImplementedError& e) {
        EXPECT_STREQ(e.what(), "Please provide your own run method for each operation");
    }
}

}  // namespace
}  // namespace kx::util

namespace kx::util {
namespace {

// Not an error: what the service uses to end a command process.
struct ExitLike : std::exception {};

TEST(DArg, ConversionErrorsFailButExitRequestsPassThrough) {
    DArg jsonError{.name = "n", .convert = [](const json& x) { return json(x.get<int>()); }};
    EXPECT_FALSE(jsonError.validate("text"));
    DArg exit{.name = "n", .verify = [](const json&) -> bool { throw ExitLike(); }};
    // ExitLike derives straight from std::exception. A handler in validate() that turned that base
    // into a plain false would swallow the exit request, so conversion failures have to be caught
    // by narrower types.
    EXPECT_THROW(exit.validate("1"), ExitLike);
}

}  // namespace
}  // namespace kx::util
