// The client's heartbeat against the simulated gateway: a quiet gateway that
// answers keeps its connection; one that stops reading and writing (frozen, the
// socket left open) is dropped as a lost connection is.

#include <cstdio>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "broker/client.hpp"
#include "broker/errors.hpp"
#include "tests/broker/client_fixture.hpp"

namespace kx::broker {
namespace {

using namespace std::chrono_literals;

class Heartbeat_ : public test::ClientFixture {
  protected:
    void TearDown() override { sim.control("thaw"); }

    void connectWatched() {
        ConnectOptions o = options();
        o.idle = 300ms;
        o.idleAnswer = 300ms;
        o.timeout = kx::test::STARTUP_LIMIT;
        run(ib.connect(o), kx::test::STARTUP_LIMIT);
    }
    // The messages the simulator has read from its clients.
    int simMessages() {
        const std::string status = sim.control("status");
        const auto at = status.find("messages=");
        return at == std::string::npos ? -1 : std::stoi(status.substr(at + 9));
    }
};

TEST_F(Heartbeat_, AQuietGatewayThatAnswersKeepsTheConnection) {
    connectWatched();
    const int before = simMessages();
    runFor(2s);
    EXPECT_TRUE(ib.isConnected());
    // Nothing else is asked: the server-time requests of the quiet spells.
    EXPECT_GE(simMessages() - before, 2);
}

TEST_F(Heartbeat_, AGatewayThatStopsAnsweringIsDroppedAsALostConnection) {
    connectWatched();
    std::optional<std::string> closing;
    auto c = ib.disconnectedEvent.connect([&](const std::string& text) { closing = text; });
    std::exception_ptr pending;
    bool pendingDone = false;
    ASSERT_EQ(sim.control("freeze"), "ok sessions=1");
    boost::asio::co_spawn(io, ib.reqCurrentTime(Millis(0)), [&](std::exception_ptr e, int64_t) {
        pending = e;
        pendingDone = true;
    });
    ASSERT_TRUE(runUntil([&] { return closing.has_value() && pendingDone; }, 10s));
    EXPECT_FALSE(ib.isConnected());
    EXPECT_NE(closing->find("no answer from the broker"), std::string::npos) << *closing;
    // A request waiting without a time limit fails as on a drop.
    ASSERT_TRUE(pending);
    EXPECT_THROW(std::rethrow_exception(pending), ConnectionError);
}

}  // namespace
}  // namespace kx::broker
