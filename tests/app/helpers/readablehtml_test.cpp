/*
 * Checks that readableHTML extracts the text of lenient, possibly broken markup and tidies its
 * line breaks. A table covers white space, character references and skipped elements, and a second
 * test feeds it extreme nesting.
 */
#include "app/helpers/readablehtml.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kx::app {
namespace {

struct Case {
    const char* what;
    std::string html;
    std::string text;
};

TEST(ReadableHTML, TurnsMarkupIntoPlainText) {
    // White space from a line break onward shrinks to that single break, but blanks before it
    // stay: "a  \n  b" gives "a  \nb". Tags themselves add no breaks.
    const Case cases[] = {
        {"paragraphs with a blank line between keep one line break",
         "<p>Trading halted</p>\n\n  <p>Resumes at 10:00</p>", "Trading halted\nResumes at 10:00"},
        {"a line-break tag adds no line break", "a<br>b", "ab"},
        {"plain text keeps its blanks before the line break", "a  \n  b", "a  \nb"},
        {"a trailing line break with blanks ends in one line break", "done\n   ", "done\n"},
        {"the empty text stays empty", "", ""},
        {"white space at the start is kept", "  lead", "  lead"},
        {"character references are decoded", "AT&amp;T &lt;ok&gt;", "AT&T <ok>"},
        {"unclosed and unknown tags are accepted", "<b>bold <blink>x<p>y", "bold xy"},
        {"comments, scripts and styles are not text",
         "a<!-- note --><script>var x=1;</script><style>p{}</style>b", "ab"},
        {"a whole document yields its text", "<html><head><title>T</title></head><body>B</body>",
         "TB"},
        {"line breaks inside runs of breaks and tabs collapse", "x\n\t\n \ny", "x\ny"},
    };
    for (const auto& c : cases) EXPECT_EQ(readableHTML(c.html), c.text) << c.what;
}

TEST(ReadableHTML, DeepNestingDoesNotExhaustTheStack) {
    std::string html;
    // The spans are never closed, so each nests in the one before; code recursing once per level
    // would need 100,000 frames.
    for (int i = 0; i < 100000; ++i) html += "<span>";
    html += "deep";
    EXPECT_EQ(readableHTML(html), "deep");
}

}  // namespace
}  // namespace kx::app
