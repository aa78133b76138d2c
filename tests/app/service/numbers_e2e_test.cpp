// Numbers typed to paper, straddle, align, range and report over the HTTP
// gateway of a service connected to kx-gateway-sim: "inf", "nan" and a number
// followed by text are refused with a clear error, and nothing is started.

#include <gtest/gtest.h>

#include <string>

#include "tests/app/service/e2e.hpp"

namespace kx::test {
namespace {

TEST(NumbersE2E, InfiniteOrTrailingTextNumbersAreRefused) {
    ServiceE2E s;
    struct Row {
        const char* line;
        const char* why;  // part of the error's message
    };
    for (const Row& r : {
             Row{"paper AAPL inf", "Failed validation of argument"},
             Row{"paper AAPL 10 nan", "Failed validation of argument"},
             Row{"paper AAPL 10 -inf", "Failed validation of argument"},
             Row{"straddle AAPL inf", "Not a finite number: INF"},
             Row{"straddle AAPL 0 10x", "Not a finite number: 10X"},
             Row{"straddle AAPL v p nan -10", "Not a finite number: NAN"},
             Row{"align AAPL inf", "Failed validation of argument"},
             Row{"align AAPL 10 nan", "Failed validation of argument"},
             Row{"align AAPL 10x", "Failed validation of argument"},
             Row{"range AAPL inf", "Failed validation of argument"},
             Row{"range AAPL 1e999", "Failed validation of argument"},
             Row{"report inf", "Failed validation of argument"},
             Row{"report 0.1x", "Failed validation of argument"},
         }) {
        SCOPED_TRACE(r.line);
        auto reply = s.execute(r.line);
        EXPECT_GE(reply.status, 400u) << reply.body.dump();
        EXPECT_NE(reply.body.dump().find(r.why), std::string::npos) << reply.body.dump();
    }
    // Nothing was booked or quoted by a refused line.
    EXPECT_EQ(s.logCount("Profit Report"), 0u);
    EXPECT_EQ(s.logCount("Providing option chain range"), 0u);
}

}  // namespace
}  // namespace kx::test
