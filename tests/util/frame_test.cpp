/*
 * Checks how a table is laid out as text and how it is logged: a row count record first, then the
 * table in slices at a chosen level. Logging tests build small tables with rowsOf, swap in a
 * LogCapture and compare its records. ColumnsGuard pins the COLUMNS variable, which terminalWidth
 * reads, and puts it back at scope end.
 */
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/util/log_capture.hpp"
#include "util/frame.hpp"

namespace kx::util {
namespace {

using testing::LogCapture;
using Lines = std::vector<std::string>;

// The third list, the row labels, stays empty, so rendering numbers the rows from 0.
Frame rowsOf(int n) {
    Frame f{{"sym", "qty"}, {}, {}};
    for (int i = 0; i < n; ++i) f.rows.push_back({"S" + std::to_string(i), i * 10});
    return f;
}

// Sets COLUMNS for the test.
class ColumnsGuard {
  public:
    // The old value is copied before setenv, which may invalidate the pointer getenv returned. A
    // null v unsets the variable.
    explicit ColumnsGuard(const char* v) {
        if (const char* c = std::getenv("COLUMNS")) saved_ = c;
        if (v)
            setenv("COLUMNS", v, 1);
        else
            unsetenv("COLUMNS");
    }
    ~ColumnsGuard() {
        if (saved_)
            setenv("COLUMNS", saved_->c_str(), 1);
        else
            unsetenv("COLUMNS");
    }

  private:
    // Empty when COLUMNS was unset, which differs from set to an empty text.
    std::optional<std::string> saved_;
};

TEST(Frame, RendersHeaderIndexAndCells) {
    Frame f{{"sym", "price"}, {{"AAPL", 187.25}, {"X", "{braces}"}}, {"a", "bb"}};
    EXPECT_EQ(f.render(), "     sym     price\na   AAPL    187.25\nbb     X  {braces}");
    EXPECT_EQ(rowsOf(0).render(), "Empty DataFrame\nColumns: [sym, qty]\nIndex: []");
    EXPECT_EQ(rowsOf(2).render(), "   sym  qty\n0   S0    0\n1   S1   10");
}

TEST(Frame, WideTablesWrapIntoBlocks) {
    // The label takes 1 character and each column 2 + 10, so two columns make 25 and a third would
    // make 37, over the limit of 30. The label is repeated in the second block.
    Frame f{{"aaaaaaaaaa", "bbbbbbbbbb", "cccccccccc"}, {{1, 2, 3}}, {}};
    EXPECT_EQ(f.render(30),
              "   aaaaaaaaaa  bbbbbbbbbb\n0           1           2\n\n"
              "   cccccccccc\n0           3");
    Frame wide{{std::string(200, 'w')}, {{"x"}}, {}};
    EXPECT_NE(wide.render(80).find(std::string(200, 'w')), std::string::npos);  // never cut
}

TEST(PrintFrame, RowCountThenSlicesAtTheLevel) {
    setupLogger();
    ColumnsGuard cols("80");
    struct Case {
        int rows;
        std::string caption;
        // No value or 0 gives one slice with the whole table, a negative one gives none. With 5,
        // twelve rows split into 5, 5 and 2, and an empty table yields no slice.
        std::optional<long long> headers;
        std::string level;
        Lines levels;  // level of each record, the row count line first
    };
    const std::vector<Case> cases = {
        {0, "", std::nullopt, "FRAME", {"INFO", "FRAME"}},
        {0, "", 5, "FRAME", {"INFO"}},
        {12, "", 5, "FRAME", {"INFO", "FRAME", "FRAME", "FRAME"}},
        {12, "", 0, "FRAME", {"INFO", "FRAME"}},
        {12, "", -3, "FRAME", {"INFO"}},
        {3, " ", std::nullopt, "INFO", {"INFO", "INFO"}},
    };
    for (const auto& c : cases) {
        LogCapture logs;
        printFrame(rowsOf(c.rows), c.caption, c.headers, c.level);
        // Must stop the test on a mismatch, since the checks below index into the captured lines.
        ASSERT_EQ(logs.lines().size(), c.levels.size()) << c.rows << " " << c.headers.value_or(99);
        const std::string prefix = c.caption.empty() ? "" : c.caption + " :: ";
        EXPECT_EQ(logs.lines()[0], "INFO|" + prefix + "Row count: " + std::to_string(c.rows));
        // The two extra characters are the bar and the newline that puts the table on a line of
        // its own.
        for (size_t i = 1; i < c.levels.size(); ++i)
            EXPECT_EQ(logs.lines()[i].substr(0, c.levels[i].size() + 2), c.levels[i] + "|\n");
    }
}

TEST(PrintFrame, SlicesRepeatTheHeader) {
    setupLogger();
    LogCapture logs;
    printFrame(rowsOf(12), "Positions", 5);
    ASSERT_EQ(logs.lines().size(), 4u);
    EXPECT_EQ(logs.lines()[0], "INFO|Positions :: Row count: 12");
    EXPECT_EQ(
        logs.lines()[1],
        "FRAME|\n   sym  qty\n0   S0    0\n1   S1   10\n2   S2   20\n3   S3   30\n4   S4   40");
    // Labels run on from the earlier slices, and the padding fits this slice alone: two-digit
    // labels push the header one place right.
    EXPECT_EQ(logs.lines()[3], "FRAME|\n    sym  qty\n10  S10  100\n11  S11  110");
}

TEST(PrintFrame, AnUnknownLevelIsLoggedNotRaised) {
    LogCapture logs;
    EXPECT_NO_THROW(printFrame(rowsOf(2), "", std::nullopt, "NOSUCH"));
    ASSERT_EQ(logs.lines().size(), 2u);
    EXPECT_EQ(logs.lines()[0], "INFO|Row count: 2");
    EXPECT_EQ(logs.lines()[1].find("ERROR|Got excepts?\n"), 0u);
    EXPECT_NE(logs.lines()[1].find("NOSUCH"), std::string::npos);
}

TEST(PrintFrame, RecordsNameTheCaller) {
    setupLogger();
    LogCapture logs;
    // The call must stay on the very next line; anything put between the two breaks the expected
    // number.
    const int line = __LINE__ + 1;
    printFrame(rowsOf(1));
    ASSERT_EQ(logs.origins().size(), 2u);
    EXPECT_EQ(logs.origins()[0].line, line);
    EXPECT_EQ(logs.origins()[1].line, line);
}

TEST(TerminalWidth, ColumnsThenTerminalThenEighty) {
    {
        ColumnsGuard cols("132");
        EXPECT_EQ(terminalWidth(), 132u);
    }
    for (const char* bad : {"0", "-5", "wide"}) {
        ColumnsGuard cols(bad);
        size_t w = terminalWidth();
        EXPECT_GT(w, 0u) << bad;  // the terminal's, or 80 off a terminal
        // With standard output on a terminal the width is whatever that terminal has, so 80 is
        // checked only off one.
        if (!isatty(1)) {
            EXPECT_EQ(w, 80u) << bad;
        }
    }
}

}  // namespace
}  // namespace kx::util
