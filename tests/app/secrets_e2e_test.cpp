// The service's secrets over the HTTP gateway of a service connected to
// kx-gateway-sim: the token it holds shows in no answer and no log line, also
// when a command reads the file or the environment that holds it.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/app/service_e2e.hpp"

namespace kx::test {
namespace {

TEST(SecretsE2E, TheServicesTokenShowsInNoAnswerAndNoLogLine) {
    const std::string token = "tk-e2e-Secret-5f3a9c";
    ServiceE2E s({{"TRADIER_KEY", token}});
    std::ofstream(s.data / ".env") << "TRADIER_KEY=" << token << "\nKESTRELIX_IBKR_PORT=4001\n";
    for (const std::string& line : std::vector<std::string>{
             "auto start file:.env x", "auto preview file:/proc/self/environ x",
             "auto preview file:.env x", "say " + token, "math 1 + " + token}) {
        SCOPED_TRACE(line);
        auto reply = s.execute(line);
        const std::string answer = reply.body.dump();
        EXPECT_EQ(answer.find(token), std::string::npos) << answer;
    }
    const std::string log = s.appLog();
    EXPECT_EQ(log.find(token), std::string::npos);
    EXPECT_NE(log.find("TRADIER_KEY=***"), std::string::npos);
}

}  // namespace
}  // namespace kx::test
