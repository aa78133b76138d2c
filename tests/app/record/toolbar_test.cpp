// The record's toolbar style, trading-day properties and bar-feed binder.

#include <gtest/gtest.h>

#include "app/core/toolbarstyle.hpp"
#include "app/feeds/algobinder.hpp"
#include "app/record/record.hpp"
#include "app/record/sources.hpp"
#include "app/watchlist/marketcal.hpp"
#include "tests/app/core/logcapture.hpp"

namespace kx::app {
namespace {

using core::ToolbarStyle;
using core::ToolbarStyleError;

// Checks the parsed colours as bare SGR parameters, without the escape prefix and the final "m".
// For example #002B36 becomes 38;2;0;43;54, since 0x2B is 43 and 0x36 is 54; the background uses
// 48;2 in the same way.
TEST(ToolbarStyle, StyleTextsBecomeTerminalColours) {
    // The short form #fff doubles each digit to 255;255;255, named ansi colours keep their short
    // codes, and a bare colour is a foreground. Attributes come before colours whatever the order
    // in the text: "#ff0000 nobold" gives 22 first.
    struct Case {
        const char* text;
        const char* sgr;
    } cases[] = {
        {"fg:default bg:default", "39;49"},
        {"fg:#002B36 bg:#839496", "38;2;0;43;54;48;2;131;148;150"},
        {"fg:white bg:black", "38;2;255;255;255;48;2;0;0;0"},
        {"fg:#fff bg:ansiblue", "38;2;255;255;255;44"},
        {"bold reverse fg:ansibrightred", "1;7;91"},
        {"#ff0000 nobold", "22;38;2;255;0;0"},
        {"", ""},
    };
    for (const auto& c : cases) {
        ToolbarStyle s = ToolbarStyle::fromText(c.text);
        EXPECT_EQ(s.sgr(), c.sgr) << c.text;
        // The text comes back as written, not normalised, which is what the log lines and later
        // comparisons rely on.
        EXPECT_EQ(s.text(), c.text);
        ASSERT_EQ(s.rules().size(), 1u);
        EXPECT_EQ(s.rules()[0].first, "bottom-toolbar");
    }
    // Five digits, an unknown name and non-hex digits all throw. So does "solar1": scheme names
    // are resolved by updateToolbarStyle, not by the parser.
    for (const char* bad : {"fg:#12345", "fg:nocolour", "Default", "fg:#gg0000", "solar1"})
        EXPECT_THROW(ToolbarStyle::fromText(bad), ToolbarStyleError) << bad;
    // A default-constructed style is not the same as an empty text: it resets both colours with
    // 39;49, while "" yields no codes.
    EXPECT_EQ(ToolbarStyle().text(), "fg:default bg:default");
    EXPECT_EQ(ToolbarStyle().sgr(), "39;49");
}

// Each update either replaces the style as a whole or throws and leaves the previous one in place;
// the checks after each failure still expect white on black.
TEST(ToolbarStyle, SchemesAndStyleTextsReplaceTheRecordsStyle) {
    AppRecord app({.accountId = "DU1", .clientId = 0});
    EXPECT_EQ(app.toolbarStyle.text(), "fg:default bg:default");
    test::LogCapture logs;

    app.updateToolbarStyle("solar1");
    EXPECT_EQ(app.toolbarStyle.text(), "fg:#002B36 bg:#839496");
    app.updateToolbarStyle("default");
    EXPECT_EQ(app.toolbarStyle.text(), "fg:default bg:default");
    app.updateToolbarStyle("fg:white bg:black");
    EXPECT_EQ(app.toolbarStyle.text(), "fg:white bg:black");
    EXPECT_EQ(logs.lines(),
              (std::vector<std::string>{"Setting toolbar style (solar1): fg:#002B36 bg:#839496",
                                        "Setting toolbar style (default): fg:default bg:default",
                                        "Setting toolbar style: fg:white bg:black"}));

    // A scheme name is matched exactly: "Default" is a style text, and not a valid one.
    logs.clear();
    EXPECT_THROW(app.updateToolbarStyle("Default"), ToolbarStyleError);
    // The line is logged before the text is parsed, so a rejected text still leaves its trace.
    EXPECT_EQ(logs.lines(), (std::vector<std::string>{"Setting toolbar style: Default"}));
    EXPECT_EQ(app.toolbarStyle.text(), "fg:white bg:black");

    // Not a text: refused before anything is logged.
    logs.clear();
    EXPECT_THROW(app.updateToolbarStyle(util::json(3)), ToolbarStyleError);
    EXPECT_THROW(app.updateToolbarStyle(util::json::object()), ToolbarStyleError);
    EXPECT_TRUE(logs.lines().empty());
    EXPECT_EQ(app.toolbarStyle.text(), "fg:white bg:black");
}

// The task and the binder have separate lifetimes: stop drops the task, while the binder and its
// merged data stay for the next start.
TEST(AlgoBinderTask, StartsOnceStopsOnceAndKeepsItsBinder) {
    // The record's own loop never runs, so the receive loop never connects.
    AppRecord app({.accountId = "DU1", .clientId = 0});
    test::LogCapture logs;
    // Stopping with no task running returns false, creates no binder and logs nothing.
    EXPECT_FALSE(app.algobinderStop());
    EXPECT_FALSE(app.algobinder);
    EXPECT_TRUE(logs.lines().empty());

    EXPECT_TRUE(app.algobinderStart());
    ASSERT_TRUE(app.algobinder);
    ASSERT_TRUE(app.algobindertask);
    EXPECT_EQ(app.algobindertask->name, "Algo Binder Data Receiver");
    // Puts data in directly, as no feed is connected; the nested keys are read back below as the
    // dotted path AAPL.30.close.
    app.algobinder->merge(R"({"AAPL": {"30": {"close": 1.5}}})");
    // A start while a task exists returns false and logs nothing, so the line count stays at one.
    EXPECT_FALSE(app.algobinderStart());
    EXPECT_EQ(logs.lines(), (std::vector<std::string>{"Starting algo binder task..."}));

    // Kept to tell the restarted task from the stopped one.
    auto first = app.algobindertask;
    EXPECT_TRUE(app.algobinderStop());
    EXPECT_FALSE(app.algobindertask);
    EXPECT_FALSE(app.algobinderStop());
    EXPECT_TRUE(app.algobinderStart());
    EXPECT_NE(app.algobindertask, first);
    // The value merged before the stop is still readable, so the restart reused the binder.
    EXPECT_EQ(app.algobinder->read("AAPL.30.close"), util::json(1.5));
    EXPECT_EQ(logs.count("Stopping algo binder task..."), 1u);
    EXPECT_EQ(logs.count("Starting algo binder task..."), 2u);
}

// The results depend on the day the test runs, so it checks bounds and agreement between the
// sources instead of fixed numbers.
TEST(TradingDays, RecordAnswersFromTheModuleCalendar) {
    AppRecord app({.accountId = "DU1", .clientId = 0});
    // Sessions of 6 hours or more this month are a subset of the year's sessions.
    EXPECT_GE(app.dim(), -1);
    EXPECT_LE(app.dim(), app.diy());
    EXPECT_LE(app.diy(), 260);
    EXPECT_EQ(app.dim(), app.marketCal.tradingDaysRemainingInMonth());
    // Seven calendar days hold at most five weekdays, hence the upper bound.
    auto week = app.tradingDays(7);
    EXPECT_GE(week.size(), 3u);  // no week of the NASDAQ calendar has fewer
    EXPECT_LE(week.size(), 5u);
    // Strictly ascending, which also rules out a day listed twice.
    for (size_t i = 1; i < week.size(); ++i)
        EXPECT_LT(week[i - 1].get_sys_time(), week[i].get_sys_time());
    // The source used for calculations must give the same counts as the record.
    EXPECT_EQ(app.calcSource.dim(), app.dim());
    EXPECT_EQ(app.calcSource.diy(), app.diy());
}

}  // namespace
}  // namespace kx::app
