// How a request's body is framed, over the HTTP gateway of a service connected to
// kx-gateway-sim: chunked is the one transfer coding it reads; any other is not
// implemented (501), and a length beside a coding is refused (400), so no
// command runs from a body read one way that a proxy in front read another.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "tests/app/service/e2e.hpp"

namespace kx::test {
namespace {

// Sends `text` as it is and reads the answer to its end: the status and the whole answer.
std::pair<unsigned, std::string> rawRequest(unsigned short port, const std::string& text) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    boost::asio::write(socket, boost::asio::buffer(text));
    std::string answer;
    boost::system::error_code ec;
    boost::asio::read(socket, boost::asio::dynamic_buffer(answer), ec);
    const unsigned status = answer.size() > 12 ? std::stoul(answer.substr(9, 3)) : 0;
    return {status, answer};
}

TEST(GatewayFramingE2E, OnlyChunkedIsReadAndALengthBesideACodingIsRefused) {
    ServiceE2E s;
    const std::string head =
        "POST /api/v1/execute HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port()) +
        "\r\nContent-Type: application/json\r\nConnection: close\r\n";
    const std::string body = R"({"cmd": "ifgroup framing read"})";
    const std::string chunked = fmt::format("{:x}\r\n{}\r\n0\r\n\r\n", body.size(), body);
    const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
    struct Row {
        const char* name;
        std::string request;
        unsigned status;
    };
    for (const Row& r : std::vector<Row>{
             {"chunked", head + "Transfer-Encoding: chunked\r\n\r\n" + chunked, 200},
             {"chunked in capitals", head + "Transfer-Encoding: CHUNKED\r\n\r\n" + chunked, 200},
             {"a length", head + length + "\r\n" + body, 200},
             {"gzip, then chunked", head + "Transfer-Encoding: gzip, chunked\r\n\r\n" + chunked,
              501},
             {"gzip and chunked in two headers",
              head + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked,
              501},
             {"gzip alone", head + "Transfer-Encoding: gzip\r\n\r\n" + body, 501},
             {"identity, then chunked",
              head + "Transfer-Encoding: identity, chunked\r\n\r\n" + chunked, 501},
             {"chunked twice", head + "Transfer-Encoding: chunked, chunked\r\n\r\n" + chunked, 400},
             {"a length, then chunked",
              head + length + "Transfer-Encoding: chunked\r\n\r\n" + chunked, 400},
             {"chunked, then a length",
              head + "Transfer-Encoding: chunked\r\n" + length + "\r\n" + chunked, 400},
         }) {
        SCOPED_TRACE(r.name);
        const size_t ranBefore = s.logCount("[framing] -> read");
        auto [status, answer] = rawRequest(s.port(), r.request);
        EXPECT_EQ(status, r.status) << answer;
        // Only a request that is read runs its command.
        EXPECT_EQ(s.logCount("[framing] -> read"), ranBefore + (r.status == 200)) << answer;
        if (r.status == 501) {
            EXPECT_NE(answer.find("Transfer-Encoding not supported"), std::string::npos);
        }
    }
    EXPECT_EQ(s.get("/health").status, 200u);
}

}  // namespace
}  // namespace kx::test
