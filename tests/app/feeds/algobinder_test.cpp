#include <gtest/gtest.h>

#include <sstream>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "app/feeds/algobinder.hpp"

namespace kx::app {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

TEST(AlgoBinderRead, WalksDottedPaths) {
    AlgoBinder b;
    b.data = json::parse(R"({"AAPL": {"30": {"lb": {"vwap": {"5": {"sma": 101.5}}},
                                              "zero": 0, "no": false, "none": null, "list": [1]},
                                       "": {"x": 1}}})");
    EXPECT_EQ(b.read("AAPL.30.lb.vwap.5.sma"), json(101.5));
    EXPECT_EQ(b.read("AAPL.30.zero"), json(0));
    EXPECT_EQ(b.read("AAPL.30.no"), json(false));
    EXPECT_EQ(b.read("AAPL.30.none"), std::nullopt);
    EXPECT_EQ(b.read("AAPL.30.list"), json::parse("[1]"));
    EXPECT_EQ(b.read("AAPL.30.lb")->at("vwap").at("5").at("sma"), 101.5);
    EXPECT_EQ(b.read("AAPL.60"), std::nullopt);
    EXPECT_EQ(b.read("AAPL..x"), json(1));        // an empty key exists there
    EXPECT_EQ(b.read("AAPL.30."), std::nullopt);  // none here
    EXPECT_EQ(b.read("MSFT.30"), std::nullopt);
    EXPECT_EQ(b.data.count("MSFT"), 0u) << "reading adds no entries";
    EXPECT_THROW(b.read("AAPL.30.zero.more"), AlgoBinderError);
    EXPECT_THROW(b.read("AAPL.30.list.0"), AlgoBinderError);
}

TEST(AlgoBinderMerge, DurationsReplaceWholeEntries) {
    AlgoBinder b;
    b.merge(R"({"AAPL": {"30": {"a": 1, "b": 2}}})");
    b.merge(R"({"AAPL": {"60": {"c": 3}}})");
    EXPECT_EQ(b.read("AAPL.30.b"), json(2));
    EXPECT_EQ(b.read("AAPL.60.c"), json(3));
    b.merge(R"({"AAPL": {"30": {"a": 9}}, "MSFT": {}})");
    EXPECT_EQ(b.read("AAPL.30.a"), json(9));
    EXPECT_EQ(b.read("AAPL.30.b"), std::nullopt) << "the old record was replaced whole";
    EXPECT_EQ(b.read("MSFT"), json::object());
    auto before = b.data;
    b.merge("{}");
    b.merge(R"({"MSFT": {}})");
    EXPECT_EQ(b.data, before);
}

TEST(AlgoBinderMerge, MalformedMessagesChangeNothing) {
    AlgoBinder b;
    b.merge(R"({"AAPL": {"30": {"a": 1}}})");
    auto before = b.data;
    for (const char* bad : {"not json", "[1,2]", "5", R"({"AAPL": {"30": {"a": 2}}, "MSFT": 3})",
                            R"({"NEW": {"30": 1}, "BAD": []})"}) {
        EXPECT_THROW(b.merge(bad), AlgoBinderError) << bad;
        EXPECT_EQ(b.data, before) << bad;
    }
}

// Captures log lines of the default logger for one test.
class LogCapture {
  public:
    LogCapture() : saved_(spdlog::default_logger()) {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_st>(out_);
        sink->set_pattern("%l %v");
        spdlog::set_default_logger(std::make_shared<spdlog::logger>("capture", sink));
        spdlog::set_level(spdlog::level::debug);
    }
    ~LogCapture() { spdlog::set_default_logger(saved_); }
    std::string text() const { return out_.str(); }
    size_t count(const std::string& needle) const {
        size_t n = 0;
        std::string s = text();
        for (size_t at = s.find(needle); at != std::string::npos; at = s.find(needle, at + 1)) ++n;
        return n;
    }

  private:
    std::ostringstream out_;
    std::shared_ptr<spdlog::logger> saved_;
};

// A WebSocket server on 127.0.0.1; each accepted connection runs `script`
// with its index (0 for the first).
class FeedServer {
  public:
    using Ws = websocket::stream<beast::tcp_stream>;
    using Script = std::function<asio::awaitable<void>(Ws&, int)>;

    FeedServer(asio::io_context& io, Script script)
        : io_(io),
          acceptor_(io, {asio::ip::make_address("127.0.0.1"), 0}),
          script_(std::move(script)) {
        asio::co_spawn(io, accept(), asio::detached);
    }
    std::string url() const {
        return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/bars";
    }
    int connections = 0;
    std::string lastTarget;

  private:
    asio::awaitable<void> accept() {
        for (;;) {
            auto socket = co_await acceptor_.async_accept(asio::use_awaitable);
            asio::co_spawn(io_, serve(std::move(socket), connections++), asio::detached);
        }
    }
    asio::awaitable<void> serve(asio::ip::tcp::socket socket, int index) {
        try {
            auto ws = std::make_unique<Ws>(std::move(socket));
            beast::http::request<beast::http::empty_body> req;
            beast::flat_buffer buffer;
            co_await beast::http::async_read(ws->next_layer(), buffer, req, asio::use_awaitable);
            lastTarget = std::string(req.target());
            co_await ws->async_accept(req, asio::use_awaitable);
            co_await script_(*ws, index);
        } catch (const std::exception&) {
        }
    }

    asio::io_context& io_;
    asio::ip::tcp::acceptor acceptor_;
    Script script_;
};

asio::awaitable<void> sleepFor(std::chrono::milliseconds d) {
    asio::steady_timer t(co_await asio::this_coro::executor, d);
    co_await t.async_wait(asio::use_awaitable);
}

// Runs the feed until `done` holds, then cancels it; returns whether the feed
// task ended normally.
class FeedRun {
  public:
    FeedRun(asio::io_context& io, AlgoBinder& binder) : io_(io) {
        asio::co_spawn(io, binder.datafeed(),
                       asio::bind_cancellation_slot(signal_.slot(), [this](std::exception_ptr e) {
                           finished_ = true;
                           error_ = e;
                       }));
    }
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
        auto until = std::chrono::steady_clock::now() + limit;
        while (!done() && !finished_ && std::chrono::steady_clock::now() < until) io_.run_for(5ms);
        return done();
    }
    // Cancels the feed and runs until it has ended; true when it ended normally.
    bool cancel() {
        signal_.emit(asio::cancellation_type::terminal);
        auto until = std::chrono::steady_clock::now() + 3000ms;
        while (!finished_ && std::chrono::steady_clock::now() < until) io_.run_for(5ms);
        return finished_ && !error_;
    }
    bool finished() const { return finished_; }

  private:
    asio::io_context& io_;
    asio::cancellation_signal signal_;
    bool finished_ = false;
    std::exception_ptr error_;
};

TEST(AlgoBinderFeed, MergesMessagesSkipsMalformedOnesAndReconnects) {
    LogCapture log;
    asio::io_context io;
    FeedServer server(io, [](FeedServer::Ws& ws, int index) -> asio::awaitable<void> {
        if (index == 0) {
            co_await ws.async_write(asio::buffer(std::string(R"({"AAPL": {"30": {"a": 1}}})")),
                                    asio::use_awaitable);
            co_await ws.async_write(asio::buffer(std::string("not json")), asio::use_awaitable);
            ws.binary(true);
            co_await ws.async_write(asio::buffer(std::string(R"({"AAPL": {"60": {"b": 2}}})")),
                                    asio::use_awaitable);
            co_await ws.async_close(websocket::close_code::normal, asio::use_awaitable);
        } else if (index == 1) {
            co_await ws.async_write(asio::buffer(std::string(R"({"MSFT": {"30": {"c": 3}}})")),
                                    asio::use_awaitable);
            beast::get_lowest_layer(ws).socket().close();  // drop without a close frame
        } else {
            co_await ws.async_write(asio::buffer(std::string(R"({"SPY": {"1": {"d": 4}}})")),
                                    asio::use_awaitable);
            co_await sleepFor(10s);
        }
    });
    AlgoBinder binder(server.url());
    binder.timing.retryFirst = 20ms;
    FeedRun run(io, binder);
    ASSERT_TRUE(run.runUntil([&] { return binder.read("SPY.1.d").has_value(); })) << log.text();
    EXPECT_TRUE(binder.activeWS);
    EXPECT_EQ(server.lastTarget, "/bars");
    EXPECT_EQ(binder.read("AAPL.30.a"), json(1));
    EXPECT_EQ(binder.read("AAPL.60.b"), json(2)) << "the feed went on after a malformed message";
    EXPECT_EQ(binder.read("MSFT.30.c"), json(3));

    std::string url = server.url();
    EXPECT_EQ(log.count("[Algo Binder] Connecting to: " + url), 1u);
    EXPECT_EQ(log.count("info [Algo Binder :: " + url + "] Connected!"), 3u);
    EXPECT_EQ(log.count("error [Algo Binder :: " + url + "] Skipped a malformed message"), 1u);
    EXPECT_EQ(log.count("error How did we exit the forever loop?"), 1u);
    EXPECT_EQ(log.count("error [Algo Binder :: " + url + "] Connection dropped, reconnecting..."),
              1u);

    EXPECT_TRUE(run.cancel()) << "a cancelled feed ends normally";
    EXPECT_FALSE(binder.activeWS);
    EXPECT_EQ(log.count("error [" + url + "] Exiting!"), 1u);
    EXPECT_EQ(binder.read("SPY.1.d"), json(4)) << "data stays readable";
}

TEST(AlgoBinderFeed, CloseWithAnErrorCodeIsADrop) {
    LogCapture log;
    asio::io_context io;
    FeedServer server(io, [](FeedServer::Ws& ws, int index) -> asio::awaitable<void> {
        if (index == 0) {
            co_await ws.async_close(websocket::close_code::internal_error, asio::use_awaitable);
        } else {
            co_await sleepFor(10s);
        }
    });
    AlgoBinder binder(server.url());
    binder.timing.retryFirst = 20ms;
    FeedRun run(io, binder);
    ASSERT_TRUE(run.runUntil([&] { return server.connections == 2 && binder.activeWS; }));
    EXPECT_EQ(log.count("Connection dropped, reconnecting..."), 1u);
    EXPECT_TRUE(run.cancel());
}

TEST(AlgoBinderFeed, UnansweredPingDropsTheConnection) {
    LogCapture log;
    asio::io_context io;
    // The server never reads, so it never answers a ping.
    FeedServer server(
        io, [](FeedServer::Ws&, int) -> asio::awaitable<void> { co_await sleepFor(10s); });
    AlgoBinder binder(server.url());
    binder.timing.pingInterval = 30ms;
    binder.timing.pingTimeout = 100ms;
    binder.timing.retryFirst = 20ms;
    FeedRun run(io, binder);
    ASSERT_TRUE(run.runUntil([&] { return server.connections >= 2; })) << log.text();
    EXPECT_GE(log.count("Connection dropped, reconnecting..."), 1u);
    EXPECT_TRUE(run.cancel());
}

TEST(AlgoBinderFeed, AnsweredPingsKeepTheConnection) {
    LogCapture log;
    asio::io_context io;
    FeedServer server(io, [](FeedServer::Ws& ws, int) -> asio::awaitable<void> {
        beast::flat_buffer buffer;
        co_await ws.async_read(buffer, asio::use_awaitable);  // answers pings while reading
    });
    AlgoBinder binder(server.url());
    binder.timing.pingInterval = 30ms;
    binder.timing.pingTimeout = 100ms;
    FeedRun run(io, binder);
    ASSERT_TRUE(run.runUntil([&] { return binder.activeWS; }));
    run.runUntil([] { return false; }, 400ms);
    EXPECT_EQ(server.connections, 1);
    EXPECT_EQ(log.count("Connection dropped"), 0u);
    EXPECT_TRUE(run.cancel());
}

TEST(AlgoBinderFeed, HandshakeThatNeverCompletesIsRetried) {
    LogCapture log;
    asio::io_context io;
    // Accepts TCP connections and never answers the upgrade request.
    asio::ip::tcp::acceptor silent(io, {asio::ip::make_address("127.0.0.1"), 0});
    std::vector<asio::ip::tcp::socket> held;
    std::function<void()> acceptNext = [&] {
        silent.async_accept([&](boost::system::error_code ec, asio::ip::tcp::socket s) {
            if (ec) return;
            held.push_back(std::move(s));
            acceptNext();
        });
    };
    acceptNext();
    AlgoBinder binder("ws://127.0.0.1:" + std::to_string(silent.local_endpoint().port()) + "/bars");
    binder.timing.openTimeout = 50ms;
    binder.timing.retryFirst = 10ms;
    FeedRun run(io, binder);
    ASSERT_TRUE(run.runUntil([&] { return held.size() >= 2; }));
    EXPECT_EQ(log.count("Connected!"), 0u);
    EXPECT_FALSE(binder.activeWS);
    EXPECT_TRUE(run.cancel());
}

TEST(AlgoBinderFeed, UnreachableFeedRetriesQuietlyUntilCancelled) {
    LogCapture log;
    asio::io_context io;
    asio::ip::tcp::acceptor closed(io, {asio::ip::make_address("127.0.0.1"), 0});
    std::string url = "ws://127.0.0.1:" + std::to_string(closed.local_endpoint().port()) + "/bars";
    closed.close();
    AlgoBinder binder(url);
    binder.timing.retryFirst = 10ms;
    binder.timing.retryMax = 20ms;
    FeedRun run(io, binder);
    run.runUntil([] { return false; }, 200ms);
    EXPECT_FALSE(run.finished());
    EXPECT_FALSE(binder.activeWS);
    EXPECT_TRUE(run.cancel());
    EXPECT_EQ(log.count("error [" + url + "] Exiting!"), 1u) << log.text();
    EXPECT_EQ(log.count("Connected!"), 0u);
}

// An address with a user part is refused, and its password is in no log line.
TEST(AlgoBinderFeed, AnAddressWithAPasswordIsRefusedWithoutShowingIt) {
    LogCapture log;
    asio::io_context io;
    AlgoBinder binder(std::optional<std::string>("ws://me:hunter22@127.0.0.1:1/bars"));
    bool ended = false;
    asio::co_spawn(io, binder.datafeed(), [&](std::exception_ptr) { ended = true; });
    io.run_for(10s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(log.count("bad bar feed address: ws://me:***@127.0.0.1:1/bars"), 1u) << log.text();
    EXPECT_EQ(log.text().find("hunter22"), std::string::npos) << log.text();
}

TEST(AlgoBinderFeed, EmptyAddressFailsAtOnce) {
    asio::io_context io;
    for (std::optional<std::string> url :
         {std::optional<std::string>(""), std::optional<std::string>()}) {
        AlgoBinder binder(url);
        std::exception_ptr error;
        asio::co_spawn(io, binder.datafeed(), [&](std::exception_ptr e) { error = e; });
        io.restart();
        io.run_for(1s);
        ASSERT_TRUE(error);
        EXPECT_THROW(std::rethrow_exception(error), AlgoBinderError);
    }
}

}  // namespace
}  // namespace kx::app
