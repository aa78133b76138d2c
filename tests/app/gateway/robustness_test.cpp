// Hostile requests against the gateway over a real socket: none may crash or stall
// it. After each one /health still answers.

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/write.hpp>

#include "tests/app/core/logcapture.hpp"
#include "tests/app/gateway/harness.hpp"

namespace {

using kx::app::cmds::CommandClass;
using kx::app::cmds::OpMap;
using kx::test::GatewayHarness;

CommandClass rid{"IOpRID", "kestrelix.cmds.connection.rid", {{}, "Request ids\n"}, {}, {}};

// The map is static and points at the namespace-scope rid, so the returned reference and the
// pointer in it outlive every gateway built from them.
const OpMap& oneCommand() {
    static const OpMap map = {{"Connection", {{"rid", &rid}}}};
    return map;
}

// Content-Length counts the body's bytes, so bodies with NULs or broken UTF-8 are announced at
// their true size. extraHeaders goes in as it stands and must end each of its lines with CRLF.
std::string post(const std::string& host, const std::string& body,
                 const std::string& extraHeaders = "") {
    return "POST /api/v1/execute HTTP/1.1\r\nHost: " + host +
           "\r\nContent-Type: application/json\r\n" + extraHeaders +
           "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
           body;
}

TEST(GatewayRobustness, HostileRequestsGetAnAnswerAndTheServiceStaysUp) {
    GatewayHarness gw(oneCommand());
    const std::string host = "127.0.0.1:" + std::to_string(gw.port());
    // Balanced JSON, 100000 levels deep: a parser that recurses once per level could run out of
    // stack here instead of answering 422.
    const std::string deepArray = std::string(100000, '[') + std::string(100000, ']');
    std::string deepObject;
    for (int i = 0; i < 20000; ++i) deepObject += R"({"a":)";
    deepObject += "1" + std::string(20000, '}');
    // The oversized case announces 50000000 bytes but sends eight, so the 413 has to come from the
    // header without waiting for the body. The NUL case passes its length, 14, because a string
    // built from the literal alone would end at the embedded NUL. The last case is valid JSON with
    // a string for cmd, so it gets past validation and fails as an unknown command with 404.
    struct Case {
        const char* name;
        std::string text;
        unsigned want;
    } cases[] = {
        {"nested array body", post(host, deepArray), 422},
        {"nested object as cmd", post(host, R"({"cmd":)" + deepObject + "}"), 422},
        {"nested array unclosed", post(host, std::string(150000, '[')), 422},
        {"oversized body", "POST /api/v1/execute HTTP/1.1\r\nHost: " + host +
                               "\r\nContent-Type: application/json\r\nContent-Length: "
                               "50000000\r\n\r\n{\"cmd\":\"",
         413},
        {"invalid UTF-8", post(host, "{\"cmd\":\"rid \xff\xfe\xc3\"}"), 422},
        {"NUL in the JSON text", post(host, std::string("{\"cmd\":\"r\0id\"}", 14)), 422},
        {"NUL in a header",
         "GET /health HTTP/1.1\r\nHost: " + host + "\r\nX-A: a" + std::string(1, '\0') +
             "b\r\n\r\n",
         400},
        {"huge header", "GET /health HTTP/1.1\r\nHost: " + host + "\r\nX-Big: " +
                            std::string(64 * 1024, 'h') + "\r\n\r\n",
         431},
        {"many headers", [&] {
             std::string t = "GET /health HTTP/1.1\r\nHost: " + host + "\r\n";
             // 3000 lines of 8 to 11 bytes add up to about 32 KB, so the headers are refused for
             // their total although no single one is large.
             for (int i = 0; i < 3000; ++i) t += "X-" + std::to_string(i) + ": v\r\n";
             return t + "\r\n";
         }(),
         431},
        {"number out of range", post(host, R"({"cmd":1e999999})"), 422},
        {"duplicate keys", post(host, R"({"cmd":"rid","cmd":5})"), 422},
        {"cmd of a NUL and blanks", post(host, R"({"cmd":"\u0000\t\n"})"), 404},
    };
    for (const auto& c : cases) {
        auto r = gw.raw(c.text);
        EXPECT_EQ(r.status, c.want) << c.name << ": " << r.body.substr(0, 200);
        EXPECT_LT(r.body.size(), 4096u) << c.name << ": the answer does not echo the body";
        // Asked after each case rather than once at the end, so a crash or a stall is pinned on
        // the request that caused it.
        EXPECT_EQ(gw.get("/health").status, 200u) << "after " << c.name;
    }
}

TEST(GatewayRobustness, SlowAndResetConnectionsDoNotHoldTheServer) {
    GatewayHarness gw(oneCommand());
    const std::string host = "127.0.0.1:" + std::to_string(gw.port());
    namespace asio = boost::asio;
    asio::io_context io;
    std::vector<asio::ip::tcp::socket> slow;
    // Each socket announces 100 body bytes and sends four, which leaves the server waiting for the
    // rest. The vector keeps all twenty open while the checks below run.
    for (int i = 0; i < 20; ++i) {
        slow.emplace_back(io);
        slow.back().connect({asio::ip::make_address("127.0.0.1"), gw.port()});
        // Half a request, never finished.
        asio::write(slow.back(), asio::buffer("POST /api/v1/execute HTTP/1.1\r\nHost: " + host +
                                              "\r\nContent-Length: 100\r\n\r\n{\"cm"));
    }
    // These requests stop before the blank line that ends the headers. Lingering for zero seconds
    // makes close send a reset instead of an orderly end, so the server meets a read error rather
    // than an end of stream.
    for (int i = 0; i < 20; ++i) {
        asio::ip::tcp::socket s(io);
        s.connect({asio::ip::make_address("127.0.0.1"), gw.port()});
        asio::write(s, asio::buffer("GET /health HTTP/1.1\r\nHost: " + host + "\r\n"));
        // Closed with a reset, mid-request.
        s.set_option(asio::socket_base::linger(true, 0));
        s.close();
    }
    // The first check runs while the twenty unfinished requests are still open, the second after
    // they were cut off in mid-body.
    EXPECT_EQ(gw.get("/health").status, 200u);
    slow.clear();
    EXPECT_EQ(gw.get("/health").status, 200u);
}

// The count includes the entries for . and .. and the descriptor of the directory stream itself,
// so it is three more than the number open before the call. It is 0 when the directory can't be
// opened.
size_t openDescriptors() {
    size_t n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d)) ++n;
        ::closedir(d);
    }
    return n;
}

// Out of descriptors, accept fails until connections close: the server must wait
// between attempts and log the failure once, not spin and flood the log.
TEST(GatewayRobustness, AcceptFailuresBackOffAndLogOnce) {
    // Declared before the gateway so that it is there for the server's first log line and is
    // destroyed after the server.
    kx::test::LogCapture log;
    GatewayHarness gw(oneCommand());
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    // With N descriptors open and no gaps in their numbers, openDescriptors gives N + 3 and the
    // limit becomes N + 7. That leaves room for a few accepted connections, far fewer than the 40
    // that the child opens.
    low.rlim_cur = openDescriptors() + 4;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    // The clients live in a child process because the limit counts per process: the child raises
    // its own again and can hold 40 sockets, while the server in the parent stays short of
    // descriptors.
    pid_t child = ::fork();
    if (child == 0) {
        ::setrlimit(RLIMIT_NOFILE, &saved);
        boost::asio::io_context io;
        std::vector<boost::asio::ip::tcp::socket> idle;
        for (int i = 0; i < 40; ++i) {
            idle.emplace_back(io);
            // The error code form keeps a failed connect from throwing in the child. Connects can
            // succeed without an accept, since the kernel completes them into the listen backlog.
            boost::system::error_code ec;
            idle.back().connect({boost::asio::ip::make_address("127.0.0.1"), gw.port()}, ec);
        }
        // Holding the sockets for 1.5 s gives accept time to fail repeatedly, which is what makes
        // a single log line meaningful. _exit then closes them and skips the destructors and exit
        // handlers copied from the parent.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const size_t failures = log.count("Gateway accept failed");
    // The limit goes back before the last request, because the client socket of that request needs
    // a descriptor in this same process.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(failures, 1u);
    EXPECT_EQ(gw.get("/health").status, 200u);
}

}  // namespace
