#pragma once
// The kestrelix executable run as a user runs it: `start`, `stop`, `status` in a
// temporary home, data directory and working directory of their own, against a
// kx-gateway-sim child. The service it detaches is found by its PID file and
// ended by that pid, while that pid is still a process of this home.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "tests/scratch_dir.hpp"

namespace kx::test {

namespace fs = std::filesystem;

// A loopback port that is free now, below the kernel's ephemeral range (32768
// and up): a service that is stopped and started again binds its port anew, and
// an ephemeral port can meanwhile become the local end of any connection.
inline int freeLoopbackPort() {
    boost::asio::io_context io;
    std::mt19937 rng{std::random_device{}()};
    std::uniform_int_distribution<int> pick(20000, 31999);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int port = pick(rng);
        boost::asio::ip::tcp::acceptor a(io);
        boost::system::error_code ec;
        a.open(boost::asio::ip::tcp::v4(), ec);
        const boost::asio::ip::tcp::endpoint at(boost::asio::ip::make_address("127.0.0.1"),
                                                static_cast<unsigned short>(port));
        if (!ec) a.bind(at, ec);
        if (!ec) return port;
    }
    throw std::runtime_error("no free loopback port");
}

struct CommandResult {
    int status = -1;
    std::string output;  // standard output and error together
};

class ServiceProcess {
  public:
    // `ibkrPort`: where the service looks for IB Gateway.
    explicit ServiceProcess(int ibkrPort) : ibkrPort_(ibkrPort) {
        fs::create_directories(root / "home");
        fs::create_directories(root / "data");
        fs::create_directories(root / "work");
        port = freeLoopbackPort();
    }
    ~ServiceProcess() {
        if (auto pid = ownServicePid()) {
            ::kill(*pid, SIGKILL);
            for (int i = 0; i < 100 && ::kill(*pid, 0) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // Runs `kestrelix <args>` to its end (at most `limit`).
    CommandResult run(const std::vector<std::string>& args,
                      std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe");
        pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(out[1], 1);
            ::dup2(out[1], 2);
            ::close(out[0]);
            ::close(out[1]);
            if (::chdir((root / "work").c_str()) != 0) ::_exit(126);
            ::setenv("HOME", (root / "home").c_str(), 1);
            ::setenv("KESTRELIX_DATA_DIR", (root / "data").c_str(), 1);
            ::setenv("KESTRELIX_IBKR_ACCOUNT_ID", account.c_str(), 1);
            ::setenv("KESTRELIX_IBKR_PORT", std::to_string(ibkrPort_).c_str(), 1);
            ::unsetenv("KESTRELIX_IBKR_HOST");
            ::unsetenv("KESTRELIX_IBKR_CLIENT_ID");
            for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
            std::string bin = std::string(KX_BINARY_DIR) + "/kestrelix";
            std::vector<char*> argv{bin.data()};
            std::vector<std::string> copy = args;
            for (auto& a : copy) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(bin.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        CommandResult r;
        // The detached service keeps no copy of the pipe: end of file comes with the command.
        FILE* f = ::fdopen(out[0], "r");
        char buf[512];
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::fgets(buf, sizeof buf, f)) {
            r.output += buf;
            if (std::chrono::steady_clock::now() > deadline) break;
        }
        std::fclose(f);
        int st = 0;
        ::waitpid(pid, &st, 0);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return r;
    }

    CommandResult start(std::vector<std::string> extra = {}) const {
        std::vector<std::string> args{"start", "--port", std::to_string(port), "--ibkr-port",
                                      std::to_string(ibkrPort_)};
        args.insert(args.end(), extra.begin(), extra.end());
        return run(args);
    }

    std::optional<pid_t> servicePid() const {
        std::ifstream in(root / "home" / ".kestrelix" / "kestrelix.pid");
        long pid = 0;
        if (!(in >> pid) || pid <= 0) return std::nullopt;
        return static_cast<pid_t>(pid);
    }
    // The PID file's pid while it is a process started in this home: a service that
    // has ended leaves its pid to be reused by any other process of the machine.
    std::optional<pid_t> ownServicePid() const {
        auto pid = servicePid();
        if (!pid) return std::nullopt;
        std::ifstream in("/proc/" + std::to_string(*pid) + "/environ", std::ios::binary);
        const std::string home = "HOME=" + (root / "home").string();
        for (std::string var; std::getline(in, var, '\0');)
            if (var == home) return pid;
        return std::nullopt;
    }
    bool alive() const {
        auto pid = ownServicePid();
        if (!pid || ::kill(*pid, 0) != 0) return false;
        std::ifstream stat("/proc/" + std::to_string(*pid) + "/stat");
        std::string a, b, state;
        stat >> a >> b >> state;
        return state != "Z";
    }
    void killHard() const {
        auto pid = ownServicePid();
        if (!pid) return;
        ::kill(*pid, SIGKILL);
        for (int i = 0; i < 250 && ::kill(*pid, 0) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    // Every line of the app run logs written so far.
    std::string appLogs() const {
        std::string all;
        std::error_code ec;
        fs::path logs = root / "data" / "runlogs";
        if (!fs::exists(logs)) return all;
        for (const auto& e : fs::recursive_directory_iterator(logs, ec)) {
            const std::string name = e.path().filename().string();
            if (name.size() < 8 || name.substr(name.size() - 8) != "-app.log") continue;
            std::ifstream in(e.path());
            std::stringstream ss;
            ss << in.rdbuf();
            all += ss.str();
        }
        return all;
    }
    size_t logCount(const std::string& needle) const {
        std::string all = appLogs();
        size_t n = 0;
        for (size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1))
            ++n;
        return n;
    }

    // Polls `cond` every 50 ms for at most `limit`.
    static bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (cond()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return cond();
    }

    ScratchDir scratch{"kx-service"};
    fs::path root = scratch.path;
    int port = 0;
    std::string account = "DU1234567";
    std::map<std::string, std::string> env;

  private:
    int ibkrPort_;
};

}  // namespace kx::test
