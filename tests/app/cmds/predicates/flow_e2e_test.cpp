// Flow files over the HTTP gateway of a service connected to kx-gateway-sim:
// groups whose members are shared load, print and fire in the number of
// members, not of paths through them.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "tests/app/service/e2e.hpp"

namespace kx::test {
namespace {

using namespace std::chrono_literals;

size_t longestLine(const std::string& text) {
    std::istringstream in(text);
    size_t longest = 0;
    for (std::string line; std::getline(in, line);) longest = std::max(longest, line.size());
    return longest;
}

// g1: a | a, g2: g1 | g1, ... g18: 2^18 paths to the one predicate a.
TEST(PredicateFlowsE2E, ADeepFlowOfSharedMembersLoadsAndFiresWithSmallLogs) {
    ServiceE2E s;
    ASSERT_EQ(s.sim.command("quote AAPL 100"), "ok");
    constexpr int kLevels = 18;
    std::string flow = "a = \"if AAPL last > 150: say shared fired\"\nflow g1: a | a\n";
    for (int level = 2; level <= kLevels; ++level)
        flow += "flow g" + std::to_string(level) + ": g" + std::to_string(level - 1) + " | g" +
                std::to_string(level - 1) + "\n";
    flow += "start: g" + std::to_string(kLevels) + "\n";
    const auto file = s.data / "deep.ifthen";
    std::ofstream(file) << flow;

    auto loaded = s.execute("ifgroup :load " + file.string());
    ASSERT_EQ(loaded.status, 200u) << loaded.body.dump();
    // One binding of the one predicate per stored group, not one per path.
    EXPECT_LE(s.logCount("Tracking contract: "), static_cast<size_t>(kLevels + 1));

    ASSERT_EQ(s.sim.command("quote AAPL 200"), "ok");
    ASSERT_TRUE(
        waitFor([&] { return s.logCount("Predicate scheduling command: say shared fired") == 1; }));
    EXPECT_EQ(s.logCount("Predicate Complete: IfThenSingle("), 1u);
    const std::string log = s.appLog();
    EXPECT_LT(longestLine(log), 4096u);
    EXPECT_LT(log.size(), 256u * 1024);
}

}  // namespace
}  // namespace kx::test
