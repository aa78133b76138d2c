/*
 * Checks how the configuration is put together from .env files, environment variables and
 * defaults. The parser is tested on plain text, and the rest runs in a fixture that points HOME
 * and the working directory at scratch directories, since both decide which .env is found. Two
 * entry points differ on purpose: get_config lets a file override the environment, while
 * applyLoadTimeEnvironment only fills in what is unset.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/core/config.hpp"
#include "app/core/exit.hpp"
#include "app/helpers/dotenv.hpp"
#include "tests/scratch_dir.hpp"
#include "util/error.hpp"

namespace fs = std::filesystem;
using namespace kx::app;

namespace {

TEST(Dotenv, ParsesTheUsualForms) {
    // A # starts a comment only after a blank, so x#y survives. Lines without = or without a name
    // are dropped, while A= gives an empty value. An unclosed quote loses its own entry, but
    // parsing resumes on the next line.
    struct Case {
        const char* text;
        DotenvEntries want;
    } cases[] = {
        {"A=1\nB=two\n", {{"A", "1"}, {"B", "two"}}},
        {"  A = spaced value  \n", {{"A", "spaced value"}}},
        {"# comment\n\nA=1 # trailing\nB=x#y\n", {{"A", "1"}, {"B", "x#y"}}},
        {"export A=1\n", {{"A", "1"}}},
        {"A='single # kept'\nB=\"dq \\\"q\\\" \\n\"\n",
         {{"A", "single # kept"}, {"B", "dq \"q\" \n"}}},
        {"A=\"multi\nline\"\nB=2\n", {{"A", "multi\nline"}, {"B", "2"}}},
        {"A=\nB\n=3\n", {{"A", ""}}},
        {"A=\"unclosed\nB=2\n", {{"B", "2"}}},
        {"A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parseDotenv(c.text), c.want) << c.text;
}

// A scratch home and working directory with the configuration variables cleared.
class ConfigEnv : public ::testing::Test {
  protected:
    kx::test::ScratchDir scratch{"kx-config"};
    // Initialised from scratch, so it has to be declared after it.
    fs::path root = scratch.path, home, work, oldCwd;
    std::string oldHome;

    void SetUp() override {
        home = root / "home";
        work = root / "work";
        fs::create_directories(home / ".kestrelix");
        fs::create_directories(work);
        // Copied into a string at once, because the pointer from getenv may not survive the setenv
        // below. An unset HOME becomes an empty string.
        oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
        oldCwd = fs::current_path();
        ::setenv("HOME", home.c_str(), 1);
        fs::current_path(work);
        // Values from the developer's own environment would otherwise decide the results.
        for (const char* v :
             {"KESTRELIX_IBKR_ACCOUNT_ID", "KESTRELIX_IBKR_HOST", "KESTRELIX_IBKR_PORT",
              "KESTRELIX_IBKR_CLIENT_ID", "KESTRELIX_REFRESH"})
            ::unsetenv(v);
    }
    // Runs before the members are destroyed, so the process has left the scratch directory by the
    // time scratch goes away.
    void TearDown() override {
        fs::current_path(oldCwd);
        ::setenv("HOME", oldHome.c_str(), 1);
    }
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before the caller reads it. The parent directory must exist.
    static void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
};

TEST_F(ConfigEnv, PrecedenceOfDotenvFilesAndEnvironment) {
    struct Case {
        const char* name;
        const char* workEnv;  // ./.env content; nullptr: none; "DIR": a directory
        const char* homeEnv;  // ~/.kestrelix/.env content; nullptr: none
        const char* envClientId;
        int wantClientId;
        double wantRefresh;
    } cases[] = {
        {"working-directory file wins over environment and home file",
         "KESTRELIX_IBKR_CLIENT_ID=7\n", "KESTRELIX_IBKR_CLIENT_ID=9\nKESTRELIX_REFRESH=1.5\n", "3",
         7, 3.33},
        {"home file is read when the working directory has none", nullptr,
         "KESTRELIX_REFRESH=1.5\n", nullptr, 0, 1.5},
        {"home file overrides the environment", nullptr, "KESTRELIX_IBKR_CLIENT_ID=9\n", "3", 9,
         3.33},
        {"a directory named .env stops the search", "DIR", "KESTRELIX_IBKR_CLIENT_ID=9\n", "3", 3,
         3.33},
        {"no file: environment", nullptr, nullptr, "5", 5, 3.33},
        {"no file, no environment: defaults", nullptr, nullptr, nullptr, 0, 3.33},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all, because an earlier row may have left a directory under this name instead of
        // a file.
        fs::remove_all(work / ".env");
        fs::remove_all(home / ".kestrelix" / ".env");
        ::unsetenv("KESTRELIX_IBKR_CLIENT_ID");
        ::unsetenv("KESTRELIX_REFRESH");
        ::setenv("KESTRELIX_IBKR_ACCOUNT_ID", "DU1", 1);
        if (c.workEnv && std::string(c.workEnv) == "DIR")
            fs::create_directory(work / ".env");
        else if (c.workEnv)
            write(work / ".env", c.workEnv);
        if (c.homeEnv) write(home / ".kestrelix" / ".env", c.homeEnv);
        if (c.envClientId) ::setenv("KESTRELIX_IBKR_CLIENT_ID", c.envClientId, 1);
        // Only one file is used and the two are never merged: in the first row the refresh stays
        // at the default 3.33 although the home file says 1.5. A directory named .env counts as
        // found but supplies nothing, so the environment's 3 stands.
        Config cfg = get_config();
        EXPECT_EQ(cfg.clientId, c.wantClientId);
        EXPECT_DOUBLE_EQ(cfg.refresh, c.wantRefresh);
        EXPECT_EQ(cfg.accountId, "DU1");
    }
}

TEST_F(ConfigEnv, AccountIdIsRequiredAndReadFirst) {
    ::setenv("KESTRELIX_IBKR_PORT", "abc", 1);
    // The port is bad as well, yet the result is an exit request with status 1 and not a
    // conversion error, which shows that the missing account is noticed first.
    try {
        get_config();
        FAIL() << "no exit request";
    } catch (const ExitRequest& e) {
        EXPECT_EQ(e.status(), 1);
    }
    ::setenv("KESTRELIX_IBKR_ACCOUNT_ID", "", 1);  // empty is accepted
    EXPECT_THROW(get_config(), kx::util::Error);   // then the bad port stops it
    ::unsetenv("KESTRELIX_IBKR_PORT");
    EXPECT_EQ(get_config().accountId, "");
}

TEST_F(ConfigEnv, ValuesConvertAsDocumented) {
    ::setenv("KESTRELIX_IBKR_ACCOUNT_ID", "DU1", 1);
    ::setenv("KESTRELIX_IBKR_HOST", "10.0.0.2", 1);
    ::setenv("KESTRELIX_IBKR_PORT", " 4002 ", 1);
    ::setenv("KESTRELIX_IBKR_CLIENT_ID", "12", 1);
    ::setenv("KESTRELIX_REFRESH", "0.5", 1);
    // The blanks around the port are accepted: " 4002 " reads as 4002.
    Config cfg = get_config();
    EXPECT_EQ(cfg.ibkrHost, "10.0.0.2");
    EXPECT_EQ(cfg.ibkrPort, 4002);
    EXPECT_EQ(cfg.clientId, 12);
    EXPECT_DOUBLE_EQ(cfg.refresh, 0.5);
    // An empty value is an error, not a request for the default. The last number does not fit an
    // int and is refused instead of being cut down.
    for (const char* bad : {"", "4.5", "12x", "99999999999"})
        EXPECT_THROW(parseConfigInt("KESTRELIX_IBKR_PORT", bad), kx::util::Error) << bad;
    // nan and inf are spellings that the standard conversions accept, so they have to be turned
    // away separately.
    for (const char* bad : {"", "fast", "nan", "inf"})
        EXPECT_THROW(parseConfigFloat("KESTRELIX_REFRESH", bad), kx::util::Error) << bad;
}

TEST_F(ConfigEnv, LoadTimeDefaultsKeepGivenValues) {
    ::unsetenv("KESTRELIX_DATA_DIR");
    ::setenv("SPDLOG_LEVEL", "DEBUG", 1);
    write(work / ".env", "KESTRELIX_IBKR_CLIENT_ID=4\n");
    ::setenv("KESTRELIX_IBKR_CLIENT_ID", "8", 1);
    applyLoadTimeEnvironment();
    // The file says 4, but the 8 already in the environment stays, the reverse of what get_config
    // does.
    EXPECT_STREQ(std::getenv("KESTRELIX_IBKR_CLIENT_ID"), "8");  // no override at load
    EXPECT_STREQ(std::getenv("SPDLOG_LEVEL"), "DEBUG");
    EXPECT_EQ(std::string(std::getenv("KESTRELIX_DATA_DIR")), (home / ".kestrelix").string());
    ::setenv("KESTRELIX_DATA_DIR", "/elsewhere", 1);
    // A second call leaves a directory set in the meantime alone, so the default is only for an
    // unset variable.
    applyLoadTimeEnvironment();
    EXPECT_STREQ(std::getenv("KESTRELIX_DATA_DIR"), "/elsewhere");
    ::unsetenv("KESTRELIX_DATA_DIR");
    ::unsetenv("SPDLOG_LEVEL");
}

}  // namespace
