// The client at the oldest server version it accepts, and its refusal of others.

#include <gtest/gtest.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "broker/errors.hpp"
#include "broker/wire.hpp"
#include "tests/broker/client_fixture.hpp"
#include "tests/broker/wire_vectors.hpp"

namespace kx::broker {
namespace {

using namespace std::chrono_literals;

// Does not use the fixture, whose gateway is started without arguments, while this one must be
// told its version. The spawn and wait steps are therefore written out here.
TEST(ClientVersions, AnOlderGatewayIsServedAtItsVersion) {
    boost::asio::io_context io;
    test::SimProcess sim({"--server-version", "176"});
    Client ib(io.get_executor());
    ConnectOptions o;
    o.port = sim.port;
    o.clientId = 3;
    std::exception_ptr error;
    bool done = false;
    std::vector<std::vector<Contract>> answers;
    const std::vector<Contract> asked = {Stock("AAPL"), Stock("NOPE")};
    // The lambda itself is handed over, not the awaitable it returns, so co_spawn keeps the
    // closure alive while the coroutine is suspended. Its captures refer to locals declared above.
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            co_await ib.connect(o);
            answers = co_await ib.qualifyContracts(asked);
        },
        [&](std::exception_ptr e) {
            error = e;
            done = true;
        });
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!done && std::chrono::steady_clock::now() < deadline) io.run_one_for(10ms);
    ASSERT_TRUE(done);
    // An unexpected failure is rethrown so that the test reports its message and not just an empty
    // answer list.
    if (error) std::rethrow_exception(error);
    EXPECT_EQ(ib.serverVersion(), 176);
    ASSERT_EQ(answers.size(), 2u);
    ASSERT_EQ(answers[0].size(), 1u);
    EXPECT_EQ(answers[0][0].conId, 265598);
    EXPECT_TRUE(answers[1].empty());
}

// A gateway that answers the handshake with `version`, then waits.
TEST(ClientVersions, VersionsOutsideTheRangeAreRefused) {
    // The nearest versions on either side of the accepted range 176 to 187.
    for (int version : {175, 188}) {
        boost::asio::io_context io;
        using boost::asio::ip::tcp;
        // Port 0 lets the system pick a free port, which is read back below for the client.
        tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
        tcp::socket peer(io);
        // Must outlive the asynchronous write, which only refers to its bytes, so it is declared
        // outside the accept handler.
        std::string reply = test::framed(std::to_string(version) + "|20250101 12:00:00 EST|");
        acceptor.async_accept(peer, [&](boost::system::error_code ec) {
            if (!ec) boost::asio::async_write(peer, boost::asio::buffer(reply), [](auto, auto) {});
        });
        Client ib(io.get_executor());
        ConnectOptions o;
        o.port = acceptor.local_endpoint().port();
        std::exception_ptr error;
        bool done = false;
        boost::asio::co_spawn(io, ib.connect(o), [&](std::exception_ptr e) {
            error = e;
            done = true;
        });
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!done && std::chrono::steady_clock::now() < deadline) io.run_one_for(10ms);
        ASSERT_TRUE(done) << version;
        // Rethrowing a null exception_ptr is undefined, so the test stops here if connect
        // succeeded.
        ASSERT_TRUE(error) << version;
        try {
            std::rethrow_exception(error);
        } catch (const ConnectionError& e) {
            // The message has to name the version that was refused, for example "server version
            // 175".
            EXPECT_NE(std::string(e.what()).find("server version " + std::to_string(version)),
                      std::string::npos);
        }
        EXPECT_FALSE(ib.isConnected());
    }
}

TEST(ClientVersions, ConnectGivesUpAtItsTimeLimit) {
    // A listener that never answers the handshake.
    boost::asio::io_context io;
    using boost::asio::ip::tcp;
    tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    tcp::socket peer(io);
    // The connection itself is accepted, so what runs out is the wait for the handshake reply.
    acceptor.async_accept(peer, [](boost::system::error_code) {});
    Client ib(io.get_executor());
    ConnectOptions o;
    o.port = acceptor.local_endpoint().port();
    // Far below the 5s the loop is given, so done can only be set in time if connect applies its
    // own limit.
    o.timeout = 300ms;
    std::exception_ptr error;
    bool done = false;
    boost::asio::co_spawn(io, ib.connect(o), [&](std::exception_ptr e) {
        error = e;
        done = true;
    });
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!done && std::chrono::steady_clock::now() < deadline) io.run_one_for(10ms);
    ASSERT_TRUE(done);
    // Running out of time while connecting is reported as ConnectionError, unlike a request that
    // times out.
    EXPECT_THROW(std::rethrow_exception(error), ConnectionError);
}

}  // namespace
}  // namespace kx::broker
