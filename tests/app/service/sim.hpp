/*
 * Starts the simulator as a child process and gives tests its two ports and a control channel. The
 * constructor forks and executes the binary with port 0 for both listeners, then reads the child's
 * standard output through a pipe until both port numbers are known, so a constructed object is
 * ready for use. Each command opens its own connection to the control port, and the destructor
 * ends and reaps the child.
 */
#pragma once
// kx-gateway-sim as a child process on free ports, ended by pid.

#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "tests/startup.hpp"

namespace kx::test {

class GatewaySimProcess {
  public:
    // `extra`: more simulator options (a feed step every 200 ms unless they give one).
    explicit GatewaySimProcess(std::vector<std::string> extra = {}) {
        std::vector<std::string> args{std::string(KX_BINARY_DIR) + "/kx-gateway-sim", "--port", "0",
                                      "--control-port", "0"};
        if (std::find(extra.begin(), extra.end(), "--tick-ms") == extra.end())
            args.insert(args.end(), {"--tick-ms", "200"});
        args.insert(args.end(), extra.begin(), extra.end());
        // These pointers refer into the strings of `args`, so `args` must not change from here
        // until the exec.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        // The port lines, read as they come (ends early when the simulator ends).
        std::string text;
        const auto until = std::chrono::steady_clock::now() + STARTUP_LIMIT;
        while ((port == 0 || control == 0) && std::chrono::steady_clock::now() < until) {
            pollfd p{out[0], POLLIN, 0};
            // The short timeout lets the loop check its deadline again while the child prints
            // nothing.
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[256];
            const ssize_t n = ::read(out[0], buf, sizeof buf);
            // Zero means end of file: the parent has closed its own write end, so the child's exit
            // ends the stream.
            if (n <= 0) break;
            text.append(buf, static_cast<size_t>(n));
            port = lineValue(text, "PORT");
            control = lineValue(text, "CONTROL_PORT");
        }
        ::close(out[0]);
        if (port == 0 || control == 0) {
            // A constructor that throws gets no destructor call, so the child is ended and reaped
            // here.
            kill();
            throw std::runtime_error("kx-gateway-sim did not start: " + text);
        }
    }
    ~GatewaySimProcess() { kill(); }

    // One control command, one answer line.
    std::string command(const std::string& cmd) {
        namespace asio = boost::asio;
        asio::io_context io;
        asio::ip::tcp::socket s(io);
        s.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(control)});
        asio::write(s, asio::buffer(cmd + "\n"));
        asio::streambuf buf;
        asio::read_until(s, buf, '\n');
        std::string answer{asio::buffers_begin(buf.data()), asio::buffers_end(buf.data())};
        // `read_until` may take in bytes beyond the newline, so the answer is cut at the first
        // one.
        return answer.substr(0, answer.find('\n'));
    }
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        // Makes a later call, such as the destructor's after an explicit kill, return at once.
        pid_ = -1;
    }

    int port = 0;
    int control = 0;

  private:
    // The number of the complete line "<name>=<n>" in `text`; 0 before it.
    static int lineValue(const std::string& text, const std::string& name) {
        // The leading newline ties the name to a line start: "PORT" finds "PORT=5000" on the first
        // line but not the end of "CONTROL_PORT=5001".
        const std::string t = "\n" + text;
        size_t at = t.find("\n" + name + "=");
        if (at == std::string::npos) return 0;
        at += name.size() + 2;
        const size_t end = t.find('\n', at);
        // Without its newline, "PORT=50" may be the first part of "PORT=5000", so it still counts
        // as 0.
        return end == std::string::npos ? 0 : std::atoi(t.c_str() + at);
    }

    pid_t pid_ = -1;
};

}  // namespace kx::test
