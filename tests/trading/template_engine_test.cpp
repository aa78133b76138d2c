// The template engine: output under the default settings, white-space control,
// values and their text forms, free names, errors, and hostile templates refused.

#include <gtest/gtest.h>

#include "trading/template_engine.hpp"

namespace kx::trading::tmpl {
namespace {

// Compiles afresh on every call, so nothing set by one template is visible to the next.
std::string render(const std::string& text, const Json& vars = Json::object()) {
    return compile(text).render(vars);
}

// Values print in Python form: True, None, and 4.0 for a float where the integer gives 4. A
// missing name or key prints as nothing, while a null prints as None. The `//` operator yields the
// integer 3 for 7 and 2, and `/` yields 3.5.
TEST(TemplateEngine, RendersMarkupUnderTheDefaultSettings) {
    struct Case {
        const char* text;
        const char* vars;
        const char* want;
    };
    const Case cases[] = {
        {"plain text\n", "{}", "plain text"},  // one final newline dropped
        {"two\n\n", "{}", "two\n"},
        {"{{ a }}+{{ b }}={{ c }}", R"({"a": 0.5, "b": 4, "c": 4.0})", "0.5+4=4.0"},
        {"{{ t }} {{ f }} {{ n }} {{ missing }}.", R"({"t": true, "f": false, "n": null})",
         "True False None ."},
        {"{{ 'a' + b|string + '.' }}", R"({"b": 35})", "a35."},
        {"{{ m.name }}/{{ m['name'] }}/{{ m.nope }}/{{ m.get('x', 7) }}/{{ m.get('name') }}",
         R"({"m": {"name": "MNQ"}})", "MNQ/MNQ//7/MNQ"},
        {"{% if x == 'both' or x == 'long' %}L{% elif x %}O{% else %}N{% endif %}",
         R"({"x": "long"})", "L"},
        {"{% if x %}Y{% else %}N{% endif %}{% if not y %}!{% endif %}", R"({"x": 0, "y": ""})",
         "N!"},
        {"{% for s in l %}{{ s }}{% if not loop.last %}, {% endif %}{% endfor %}",
         R"({"l": ["a", "b", "c"]})", "a, b, c"},
        {"{% for k, v in m.items() %}{{ loop.index }}{{ k }}={{ v }};{% endfor %}",
         R"({"m": {"x": 1, "y": 2}})", "1x=1;2y=2;"},
        {"{% for i in range(3) %}{{ i * 2 }}{% else %}none{% endfor %}", "{}", "024"},
        {"{% for i in [] %}x{% else %}none{% endfor %}", "{}", "none"},
        {"{% set p = a ~ '-' ~ b %}{{ p }} {{ 7 // 2 }} {{ 7 / 2 }} {{ -3 }}", R"({"a": 1, "b": 2})",
         "1-2 3 3.5 -3"},
        {"{{ 1 < 2 and 'b' > 'a' }} {{ 'x' in 'xyz' }} {{ 3 not in [1, 2] }}", "{}",
         "True True True"},
        {"{# a comment #}x{{ big }}", R"({"big": 1e16})", "x1e+16"},
    };
    for (const Case& c : cases) EXPECT_EQ(render(c.text, Json::parse(c.vars)), c.want) << c.text;
}

// A minus sign inside a tag strips all white space on that side, newlines included, up to the
// neighbouring text. Without it, a line holding only a tag leaves its newline behind, which is why
// each loop round below starts and ends with one.
TEST(TemplateEngine, WhiteSpaceControlAndBlockLines) {
    struct Case {
        const char* text;
        const char* want;
    };
    const Case cases[] = {
        // A line holding only a block tag keeps its newline.
        {"a\n{% set x = 1 %}\nb", "a\n\nb"},
        {"a\n{%- set x = 1 %}\nb", "a\nb"},
        {"a\n{% set x = 1 -%}\nb", "a\nb"},
        {"a  \n  {{- 'v' -}}  \n  b", "avb"},
        {"{% set s -%}\n  body {{ 1 }}\n{%- endset %}[{{ s }}]", "[body 1]"},
        {"x {#- gone -#} y", "xy"},
        {"{% for i in range(2) %}\nline {{ i }}\n{% endfor %}", "\nline 0\n\nline 1\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(render(c.text), c.want) << c.text;

    // With both settings on, the indent before a block tag and the newline after it disappear, so
    // lines that hold only a tag leave no trace in the output.
    Settings trimmed{.trimBlocks = true, .lstripBlocks = true, .limits = {}};
    EXPECT_EQ(compile("a\n    {% if true %}\nb\n    {% endif %}\nc", trimmed).render(Json::object()),
              "a\nb\nc");
}

TEST(TemplateEngine, FreeNamesLeaveOutWhatTheTemplateDefines) {
    auto vars = [](const char* text) { return compile(text).undeclaredVariables(); };
    using Names = std::set<std::string>;
    EXPECT_EQ(vars("{{ a }}{% set b = a %}{{ b }}{{ c.d }}"), (Names{"a", "c"}));
    EXPECT_EQ(vars("{{ x }}{% set x = 1 %}"), (Names{"x"}));  // read before it was set
    // The loop variable ends with its loop, so the last `i` is a free name although the one inside
    // is not. `loop` is supplied by the engine and is not reported.
    EXPECT_EQ(vars("{% for i in items %}{{ i }}{{ loop.index }}{{ j }}{% endfor %}{{ i }}"),
              (Names{"items", "j", "i"}));
    EXPECT_EQ(vars("{% set s %}{{ y }}{% endset %}{{ s }}{{ range(2) }}"), (Names{"y"}));
    // Set in only one branch: the other reads it from the arguments.
    EXPECT_EQ(vars("{% if a %}{% set b = 1 %}{% endif %}"), (Names{"a", "b"}));
    // Both branches set `b`, so no path reads it from the arguments and only the condition's name
    // is left.
    EXPECT_EQ(vars("{% if a %}{% set b = 1 %}{% else %}{% set b = 2 %}{% endif %}{{ b }}"),
              (Names{"a"}));
}

TEST(TemplateEngine, ErrorsTellTemplateErrorsFromOthers) {
    // Syntax errors at compile time.
    for (const char* bad : {"{% if x %}never closed", "{{ 1 + }}", "{% frobnicate %}",
                            "{{ x|nosuchfilter }}", "{{ 'open }}", "{% endif %}"}) {
        // Only compile() runs here, so even an unknown filter is found before any values are
        // supplied.
        EXPECT_THROW(compile(bad), TemplateSyntaxError) << bad;
    }
    // Undefined values used other than printed or tested: template errors.
    auto undefinedUse = [](const char* text, const char* message) {
        // ADD_FAILURE records the miss and lets the remaining calls go on; any other exception
        // type leaves the lambda and fails the test.
        try {
            render(text, Json::parse(R"({"m": {"a": 1}})"));
            ADD_FAILURE() << text;
        } catch (const UndefinedError& e) {
            EXPECT_STREQ(e.what(), message) << text;
        }
    };
    // Reading a missing key is allowed and prints nothing; calling the result is what fails. For a
    // bare name that is not defined, taking an attribute already fails.
    undefinedUse("{{ m.foo() }}", "'dict object' has no attribute 'foo'");
    undefinedUse("{{ nope + 1 }}", "'nope' is undefined");
    undefinedUse("{{ nope.x }}", "'nope' is undefined");
    // Kinds that do not combine: a plain type error.
    try {
        // The left operand decides the wording: a number followed by text gives the general
        // operand message, text followed by a number gives the concatenation one.
        render("{{ a + '.' }}", Json::parse(R"({"a": 5})"));
        ADD_FAILURE();
    } catch (const TemplateTypeError& e) {
        EXPECT_STREQ(e.what(), "unsupported operand type(s) for +: 'int' and 'str'");
    }
    try {
        render("{{ 'a' + 5 }}");
        ADD_FAILURE();
    } catch (const TemplateTypeError& e) {
        EXPECT_STREQ(e.what(), "can only concatenate str (not \"int\") to str");
    }
    EXPECT_THROW(render("{% include 'other.txt' %}"), TemplateLoaderError);
}

// Deep nesting has to be refused by compile() itself, before anything is rendered. Blocks,
// parentheses and chained minus signs each get a case, since each can nest without the others.
TEST(TemplateEngine, HostileTemplatesAreRefused) {
    std::string deepBlocks;
    for (int i = 0; i < 200; ++i) deepBlocks += "{% if true %}";
    for (int i = 0; i < 200; ++i) deepBlocks += "{% endif %}";
    EXPECT_THROW(compile(deepBlocks), TemplateLimitError);
    EXPECT_THROW(compile("{{ " + std::string(5000, '(') + "1" + std::string(5000, ')') + " }}"),
                 TemplateLimitError);
    EXPECT_THROW(compile("{{ " + std::string(5000, '-') + "1 }}"), TemplateLimitError);

    // These are short to write and compile but costly to run. No range in the nested loops exceeds
    // 1000, yet together they make a thousand million rounds. The last two build their bulk from
    // pieces of 1000 characters, and the final one stores its 10 million in a variable without
    // printing it.
    const char* heavy[] = {
        "{% for i in range(1000000000) %}{% endfor %}",
        "{% for a in range(1000) %}{% for b in range(1000) %}{% for c in range(1000) %}"
        "{% endfor %}{% endfor %}{% endfor %}",
        "{{ 'x' * 100000000 }}",
        "{% for a in range(100000) %}{{ 'y' * 1000 }}{% endfor %}",
        "{% set s -%}{% for a in range(10000) %}{{ 'z' * 1000 }}{% endfor %}{%- endset %}",
    };
    for (const char* text : heavy) EXPECT_THROW(render(text), TemplateLimitError) << text;
    // Within the limits the same forms work.
    EXPECT_EQ(render("{% for i in range(3) %}{{ 'ab' * 2 }}{% endfor %}"), "abababababab");
}

TEST(TemplateEngine, PythonTextForms) {
    EXPECT_EQ(pyStr(Json(0.1 + 0.2)), "0.30000000000000004");
    EXPECT_EQ(pyStr(Json(1e-5)), "1e-05");
    // A string inside a list or map is quoted with single quotes, or with double quotes when it
    // contains a single one.
    EXPECT_EQ(pyRepr(Json::parse(R"(["a", 1, null, {"k": "it's"}])")),
              R"(['a', 1, None, {'k': "it's"}])");
}

}  // namespace
}  // namespace kx::trading::tmpl
