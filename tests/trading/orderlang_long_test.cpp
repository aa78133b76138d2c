// Long and highly ambiguous order texts: each parses to the same reading a
// short text would give, or fails with the language's own error, in time
// that grows with the text rather than with the number of its readings.

#include <gtest/gtest.h>

#include <string>

#include "trading/orderlang.hpp"

using namespace kx::trading;

namespace {

std::string repeated(std::string head, const std::string& item, int n) {
    for (int i = 0; i < n; ++i) head += item;
    return head;
}

TEST(OrderLangLong, ManySettingsAllReachTheRecord) {
    OrderLang ol;
    std::string text = "AAPL 100 LMT @ 150 + 2 - 1 config";
    for (int i = 0; i < 60; ++i) text += " k" + std::to_string(i) + "=" + std::to_string(i);
    OrderIntent b = ol.parse(text + " outsideRth tif=gtc p scale steps 5 grow 10 0.5%");
    ASSERT_EQ(b.config.size(), 62u);
    EXPECT_EQ(repr(b.config.at("k0")), "DecimalPrice('0')");
    EXPECT_EQ(repr(b.config.at("k59")), "DecimalPrice('59')");
    EXPECT_EQ(repr(b.config.at("outsiderth")), "True");
    EXPECT_EQ(repr(b.config.at("tif")), "'gtc'");
    EXPECT_TRUE(b.preview);  // the "p" after the group is the flag, not a setting
    ASSERT_TRUE(b.scaleDesc.has_value());
    EXPECT_EQ(b.scaleDesc->size(), 3u);
}

TEST(OrderLangLong, DeeplyNestedCalculationKeepsItsText) {
    OrderLang ol;
    std::string calc = repeated("", "(+ 1 ", 40) + "2" + std::string(40, ')');
    OrderIntent b = ol.parse("AAPL 1 LMT @ " + calc + " + 2 preview");
    ASSERT_TRUE(b.limit.has_value());
    EXPECT_EQ(std::get<Calculation>(*b.limit).text, calc);
    EXPECT_TRUE(b.preview);
}

TEST(OrderLangLong, AmbiguousTextFailsAtTheRightPlace) {
    // Each "c" may open a settings group or be a setting of the one before.
    OrderLang ol;
    std::string text = repeated("AAPL 1 LMT", " c", 60) + " 5";
    try {
        ol.parse(text);
        FAIL() << "parsed";
    } catch (const UnexpectedCharacters& e) {
        EXPECT_EQ(e.column, text.size());
        EXPECT_TRUE(e.allowed.count("ALLOWED_KEY_CHARS")) << e.what();
        EXPECT_TRUE(e.allowed.count("$END")) << e.what();
    }
    OrderIntent b = ol.parse(repeated("AAPL 1 LMT", " c", 60));
    EXPECT_EQ(b.config.size(), 1u);  // one group of the setting "c"
}

TEST(OrderLangLong, TextTooLongForTheStackIsRefused) {
    OrderLang ol;
    EXPECT_THROW(ol.parse(repeated("AAPL 1 LMT c", " a=1", 100000)), ParseError);
    EXPECT_THROW(ol.parse(repeated("AAPL 1 LMT @ ", "(+ 1 ", 100000)), ParseError);
    EXPECT_EQ(ol.parse(repeated("AAPL 1 LMT c", " a=1", 1000)).config.size(), 1u);
}

}  // namespace
