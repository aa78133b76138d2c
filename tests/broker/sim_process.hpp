/*
 * Starts the simulator with its standard output on a pipe and reads the two port numbers from what
 * it prints, so a constructed object can be connected to at once. Each control command uses a
 * connection of its own. Stopping asks the child to end, then forces it, and collects its exit
 * status either way.
 */
#pragma once
// Test helper: runs kx-gateway-sim as a child process on free ports and ends it
// by pid when destroyed.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/startup.hpp"

namespace kx::broker::test {

class SimProcess {
  public:
    explicit SimProcess(std::vector<std::string> extraArgs = {}) {
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe failed");
        std::vector<std::string> args = {std::string(KX_BINARY_DIR) + "/kx-gateway-sim", "--port",
                                         "0", "--control-port", "0"};
        // A feed step every 50 ms unless the test sets its own.
        if (std::find(extraArgs.begin(), extraArgs.end(), "--tick-ms") == extraArgs.end())
            args.insert(args.end(), {"--tick-ms", "50"});
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        pid_ = fork();
        if (pid_ == 0) {
            // The simulator ends with the test process, even when that one is killed.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            // The pointers refer to the strings in args, which must stay unchanged until execv;
            // the list has to end with a null pointer.
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Reached only when execv fails. _exit skips the exit handlers and stream buffers
            // copied from the test process.
            _exit(127);
        }
        // With this end left open in the parent, read would not report end of file when the child
        // ends.
        close(out[1]);
        // Read "PORT=" and "CONTROL_PORT=" (ends early when the simulator ends).
        std::string text;
        const auto until = std::chrono::steady_clock::now() + kx::test::STARTUP_LIMIT;
        while ((port == 0 || controlPort == 0) && std::chrono::steady_clock::now() < until) {
            pollfd p{out[0], POLLIN, 0};
            // The short poll lets the loop look at the deadline again while the child is silent.
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[256];
            ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            // A read may stop in the middle of a line, so the text is collected and searched from
            // its start each time.
            text.append(buf, static_cast<size_t>(n));
            port = valueOf(text, "PORT");
            controlPort = valueOf(text, "CONTROL_PORT");
        }
        close(out[0]);
        if (port == 0 || controlPort == 0) {
            // The destructor does not run when the constructor throws, so the child has to be
            // ended here.
            stop();
            throw std::runtime_error("kx-gateway-sim did not start: " + text);
        }
    }
    ~SimProcess() { stop(); }
    // A copy would hold the same pid and end the same child a second time.
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Sends one control command and returns the answer line (blocking, bounded).
    std::string control(const std::string& command) const {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(controlPort);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The two seconds limit each receive. A failed connection or a timeout before the first
        // character gives an empty answer.
        timeval tv{2, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::string answer;
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            std::string line = command + "\n";
            if (write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
                char c;
                while (read(fd, &c, 1) == 1 && c != '\n') answer += c;
            }
        }
        close(fd);
        return answer;
    }

    // Waits up to 50 * 20 ms, about one second, before SIGKILL. Setting pid_ to -1 makes a later
    // call, such as the destructor's, do nothing.
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        for (int k = 0; k < 50; ++k) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            usleep(20000);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    uint16_t port = 0;
    uint16_t controlPort = 0;

  private:
    // The number after "<name>=" at the start of a complete line, or 0.
    static uint16_t valueOf(const std::string& text, const std::string& name) {
        // The added newline lets the first line match too, and keeps "PORT" from matching inside
        // "CONTROL_PORT=".
        std::string t = "\n" + text;
        size_t at = t.find("\n" + name + "=");
        if (at == std::string::npos) return 0;
        at += name.size() + 2;
        size_t end = t.find('\n', at);
        // Without its newline the number may be cut short, such as 40 out of 4001, so the line
        // counts as not there yet.
        if (end == std::string::npos) return 0;
        return static_cast<uint16_t>(std::stoi(t.substr(at, end - at)));
    }

    pid_t pid_ = -1;
};

}  // namespace kx::broker::test
