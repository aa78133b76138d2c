#include "app/service/control.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spdlog/spdlog.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/core/config.hpp"
#include "app/feeds/http.hpp"
#include "app/service/options.hpp"
#include "app/service/pidfile.hpp"
#include "app/service/serve.hpp"
#include "util/log.hpp"

namespace kx::app::service {
namespace {

using namespace std::chrono_literals;

constexpr int STOP_POLLS = 20;
constexpr auto STOP_POLL_WAIT = 500ms;
constexpr auto HEALTH_TIMEOUT = 2s;
constexpr auto PORT_RELEASE_WAIT = 1s;
// A concurrent status or stop may hold the shared lock for a moment.
constexpr auto LOCK_WAIT = 1s;

// GET /health of the gateway at host:port; nothing when it does not answer in time.
std::optional<HttpGetResponse> getHealth(const std::string& host, int port,
                                         std::chrono::milliseconds timeout) {
    const bool v6 = host.find(':') != std::string::npos;
    HttpGetRequest request;
    request.url = fmt::format("http://{}:{}/health", v6 ? "[" + host + "]" : host, port);
    request.timeout = timeout;
    return httpGetBlocking(std::move(request));
}

void echo(const std::string& line) {
    std::cout << line << std::endl;
}

// Gone, or no longer the process that holds the PID file's lock.
bool serviceGone(pid_t pid) {
    return !is_process_running(pid) || !pidFileLocked();
}

void detachChild(PidLock& lock, const StartOptions& opts) {
    ::setsid();
    lock.writePid(::getpid());
    writeServiceOptions(opts);
    int null = ::open("/dev/null", O_RDWR);
    std::cout.flush();
    std::fflush(stdout);
    std::cerr.flush();
    std::fflush(stderr);
    // All three on the null device, so no file the service opens later becomes one of them.
    if (null >= 0) {
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        if (null > STDERR_FILENO) ::close(null);
    }
    // The console now goes to the null device: drop its sink rather than format for it.
    spdlog::default_logger()->sinks().clear();
}

std::string waitingLine(const StartOptions& opts) {
    return fmt::format("Kestrelix Gateway started; waiting for IB Gateway at {}:{}", opts.ibkrHost,
                       opts.ibkrPort);
}

// Waits until the child listens (READY_LISTENING on `readyFd`) and then answers
// /health. A child that is up but cannot reach IB Gateway yet (READY_WAITING, or
// still silent at the deadline) counts as started: it keeps retrying by itself.
// False when the child exits or does not answer.
bool waitForHealth(pid_t child, int readyFd, const StartOptions& opts) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(HEALTH_WAIT_MS);
    auto left = [&] {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        return static_cast<int>(std::max<long long>(0, ms.count()));
    };
    std::string host = connectHost(opts.host);
    pollfd p{readyFd, POLLIN, 0};
    int n;
    while ((n = ::poll(&p, 1, left())) < 0 && errno == EINTR) {
    }
    char byte = 0;
    ssize_t got = n > 0 ? ::read(readyFd, &byte, 1) : -1;
    ::close(readyFd);
    if (got != 1) {
        int st = 0;
        if (n > 0 && ::waitpid(child, &st, 0) == child) {
            kx::util::log::error("Kestrelix Gateway exited during start-up (status {})",
                                 WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
            return false;
        }
        if (::waitpid(child, &st, WNOHANG) == 0) {
            echo(waitingLine(opts));
            return true;
        }
        kx::util::log::error("Kestrelix Gateway did not start listening on {}:{}", host,
                             opts.port);
        return false;
    }
    if (byte == READY_WAITING) {
        echo(waitingLine(opts));
        return true;
    }
    while (left() > 0) {
        auto answer =
            getHealth(host, opts.port, std::chrono::milliseconds(std::min(left(), 500)));
        if (answer && answer->status == 200) return true;
        std::this_thread::sleep_for(50ms);
    }
    kx::util::log::error("Kestrelix Gateway did not answer on http://{}:{}/health", host,
                         opts.port);
    return false;
}

// Forks the service. The parent prints its line, waits for /health and returns the
// exit status; the child detaches, runs the service and returns its own status.
int launch(const Config& cfg, const StartOptions& opts, PidLock lock, const char* verb) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        kx::util::log::error("Failed to fork process: {}", std::strerror(errno));
        return 1;
    }
    std::cout.flush();
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) {
        kx::util::log::error("Failed to fork process: {}", std::strerror(errno));
        ::close(ready[0]);
        ::close(ready[1]);
        return 1;
    }
    if (pid == 0) {
        ::close(ready[0]);
        StartOptions recorded = opts;
        recorded.accountId = cfg.accountId;
        detachChild(lock, recorded);
        return runService(cfg.accountId, opts, opts.clientId.value_or(cfg.clientId), cfg.refresh,
                          ready[1]);
    }
    ::close(ready[1]);
    {
        PidLock parentCopy = std::move(lock);  // the child keeps the lock alone from here
    }
    echo(fmt::format("Kestrelix Gateway {} in background (PID: {})", verb, pid));
    return waitForHealth(pid, ready[0], opts) ? 0 : 1;
}

std::optional<PidLock> lockOrReport() {
    auto lock = PidLock::acquire(LOCK_WAIT);
    if (!lock) {
        auto pid = read_pid();
        kx::util::log::error("Kestrelix Gateway is already running (PID: {})",
                             pid ? std::to_string(*pid) : std::string("unknown"));
    }
    return lock;
}

// The not-running answers of status and stop; nothing when a service runs.
std::optional<int> reportNotRunning(const ServiceProbe& p) {
    switch (p.state) {
        case ServiceState::Running:
            return std::nullopt;
        case ServiceState::Stale:
            remove_pid_file();
            echo("Kestrelix Gateway is not running (stale PID file removed)");
            return 1;
        case ServiceState::Absent:
        case ServiceState::Unowned:
            break;
    }
    echo("Kestrelix Gateway is not running");
    return 1;
}

std::string colored(const std::string& text, const char* ansi) {
    if (!::isatty(STDOUT_FILENO)) return text;
    return std::string("\033[") + ansi + "m" + text + "\033[0m";
}

}  // namespace

int start(const StartArgs& args) {
    Config cfg = get_config();
    StartOptions opts{args.host, args.port, args.ibkrHost.value_or(cfg.ibkrHost),
                      args.ibkrPort.value_or(cfg.ibkrPort), args.clientId, {}};
    auto lock = lockOrReport();
    if (!lock) return 1;
    return launch(cfg, opts, std::move(*lock), "starting");
}

int status() {
    ServiceProbe p = probeService();
    if (auto rc = reportNotRunning(p)) return *rc;
    echo(fmt::format("Kestrelix Gateway is running (PID: {})", p.pid));
    auto opts = readServiceOptions();
    std::string host = connectHost(opts ? opts->host : GATEWAY_HOST);
    int port = opts ? opts->port : GATEWAY_PORT;
    auto answer = getHealth(host, port, HEALTH_TIMEOUT);
    nlohmann::ordered_json body;
    if (answer && answer->status == 200) body = nlohmann::ordered_json::parse(answer->body, nullptr, false);
    if (!body.is_object()) {
        // The gateway serves once the broker is connected: until then the service retries.
        if (opts)
            echo(fmt::format("  IBKR: started; waiting for IB Gateway at {}:{}", opts->ibkrHost,
                             opts->ibkrPort));
        else
            echo("  IBKR: Disconnected (API unreachable)");
        return 0;
    }
    auto c = body.find("ib_connected");
    bool connected = c != body.end() && c->is_boolean() && c->get<bool>();
    auto a = body.find("account_id");
    std::string account = "N/A";
    if (a != body.end() && !a->is_null())
        account = a->is_string() ? a->get<std::string>() : a->dump();
    echo("  IBKR: " + (connected ? colored("🟢", "32") : colored("🔴", "31")) + " " +
         (connected ? "Connected" : "Disconnected"));
    echo("  Account: " + account);
    return 0;
}

int stop() {
    ServiceProbe p = probeService();
    if (auto rc = reportNotRunning(p)) return *rc;
    if (::kill(p.pid, SIGTERM) != 0) {
        kx::util::log::error("Failed to send SIGTERM: {}", std::strerror(errno));
        return 1;
    }
    echo(fmt::format("Kestrelix Gateway stopping (PID: {})...", p.pid));
    for (int i = 0; i < STOP_POLLS; ++i) {
        std::this_thread::sleep_for(STOP_POLL_WAIT);
        if (serviceGone(p.pid)) {
            remove_pid_file();
            echo("Kestrelix Gateway stopped");
            return 0;
        }
    }
    bool killed = ::kill(p.pid, SIGKILL) == 0;
    remove_pid_file();
    echo(killed ? "Kestrelix Gateway force stopped (SIGKILL sent)"
                : "Kestrelix Gateway stopped (process already exited)");
    return 0;
}

bool doStop() {
    ServiceProbe p = probeService();
    if (p.state != ServiceState::Running) return false;
    if (::kill(p.pid, SIGTERM) != 0) return false;
    for (int i = 0; i < STOP_POLLS; ++i) {
        std::this_thread::sleep_for(STOP_POLL_WAIT);
        if (serviceGone(p.pid)) {
            remove_pid_file();
            return true;
        }
    }
    ::kill(p.pid, SIGKILL);
    remove_pid_file();
    return true;
}

int restart() {
    echo("Restarting Kestrelix Gateway...");
    std::optional<StartOptions> saved = readServiceOptions();
    // The running service's account stands in for one the configuration does not give
    // (the environment of its first start may be gone).
    if (saved && !saved->accountId.empty())
        ::setenv("KESTRELIX_IBKR_ACCOUNT_ID", saved->accountId.c_str(), 0);
    Config cfg = get_config();  // before the stop: a bad configuration keeps the service up
    StartOptions opts = saved.value_or(
        StartOptions{GATEWAY_HOST, GATEWAY_PORT, cfg.ibkrHost, cfg.ibkrPort, std::nullopt, {}});
    if (doStop()) {
        echo("Waiting for port release...");
        std::this_thread::sleep_for(PORT_RELEASE_WAIT);
    }
    auto lock = lockOrReport();
    if (!lock) return 1;
    return launch(cfg, opts, std::move(*lock), "restarting");
}

}  // namespace kx::app::service
