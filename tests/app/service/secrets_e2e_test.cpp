// The service's secrets over the HTTP gateway of a service connected to
// kx-gateway-sim: the token it holds shows in no answer and no log line, also
// when a command reads the file or the environment that holds it, in any case
// and in the forms text takes on its way out (JSON-escaped, URL-encoded), and a
// message that names a URL never carries its password.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <string>
#include <vector>

#include "tests/app/service/e2e.hpp"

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

std::string lowered(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Whether `text` holds `secret` in any case.
bool holds(const std::string& text, const std::string& secret) {
    return lowered(text).find(lowered(secret)) != std::string::npos;
}

// Every text of an answer's envelope, keys and values.
void textsOf(const nlohmann::ordered_json& j, std::vector<std::string>& out) {
    if (j.is_string()) out.push_back(j.get<std::string>());
    if (j.is_object())
        for (const auto& [k, v] : j.items()) {
            out.push_back(k);
            textsOf(v, out);
        }
    if (j.is_array())
        for (const auto& v : j) textsOf(v, out);
}

TEST(SecretsE2E, EveryFormOfTheTokenIsMaskedInAnswersTheirLogAndTheRunLog) {
    const std::string token = R"(Back\slash"Quote-Secret9)";
    ServiceE2E s({{"TRADIER_KEY", token}});
    struct Form {
        const char* name;
        std::string text;
    };
    const std::vector<Form> forms = {
        {"exact", token},
        {"lower", "back\\slash\"quote-secret9"},
        {"upper", "BACK\\SLASH\"QUOTE-SECRET9"},
        {"JSON-escaped", R"(Back\\slash\"Quote-Secret9)"},
        {"URL-encoded", "Back%5Cslash%22Quote-Secret9"},
    };
    // Each form as the answer's result, in its error's message and in its log.
    for (const Form& f : forms) {
        for (const std::string& line : {"set kxnote '" + f.text + "'", "set dte '" + f.text + "'",
                                        "ifgroup note '" + f.text + "'"}) {
            SCOPED_TRACE(std::string(f.name) + ": " + line);
            auto reply = s.execute(line);
            EXPECT_LT(reply.status, 500u) << reply.body.dump();
            std::vector<std::string> texts;
            textsOf(reply.body, texts);
            ASSERT_FALSE(texts.empty());
            bool masked = false;
            for (const std::string& t : texts) {
                for (const Form& g : forms) EXPECT_FALSE(holds(t, g.text)) << t;
                masked = masked || t.find("***") != std::string::npos;
            }
            EXPECT_TRUE(masked) << reply.body.dump();
        }
    }
    const std::string log = s.appLog();
    for (const Form& f : forms) EXPECT_FALSE(holds(log, f.text)) << f.name;
}

TEST(SecretsE2E, AMessageThatNamesTheSpeechUrlCarriesNoPassword) {
    const std::string password = "Sp33chPa55w0rd";
    ServiceE2E s({{"KESTRELIX_TONVIK_URL", "https://kxuser:" + password + "@127.0.0.1:9/"}});
    auto reply = s.execute("say hello");
    EXPECT_EQ(reply.status, 200u) << reply.body.dump();
    EXPECT_FALSE(holds(reply.body.dump(), password)) << reply.body.dump();
    const std::string failed = "Speaking failed (not an absolute http url: https://kxuser:***@";
    ASSERT_TRUE(waitFor([&] { return s.appLog().find(failed) != std::string::npos; }))
        << s.appLog();
    EXPECT_FALSE(holds(s.appLog(), password));
}

}  // namespace
}  // namespace kx::test
