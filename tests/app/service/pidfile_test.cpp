#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <filesystem>
#include <fstream>

#include "app/service/pidfile.hpp"
#include "tests/scratch_dir.hpp"

namespace fs = std::filesystem;
using namespace kx::app::service;
using namespace std::chrono_literals;

namespace {

class PidFile : public ::testing::Test {
  protected:
    kx::test::ScratchDir scratch{"kx-pid"};
    fs::path home = scratch.path;
    std::string oldHome;

    void SetUp() override {
        oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
        ::setenv("HOME", home.c_str(), 1);
    }
    void TearDown() override { ::setenv("HOME", oldHome.c_str(), 1); }
    void writeRaw(const std::string& text) {
        fs::create_directories(home / ".kestrelix");
        std::ofstream(get_pid_file()) << text;
    }
    // A child that sleeps until killed; it inherits every open descriptor.
    static pid_t sleeper() {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::pause();
            ::_exit(0);
        }
        return pid;
    }
    static void reap(pid_t pid) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

TEST_F(PidFile, ReadsOnlyPositiveProcessIds) {
    EXPECT_EQ(read_pid(), std::nullopt);  // no file
    struct Case {
        const char* text;
        std::optional<pid_t> want;
    } cases[] = {
        {"4242", 4242},
        {" 4242\n", 4242},
        {"+17", 17},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"4.5", std::nullopt},
        {"0", std::nullopt},
        {"-1", std::nullopt},
        {"-4242", std::nullopt},
        {"99999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        writeRaw(c.text);
        EXPECT_EQ(read_pid(), c.want) << "'" << c.text << "'";
    }
}

TEST_F(PidFile, WriteCreatesTheDirectoryAndRemoveIsQuietWhenMissing) {
    write_pid(4242);
    std::ifstream in(get_pid_file());
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "4242");
    write_pid(7);
    EXPECT_EQ(read_pid(), 7);
    remove_pid_file();
    EXPECT_FALSE(fs::exists(get_pid_file()));
    EXPECT_NO_THROW(remove_pid_file());
}

TEST_F(PidFile, ProcessCheckNeverProbesGroupsOrAll) {
    EXPECT_TRUE(is_process_running(::getpid()));
    EXPECT_FALSE(is_process_running(0));
    EXPECT_FALSE(is_process_running(-1));
    pid_t child = sleeper();
    reap(child);
    EXPECT_FALSE(is_process_running(child));
}

TEST_F(PidFile, LockIsExclusiveAndWrittenInPlace) {
    auto lock = PidLock::acquire(0ms);
    ASSERT_TRUE(lock);
    EXPECT_TRUE(pidFileLocked());
    EXPECT_FALSE(PidLock::acquire(50ms));  // a second start is refused
    lock->writePid(123456);
    EXPECT_EQ(read_pid(), 123456);
    lock->writePid(42);  // shorter id: no digits of the old one remain
    EXPECT_EQ(read_pid(), 42);
    lock.reset();
    EXPECT_FALSE(pidFileLocked());
    EXPECT_TRUE(PidLock::acquire(0ms));
}

TEST_F(PidFile, ProbeTellsTheServiceFromAReusedId) {
    EXPECT_EQ(probeService().state, ServiceState::Absent);

    writeRaw("0");
    EXPECT_EQ(probeService().state, ServiceState::Absent);

    // A live process that is not the service (this test), no lock held: stale.
    writeRaw(std::to_string(::getpid()));
    EXPECT_EQ(probeService().state, ServiceState::Stale);

    // The lock is held by another process than the one the file names: a start in progress.
    pid_t other = sleeper();
    {
        auto lock = PidLock::acquire(0ms);
        ASSERT_TRUE(lock);
        lock->writePid(other);
        EXPECT_EQ(probeService().state, ServiceState::Unowned);
    }
    reap(other);

    // A service: the named process holds the locked file.
    pid_t service;
    {
        auto lock = PidLock::acquire(0ms);
        ASSERT_TRUE(lock);
        service = sleeper();  // inherits the locked descriptor
        lock->writePid(service);
    }
    ServiceProbe p = probeService();
    EXPECT_EQ(p.state, ServiceState::Running);
    EXPECT_EQ(p.pid, service);
    EXPECT_TRUE(processHoldsPidFile(service));
    reap(service);
    EXPECT_EQ(probeService().state, ServiceState::Stale);
}

}  // namespace
