// Run-log names, folders, levels and line format, checked on disk.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <date/tz.h>
#include <spdlog/spdlog.h>

#include "app/core/logsetup.hpp"
#include "app/core/retention.hpp"
#include "util/error.hpp"
#include "util/log.hpp"
#include "util/secrets.hpp"

namespace kx::app {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string lineWith(const std::string& text, const std::string& part) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find(part) != std::string::npos) return line;
    }
    return {};
}

// The detached service's setup: standard output on the null device meanwhile.
LogSession setupDetachedLogging() {
    std::fflush(stdout);
    int console = ::dup(STDOUT_FILENO);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    LogSession session = setupLogging(3, date::locate_zone("US/Eastern"));
    ::dup2(console, STDOUT_FILENO);
    ::close(console);
    ::close(null);
    return session;
}

TEST(LogSetup, FileNamesCarryTheClientAndTheZonedStart) {
    using namespace std::chrono;
    const auto* ny = date::locate_zone("US/Eastern");
    auto at = [&](int64_t micros) {
        auto local = date::local_days{date::year(2025) / 3 / 7} + hours(9) + minutes(30) +
                     seconds(15) + microseconds(micros);
        return date::zoned_time<microseconds>(ny, local);
    };
    EXPECT_EQ(logFileName(3, at(250113)), "kx-id=3-2025-03-07_09:30:15.250113-05:00");
    EXPECT_EQ(logFileName(3, at(0)), "kx-id=3-2025-03-07_09:30:15-05:00");
}

TEST(LogSetup, FunctionNamesFromCompilerSignatures) {
    struct Case {
        const char* pretty;
        const char* name;
    } cases[] = {
        {"boost::asio::awaitable<void> kx::app::AppRecord::reconnect()", "reconnect"},
        {"void kx::app::AppRecord::onDisconnected()::<lambda()>", "onDisconnected"},
        {"std::vector<std::pair<int, int> > kx::f(const std::map<int, int>&)", "f"},
        {"int main(int, char**)", "main"},
        {"virtual void kx::app::{anonymous}::LogSetup_X_Test::TestBody()", "TestBody"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(logFunctionName(c.pretty), c.name) << c.pretty;
}

TEST(LogSetup, SourceLayersFromFilePaths) {
    struct Case {
        const char* file;
        const char* layer;
    } cases[] = {
        {"/work/kx/broker/client.cpp", "broker"},
        {"/home/broker/kx/app/cli.cpp", "app"},  // the innermost folder counts
        {"/work/kx/tests/broker/client_test.cpp", "broker"},
        {"/work/kx/tests/app/x_test.cpp", "app"},
        {"broker/client.cpp", "broker"},
        {"/work/brokerage/x.cpp", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(util::log::layerOf(c.file), c.layer) << c.file;
}

// One session's three run logs; `run` tells the data directories apart.
void checkSession(int run) {
    fs::path data = fs::temp_directory_path() /
                    ("kx-logsetup-" + std::to_string(getpid()) + "-" + std::to_string(run));
    fs::remove_all(data);
    ::setenv("KESTRELIX_DATA_DIR", data.c_str(), 1);
    ::unsetenv("KESTRELIX_LOGDIR");
    auto saved = spdlog::default_logger();
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("logsetup-test"));

    LogSession session = setupLogging(3, date::locate_zone("US/Eastern"));
    util::log::debug("a debug line");
    util::log::write("FRAME", "a | table");
    util::log::write("ARGS", "some args");
    const int errorLine = __LINE__ + 1;
    util::log::error("an error line");
    spdlog::get(IBKR_CHANNEL)->info("from the broker channel");
    // Records of the broker client's own sources go to its channel only.
    util::log::write("INFO", "from broker code", {"/src/kx/broker/client.cpp", 88, "connect"});
    util::log::write("DEBUG", "broker code debug", {"/src/kx/broker/client.cpp", 89, "connect"});
    // A file name built at run time, its buffer then reused for another layer's file:
    // each record is routed by the name it carries.
    char built[64];
    std::snprintf(built, sizeof built, "%s", "/src/kx/broker/built.cpp");
    util::log::write("INFO", "built broker name", {built, 1, "make"});
    std::snprintf(built, sizeof built, "%s", "/src/kx/app/built.cpp");
    util::log::write("INFO", "built app name", {built, 2, "make"});
    spdlog::get(IBKR_CHANNEL)->debug("broker debug");
    spdlog::set_default_logger(saved);
    spdlog::get(IBKR_CHANNEL)->flush();  // lines below warning wait for the periodic flush

    std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    fs::path folder = data / "runlogs" / std::to_string(local.tm_year + 1900) /
                      fmt::format("{:02d}", local.tm_mon + 1);
    ASSERT_EQ(fs::path(session.prefix).parent_path(), folder);
    EXPECT_EQ(fs::path(session.prefix).filename().string().rfind("kx-id=3-", 0), 0u);
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path().filename());
    EXPECT_EQ(files.size(), 3u);
    const std::string plain = slurp(session.prefix + "-app.log");
    const std::string color = slurp(session.prefix + "-app-color.log");
    const std::string ibkr = slurp(session.prefix + "-ibkr.log");

    EXPECT_EQ(plain.find("Logging session with prefix"), std::string::npos);
    EXPECT_EQ(color.find("Logging session with prefix"), std::string::npos);
    for (const std::string* f : {&plain, &color}) {
        EXPECT_NE(f->find("a debug line"), std::string::npos);
        EXPECT_EQ(f->find("from the broker channel"), std::string::npos);
        EXPECT_EQ(f->find("from broker code"), std::string::npos);
        EXPECT_EQ(f->find("built broker name"), std::string::npos);
        EXPECT_NE(f->find("built app name"), std::string::npos);
    }
    std::string frame = lineWith(plain, "a | table");
    ASSERT_FALSE(frame.empty());
    // "2026-12-19 05:00:00.123 | FRAME    | module:function:line - a | table"
    EXPECT_EQ(frame.substr(23, 14), " | FRAME    | ");
    EXPECT_EQ(frame.find('\033'), std::string::npos);
    std::string frameColor = lineWith(color, "a | table");
    EXPECT_NE(frameColor.find("| FRAME    | "), std::string::npos);  // no colour around the level
    EXPECT_NE(lineWith(color, "some args").find("\033[34mARGS    \033[0m"), std::string::npos);
    EXPECT_NE(lineWith(color, "an error line").find("\033[31m\033[1mERROR   "), std::string::npos);
    EXPECT_NE(lineWith(plain, "some args").find("| ARGS     | "), std::string::npos);
    // The place of the logging call: module, function, line.
    EXPECT_NE(lineWith(plain, "an error line")
                  .find(fmt::format(" | app.core.logsetup_test:checkSession:{} - ", errorLine)),
              std::string::npos)
        << lineWith(plain, "an error line");
    EXPECT_EQ(util::log::level("FRAME").no, 25);
    EXPECT_EQ(util::log::level("ARGS").no, 40);

    std::string b = lineWith(ibkr, "from the broker channel");
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(b[19], ',');  // YYYY-MM-DD HH:MM:SS,mmm message
    EXPECT_EQ(b.substr(23), " from the broker channel");
    EXPECT_EQ(ibkr.find("broker debug"), std::string::npos);
    EXPECT_EQ(lineWith(ibkr, "from broker code").substr(23), " from broker code");
    EXPECT_EQ(ibkr.find("broker code debug"), std::string::npos);
    EXPECT_EQ(ibkr.find("an error line"), std::string::npos);
    EXPECT_NE(ibkr.find("built broker name"), std::string::npos);
    EXPECT_EQ(ibkr.find("built app name"), std::string::npos);
    fs::remove_all(data);
}

// Twice in one process, as after an earlier test or a second record: each session
// writes its own three files, whatever ran before.
TEST(LogSetup, ThreeRunLogsWithLevelsAndRecordLines) {
    checkSession(1);
    checkSession(2);
}

// The detached service's setup (standard output on the null device): lines below
// warning wait in the sink; a warning writes them first, in order, and a flush
// writes the rest.
TEST(LogSetup, QueuedLinesReachTheFilesInOrder) {
    fs::path data = fs::temp_directory_path() / ("kx-logsetup-queue-" + std::to_string(getpid()));
    fs::remove_all(data);
    ::setenv("KESTRELIX_DATA_DIR", data.c_str(), 1);
    ::unsetenv("KESTRELIX_LOGDIR");
    auto saved = spdlog::default_logger();
    auto logger = std::make_shared<spdlog::logger>("logsetup-queue-test");
    spdlog::set_default_logger(logger);
    LogSession session = setupDetachedLogging();

    auto inOrder = [&](const std::vector<std::string>& texts) {
        for (const char* suffix : {"-app.log", "-app-color.log"}) {
            std::string file = slurp(session.prefix + suffix);
            size_t at = 0;
            for (const auto& t : texts) {
                size_t found = file.find(t, at);
                EXPECT_NE(found, std::string::npos) << suffix << ": " << t;
                if (found != std::string::npos) at = found;
            }
        }
    };
    util::log::info("queued one");
    util::log::write("FRAME", "queued two");
    util::log::warning("the warning");
    inOrder({"queued one", "queued two", "the warning"});
    EXPECT_NE(lineWith(slurp(session.prefix + "-app-color.log"), "the warning")
                  .find("\033[33m\033[1mWARNING \033[0m"),
              std::string::npos);
    util::log::debug("after the warning");
    logger->flush();
    inOrder({"queued one", "the warning", "after the warning"});
    spdlog::set_default_logger(saved);
    fs::remove_all(data);
}

// A looping caller's lines: repeats are folded into a count, a file past the
// rotation size moves to ".1" and starts anew, and secrets never reach a file.
TEST(LogSetup, RepeatsFoldFilesRotateAndSecretsAreMasked) {
    fs::path data = fs::temp_directory_path() / ("kx-logsetup-bound-" + std::to_string(getpid()));
    fs::remove_all(data);
    ::setenv("KESTRELIX_DATA_DIR", data.c_str(), 1);
    ::unsetenv("KESTRELIX_LOGDIR");
    ::setenv("KESTRELIX_LOG_ROTATE_BYTES", "200000", 1);
    util::addSecret("tk-Hidden-0123456789");
    auto saved = spdlog::default_logger();
    auto logger = std::make_shared<spdlog::logger>("logsetup-bound-test");
    spdlog::set_default_logger(logger);
    LogSession session = setupDetachedLogging();
    ::unsetenv("KESTRELIX_LOG_ROTATE_BYTES");

    for (int i = 0; i < 5000; ++i) util::log::info("the same line");
    util::log::info("another line");
    for (int i = 0; i < 3; ++i) util::log::warning("a repeated warning");
    // A repeat still folds when the writer took the line before it.
    for (int i = 0; i < 2; ++i) {
        util::log::info("a line around a flush");
        logger->flush();
    }
    util::log::info("token tk-Hidden-0123456789 in TRADIER_KEY=tk-Hidden-0123456789");
    logger->flush();
    for (const char* suffix : {"-app.log", "-app-color.log"}) {
        SCOPED_TRACE(suffix);
        const std::string file = slurp(session.prefix + suffix);
        size_t same = 0;
        for (size_t at = file.find("the same line"); at != std::string::npos;
             at = file.find("the same line", at + 1))
            ++same;
        EXPECT_EQ(same, 1u);
        EXPECT_NE(file.find("\u2026 repeated 4999 times"), std::string::npos);
        EXPECT_LT(file.find("\u2026 repeated 4999 times"), file.find("another line"));
        EXPECT_NE(file.find("\u2026 repeated 2 times"), std::string::npos);
        const size_t around = file.find("a line around a flush");
        EXPECT_EQ(file.find("a line around a flush", around + 1), std::string::npos);
        EXPECT_LT(around, file.find("\u2026 repeated 1 times"));
        EXPECT_EQ(file.find("tk-Hidden-0123456789"), std::string::npos);
        EXPECT_NE(file.find("token *** in TRADIER_KEY=***"), std::string::npos);
    }

    // Distinct lines past the bound, also on the broker channel: every file rotates,
    // each stays near the bound.
    auto ibkr = spdlog::get(IBKR_CHANNEL);
    for (int i = 0; i < 6000; ++i) {
        util::log::info("line number {} of a long run", i);
        ibkr->info("line number {} of a long run", i);
    }
    logger->flush();
    ibkr->flush();
    for (const char* suffix : {"-app.log", "-app-color.log", "-ibkr.log"}) {
        SCOPED_TRACE(suffix);
        const fs::path file = session.prefix + suffix;
        ASSERT_TRUE(fs::exists(file.string() + ".1"));
        EXPECT_LE(fs::file_size(file), 200000u + (64u << 10));
        EXPECT_LE(fs::file_size(file.string() + ".1"), 200000u + (64u << 10));
        EXPECT_NE(slurp(file).find("line number 5999 of a long run"), std::string::npos);
    }
    spdlog::set_default_logger(saved);
    fs::remove_all(data);
}

uint64_t runLogBytes(const fs::path& root) {
    // The service's own pruning may remove a file while the folder is read.
    uint64_t total = 0;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(root, ec)) {
        if (!e.path().filename().string().starts_with("kx-id=")) continue;
        std::error_code gone;
        if (!e.is_regular_file(gone)) continue;
        const uint64_t size = e.file_size(gone);
        if (!gone) total += size;
    }
    return total;
}

// Starts over days: the run logs of all starts stay within the folder's bound,
// the oldest go first, the files a running service writes and files that are
// no run logs stay, and runs past the age bound go with their empty folders.
TEST(LogSetup, TheRunLogFolderStaysWithinItsBoundOverManyStarts) {
    using namespace std::chrono;
    fs::path data = fs::temp_directory_path() / ("kx-logsetup-keep-" + std::to_string(getpid()));
    fs::remove_all(data);
    ::setenv("KESTRELIX_DATA_DIR", data.c_str(), 1);
    ::unsetenv("KESTRELIX_LOGDIR");
    ::setenv("KESTRELIX_LOG_ROTATE_BYTES", "100000", 1);
    ::setenv("KESTRELIX_LOG_KEEP_MB", "0.5", 1);
    ::setenv("KESTRELIX_LOG_KEEP_DAYS", "30", 1);
    const uint64_t bound = 512u << 10;
    const fs::path root = data / "runlogs";
    auto write = [](const fs::path& p, size_t bytes, fs::file_time_type when) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << std::string(bytes, 'x');
        // A moved clock (scripts/test-clock) may shift the times read back but not
        // the ones written: write again by what reads back, so the service sees `when`.
        fs::last_write_time(p, when);
        fs::last_write_time(p, when - (fs::last_write_time(p) - when));
    };
    const auto now = fs::file_time_type::clock::now();
    const fs::path aged = root / "2020" / "01" / "kx-id=9-2020-01-02_09:30:00-05:00-app.log";
    write(aged, 1000, now - hours(24 * 40));
    // Another client's service, still running: its file is old but open and in use.
    const fs::path running = root / "2021" / "05" / "kx-id=8-2021-05-03_09:30:00-04:00-app.log";
    write(running, 200000, now - hours(24 * 3));
    const int held = ::open(running.c_str(), O_RDONLY);
    ASSERT_TRUE(kx::app::markInUse(held));
    const fs::path notes = root / "2021" / "05" / "notes.txt";
    write(notes, 600000, now - hours(24 * 3));

    auto saved = spdlog::default_logger();
    auto logger = std::make_shared<spdlog::logger>("logsetup-keep-test");
    spdlog::set_default_logger(logger);
    auto ibkr = [] { return spdlog::get(IBKR_CHANNEL); };
    std::vector<std::string> prefixes;
    for (int start = 0; start < 12; ++start) {
        SCOPED_TRACE(start);
        prefixes.push_back(setupDetachedLogging().prefix);
        // Pruned at the start, at the latest by the second pass that follows it.
        const auto deadline = steady_clock::now() + seconds(10);
        while (runLogBytes(root) > bound && steady_clock::now() < deadline)
            std::this_thread::sleep_for(milliseconds(20));
        EXPECT_LE(runLogBytes(root), bound);
        for (int i = 0; i < 1500; ++i) {
            util::log::info("start {} line {} of a day's trading", start, i);
            if (i % 4 == 0) ibkr()->info("start {} broker line {}", start, i);
        }
        logger->flush();
        ibkr()->flush();
        std::this_thread::sleep_for(milliseconds(2));  // the next start's name differs
    }
    EXPECT_FALSE(fs::exists(aged));
    EXPECT_FALSE(fs::exists(root / "2020"));
    EXPECT_TRUE(fs::exists(running));
    EXPECT_TRUE(fs::exists(notes));
    for (const char* suffix : {"-app.log", "-app-color.log", "-ibkr.log"}) {
        EXPECT_FALSE(fs::exists(prefixes.front() + suffix)) << suffix;
        EXPECT_TRUE(fs::exists(prefixes.back() + suffix)) << suffix;
    }
    ::close(held);
    spdlog::set_default_logger(saved);
    for (const char* v :
         {"KESTRELIX_LOG_ROTATE_BYTES", "KESTRELIX_LOG_KEEP_MB", "KESTRELIX_LOG_KEEP_DAYS"})
        ::unsetenv(v);
    // A prune of the last start may still be removing files beside this.
    std::error_code ec;
    for (int tries = 0; tries < 50 && fs::exists(data); ++tries) {
        fs::remove_all(data, ec);
        if (ec) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The bound's settings: defaults a trader does not notice, fractions for small
// bounds, and no bound at all from a value that is no positive number.
TEST(LogSetup, RetentionSettings) {
    using namespace std::chrono;
    ::unsetenv("KX_TEST_KEEP_MB");
    ::unsetenv("KX_TEST_KEEP_DAYS");
    RetentionBound plain = retentionSetting("KX_TEST");
    EXPECT_EQ(plain.bytes, uint64_t{2} << 30);
    EXPECT_EQ(plain.age, hours(24 * 30));
    ::setenv("KX_TEST_KEEP_MB", "0.5", 1);
    ::setenv("KX_TEST_KEEP_DAYS", "1.5", 1);
    RetentionBound small = retentionSetting("KX_TEST");
    EXPECT_EQ(small.bytes, 512u << 10);
    EXPECT_EQ(small.age, hours(36));
    for (const char* bad : {"0", "-1", "lots", "nan"}) {
        ::setenv("KX_TEST_KEEP_MB", bad, 1);
        EXPECT_THROW(retentionSetting("KX_TEST"), util::Error) << bad;
    }
    ::unsetenv("KX_TEST_KEEP_MB");
    ::unsetenv("KX_TEST_KEEP_DAYS");
}

}  // namespace
}  // namespace kx::app
