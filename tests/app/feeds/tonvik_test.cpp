// The speech client against a plain HTTP server on 127.0.0.1.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "app/feeds/tonvik.hpp"
#include "tests/app/core/logcapture.hpp"
#include "tests/app/feeds/speech_server.hpp"

namespace kx::app {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

using test::SpeechServer;

void runOne(asio::io_context& io, asio::awaitable<void> a) {
    bool done = false;
    asio::co_spawn(io, std::move(a), [&](std::exception_ptr e) {
        done = true;
        if (e) std::rethrow_exception(e);
    });
    for (int i = 0; i < 500 && !done; ++i) {
        io.restart();
        io.run_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(done);
}

TEST(TonvikClient, RequestsOnTheWire) {
    asio::io_context io;
    SpeechServer server(io);
    test::LogCapture logs;
    struct Case {
        std::string base;
        std::function<asio::awaitable<void>(TonvikClient&)> call;
        std::string target;
    };
    std::vector<Case> cases = {
        {server.url(), [](TonvikClient& c) { return c.say("Alex", "hi there"); },
         "/say?voice=Alex&say=hi%20there&speed=250&prio=-100"},
        {server.url() + "/", [](TonvikClient& c) { return c.say("Alex", "x"); },
         "//say?voice=Alex&say=x&speed=250&prio=-100"},
        {server.url(),
         [](TonvikClient& c) {
             return c.say("Alex", "x", 250, {{"suppress", "1"}, {"aux", "a&b"}});
         },
         "/say?voice=Alex&say=x&speed=250&prio=-100&suppress=1&aux=a%26b"},
        {server.url(), [](TonvikClient& c) { return c.sound(); }, "/play?sound=blip"},
    };
    for (const auto& c : cases) {
        TonvikClient client(c.base);
        runOne(io, c.call(client));
        ASSERT_FALSE(server.targets.empty());
        EXPECT_EQ(server.targets.back(), c.target);
    }
    server.status = 500;  // an error status is an answer, not a failure
    TonvikClient client(server.url());
    runOne(io, client.say("Alex", "fine"));
    EXPECT_EQ(logs.count("failed"), 0u);
}

TEST(TonvikClient, FailuresAreThrottledPerPhrase) {
    asio::io_context io;
    test::LogCapture logs;
    double now = 100.0;
    TonvikClient client(std::string(), {}, [&] { return now; });  // no url: every call fails
    auto sayAt = [&](double t, const std::string& phrase) {
        now = t;
        runOne(io, client.say("Alex", phrase));
    };
    sayAt(100.0, "hello");
    sayAt(129.9, "hello");
    sayAt(129.9, "Hello");  // another key
    sayAt(130.0, "hello");
    EXPECT_EQ(logs.count("Speaking failed ("), 3u);
    EXPECT_EQ(logs.count("for: hello"), 2u);
    EXPECT_NE(logs.lines().front().find("no speech service url configured"), std::string::npos);

    // A repeated fixed parameter is not sent.
    asio::io_context io2;
    SpeechServer server(io2);
    TonvikClient dup(server.url());
    runOne(io2, dup.say("Alex", "dup", 250, {{"voice", "Bob"}}));
    EXPECT_TRUE(server.targets.empty());
    EXPECT_EQ(logs.count("for: dup"), 1u);

    for (int i = 0; i < 3; ++i) runOne(io, client.sound());
    EXPECT_EQ(logs.count("Sound failed to send!"), 3u);
}

TEST(TonvikClient, ReadTimeLimitEndsASilentService) {
    asio::io_context io;
    SpeechServer server(io);
    server.silent = true;
    test::LogCapture logs;
    TonvikClient client(server.url(), {.connect = std::chrono::milliseconds(333),
                                       .write = std::chrono::milliseconds(333),
                                       .read = std::chrono::milliseconds(200)});
    auto start = std::chrono::steady_clock::now();
    runOne(io, client.say("Alex", "anyone?"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(logs.count("Speaking failed ("), 1u);
    EXPECT_EQ(server.targets.size(), 1u);
}

}  // namespace
}  // namespace kx::app
