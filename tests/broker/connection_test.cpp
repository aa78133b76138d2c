// The connection's send queue against a bare loopback peer: closing while frames are
// being written, the write order of the send classes, the bound and the deadline.

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "broker/connection.hpp"
#include "broker/wire.hpp"

namespace kx::broker::test {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

std::string frameOf(const std::string& payload) {
    uint32_t n = htonl(static_cast<uint32_t>(payload.size()));
    std::string out(reinterpret_cast<const char*>(&n), 4);
    return out + payload;
}

// Accepts connections one after another on a thread of its own, answers the
// handshake and then either reads every frame (recording the payloads) or reads
// nothing, so that writes to it back up.
class Peer {
  public:
    explicit Peer(bool reads)
        : reads_(reads), acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
        port = acceptor_.local_endpoint().port();
        thread_ = std::thread([this] { serve(); });
    }
    ~Peer() {
        stop_ = true;
        // Wakes the blocking accept; the thread sees the stop and ends.
        asio::io_context io;
        tcp::socket wake(io);
        boost::system::error_code ec;
        wake.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
        thread_.join();
    }
    std::vector<std::string> payloads() {
        std::lock_guard lock(mu_);
        return payloads_;
    }
    uint16_t port = 0;

  private:
    void serve() {
        while (!stop_) {
            tcp::socket s(io_);
            boost::system::error_code ec;
            acceptor_.accept(s, ec);
            if (ec || stop_) return;
            char hello[64];
            size_t got = s.read_some(asio::buffer(hello), ec);
            if (ec || got == 0) continue;
            std::string version =
                std::to_string(MAX_CLIENT_VERSION) + std::string(1, '\0') + "20260101 10:00:00 EST" +
                std::string(1, '\0');
            asio::write(s, asio::buffer(frameOf(version)), ec);
            while (reads_ && !ec && !stop_) {
                uint32_t n = 0;
                asio::read(s, asio::buffer(&n, 4), ec);
                if (ec) break;
                std::string payload(ntohl(n), '\0');
                asio::read(s, asio::buffer(payload), ec);
                if (ec) break;
                std::lock_guard lock(mu_);
                payloads_.push_back(payload);
            }
            // A peer that does not read keeps the socket open, unread, and takes the next one.
            if (!reads_) held_.push_back(std::move(s));
        }
    }

    bool reads_;
    std::atomic<bool> stop_{false};
    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::thread thread_;
    std::mutex mu_;
    std::vector<std::string> payloads_;
    std::vector<tcp::socket> held_;
};

class Connection_ : public ::testing::Test {
  protected:
    asio::io_context io;

    void open(Connection& c, uint16_t port) {
        bool done = false;
        std::exception_ptr error;
        asio::co_spawn(io, c.open("127.0.0.1", port, 2000ms), [&](std::exception_ptr e) {
            error = e;
            done = true;
        });
        runUntil([&] { return done; }, 3s);
        ASSERT_TRUE(done);
        if (error) std::rethrow_exception(error);
        c.start({});
    }
    bool runUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!cond() && std::chrono::steady_clock::now() < deadline) {
            io.restart();
            io.run_one_for(5ms);
        }
        return cond();
    }
};

// Frames queued, written in part, and the connection closed at every point of the
// write: close() must not free a frame the write still uses, and the write loop
// must not pop a queue close() emptied.
TEST_F(Connection_, ClosingWhileFramesAreWrittenIsSafe) {
    Peer peer(false);
    const std::string big(256 * 1024, 'x');
    for (int round = 0; round < 60; ++round) {
        auto c = std::make_unique<Connection>(io.get_executor());
        open(*c, peer.port);
        for (int k = 0; k < 4; ++k) EXPECT_TRUE(c->send(frameOf(k % 2 ? big : "small")));
        for (int step = 0; step < round % 7; ++step) io.poll_one();
        c->close("test close");
        EXPECT_FALSE(c->send(frameOf("after close")));
        if (round % 2) c.reset();  // destroyed with the write still pending
        for (int step = 0; step < 20; ++step) io.poll_one();
    }
    io.restart();
    io.run_for(50ms);
}

TEST_F(Connection_, OrdersOvertakeQueuedRequestsAndMarketData) {
    Peer peer(true);
    Connection c(io.get_executor());
    open(c, peer.port);
    for (int k = 0; k < 60; ++k) ASSERT_TRUE(c.send(frameOf("bulk" + std::to_string(k)), SendClass::Bulk));
    ASSERT_TRUE(c.send(frameOf("request"), SendClass::Request));
    ASSERT_TRUE(c.send(frameOf("order"), SendClass::Order));
    ASSERT_TRUE(runUntil([&] { return peer.payloads().size() >= 3; }, 3s));
    auto got = peer.payloads();
    EXPECT_EQ(got[0], "order");
    EXPECT_EQ(got[1], "request");
    EXPECT_EQ(got[2], "bulk0");
}

// Requests fill the pacing window up to the orders' reserve: an order queued
// behind them goes out at once, while they wait for the window.
TEST_F(Connection_, OrdersDoNotWaitForAWindowFilledByOtherClasses) {
    Peer peer(true);
    Connection c(io.get_executor());
    open(c, peer.port);
    for (int k = 0; k < 10; ++k)
        ASSERT_TRUE(c.send(frameOf("bulk" + std::to_string(k)), SendClass::Bulk));
    for (int k = 0; k < 50; ++k)
        ASSERT_TRUE(c.send(frameOf("history" + std::to_string(k)), SendClass::Request));
    // Requests stop at 40 in the first second.
    ASSERT_TRUE(runUntil([&] { return peer.payloads().size() >= 40; }, 3s));
    ASSERT_TRUE(c.send(frameOf("order"), SendClass::Order));
    ASSERT_TRUE(runUntil([&] { return peer.payloads().size() >= 41; }, 3s));
    auto got = peer.payloads();
    EXPECT_EQ(got[40], "order");
    EXPECT_GE(c.queued(), 15u);  // the rest still wait for the window
}

// The bulk (a quote list's restore) fills the window up to the requests' reserve:
// a request and a hurried subscription queued behind it go out at once.
TEST_F(Connection_, RequestsAndHurriedFramesDoNotWaitForAWindowTheBulkFilled) {
    Peer peer(true);
    Connection c(io.get_executor());
    open(c, peer.port);
    for (int k = 0; k < 60; ++k)
        ASSERT_TRUE(c.sendKeyed(frameOf("bulk" + std::to_string(k)), SendClass::Bulk, k + 1));
    ASSERT_TRUE(runUntil([&] { return peer.payloads().size() >= 35; }, 3s));
    ASSERT_TRUE(c.send(frameOf("request"), SendClass::Request));
    ASSERT_TRUE(c.hurry(SendClass::Bulk, 60));
    ASSERT_TRUE(runUntil([&] { return peer.payloads().size() >= 37; }, 3s));
    auto got = peer.payloads();
    EXPECT_EQ(got[35], "request");
    EXPECT_EQ(got[36], "bulk59");
    EXPECT_GE(c.queued(), 20u);  // the rest of the bulk still waits for the window
}

TEST_F(Connection_, QueueIsBoundedPerClassAndStaleFramesAreDropped) {
    Peer peer(true);
    Connection c(io.get_executor());
    open(c, peer.port);
    c.setSendLimits({.maxOrders = 2, .maxQueued = 3, .maxBytes = 1 << 20});
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(c.send(frameOf("r"), SendClass::Request));
    EXPECT_FALSE(c.hasRoom(SendClass::Request));
    EXPECT_FALSE(c.send(frameOf("r"), SendClass::Request));
    // Another class still has its own room.
    EXPECT_TRUE(c.hasRoom(SendClass::Order, 2));
    EXPECT_FALSE(c.hasRoom(SendClass::Order, 3));
    EXPECT_TRUE(c.send(frameOf("stale"), SendClass::Order, std::chrono::steady_clock::now() - 1ms));
    EXPECT_TRUE(c.send(frameOf("order"), SendClass::Order));
    ASSERT_TRUE(runUntil([&] { return peer.payloads().size() >= 4; }, 3s));
    auto got = peer.payloads();
    EXPECT_EQ(got.front(), "order");
    EXPECT_EQ(c.stats().messagesExpired, 1u);
    for (const auto& p : got) EXPECT_NE(p, "stale");
}

// A subscription that an order waits for goes out before those queued ahead of it;
// one that waits for a short queue goes on once the queue has drained, and one
// still waiting when the connection closes goes on then.
TEST_F(Connection_, HurriedFramesGoFirstAndWaitersGoOnAsTheQueueDrains) {
    Peer peer(true);
    Connection c(io.get_executor());
    open(c, peer.port);
    for (int k = 1; k <= 60; ++k)
        ASSERT_TRUE(c.sendKeyed(frameOf("bulk" + std::to_string(k)), SendClass::Bulk, k));
    EXPECT_TRUE(c.hurry(SendClass::Bulk, 50));
    EXPECT_FALSE(c.hurry(SendClass::Bulk, 99));  // never queued
    bool drained = false, closed = false;
    asio::co_spawn(io, c.shorterThan(SendClass::Bulk, 10),
                   [&](std::exception_ptr) { drained = true; });
    asio::co_spawn(io, c.shorterThan(SendClass::Bulk, 0),
                   [&](std::exception_ptr) { closed = true; });
    ASSERT_TRUE(runUntil([&] { return drained; }, 5s));
    EXPECT_LT(c.queued(), 10u);
    EXPECT_FALSE(closed);
    auto got = peer.payloads();
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[0], "bulk50");
    EXPECT_EQ(got[1], "bulk1");
    EXPECT_EQ(got[2], "bulk2");
    EXPECT_FALSE(c.hurry(SendClass::Bulk, 50));  // written already
    c.close("test over");
    EXPECT_TRUE(runUntil([&] { return closed; }, 1s));
}

// A batch end that leaves work for later is called again once the work queued
// meanwhile has run, and frames that arrived in between are handed over first.
TEST_F(Connection_, BatchEndThatLeavesWorkIsCalledAgainAfterQueuedWork) {
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    std::atomic<bool> sendSecond{false};
    std::thread peer([&] {
        asio::io_context pio;
        tcp::socket s(pio);
        boost::system::error_code ec;
        acceptor.accept(s, ec);
        if (ec) return;
        char hello[64];
        s.read_some(asio::buffer(hello), ec);
        std::string version = std::to_string(MAX_CLIENT_VERSION) + std::string(1, '\0') +
                              "20260101 10:00:00 EST" + std::string(1, '\0');
        asio::write(s, asio::buffer(frameOf(version) + frameOf("first")), ec);
        for (int k = 0; k < 500 && !sendSecond; ++k) std::this_thread::sleep_for(10ms);
        asio::write(s, asio::buffer(frameOf("second")), ec);
        char rest[16];
        s.read_some(asio::buffer(rest), ec);  // until the client closes
    });
    Connection c(io.get_executor());
    bool done = false;
    asio::co_spawn(io, c.open("127.0.0.1", acceptor.local_endpoint().port(), 2000ms),
                   [&](std::exception_ptr) { done = true; });
    ASSERT_TRUE(runUntil([&] { return done; }, 3s));
    ASSERT_TRUE(c.isOpen());

    std::vector<std::string> frames;
    std::vector<std::string> events;  // frames, batch ends and queued work, in order
    c.start({.frame =
                 [&](std::string_view p) {
                     frames.emplace_back(p);
                     events.push_back(std::string(p));
                 },
             .batchEnd =
                 [&] {
                     events.push_back("end");
                     if (frames.size() == 1) {
                         sendSecond = true;
                         asio::post(io, [&] { events.push_back("queued"); });
                     }
                     // More left until the second frame came, as long as it is on its way.
                     return frames.size() == 1;
                 },
             .closed = {},
             .unsent = {},
             .idle = {}});
    EXPECT_TRUE(runUntil([&] { return frames.size() == 2; }, 5s));
    c.close("test over");
    peer.join();
    ASSERT_EQ(frames, (std::vector<std::string>{"first", "second"}));
    // After the first end: the queued work, then (calls that found nothing new
    // until) the second frame, then its end.
    ASSERT_GE(events.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 3),
              (std::vector<std::string>{"first", "end", "queued"}));
    EXPECT_EQ(std::vector<std::string>(events.end() - 2, events.end()),
              (std::vector<std::string>{"second", "end"}));
}

}  // namespace
}  // namespace kx::broker::test
