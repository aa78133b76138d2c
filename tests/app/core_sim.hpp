/*
 * Starts the gateway simulator as a child process, learns its ports from its output and stops it
 * again. The constructor returns only once both ports are known, so command() can connect straight
 * away.
 */
#pragma once
// kx-gateway-sim as a child process on free ports, ended by pid.

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

namespace kx::test {

class GatewaySimProcess {
  public:
    GatewaySimProcess() {
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            std::string bin = std::string(KX_BINARY_DIR) + "/kx-gateway-sim";
            ::execl(bin.c_str(), bin.c_str(), "--port", "0", "--control-port", "0", "--tick-ms",
                    "200", nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        // The parent has just closed its own write end; otherwise the loop below would not see end
        // of file when the child exits early, for instance after a failed exec.
        FILE* f = ::fdopen(out[0], "r");
        char line[128];
        while ((port == 0 || control == 0) && std::fgets(line, sizeof line, f)) {
            // The pattern must match from the start of the line, so "CONTROL_PORT=5001" leaves
            // `port` untouched and is picked up by the next call.
            std::sscanf(line, "PORT=%d", &port);
            std::sscanf(line, "CONTROL_PORT=%d", &control);
        }
        std::fclose(f);
        if (port == 0 || control == 0) throw std::runtime_error("kx-gateway-sim did not start");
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
        // read_until may leave bytes after the newline in the buffer, so the answer is cut at the
        // first one.
        return answer.substr(0, answer.find('\n'));
    }
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        // Makes a second call do nothing, so a test can stop the simulator early and the
        // destructor can still run.
        pid_ = -1;
    }

    int port = 0;
    int control = 0;

  private:
    pid_t pid_ = -1;
};

}  // namespace kx::test
