// Template instances through the auto command over the HTTP gateway against
// kx-gateway-sim: the algo flipper fed by a bar-feed stand-in on 127.0.0.1 fires,
// flips, starts over, and stops firing once stopped; preview, report, report-all,
// and the property values it refuses.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket.hpp>

#include "app/feeds/algobinder.hpp"
#include "tests/app/cmds/predicates/harness.hpp"
#include "tests/scratch_dir.hpp"

namespace kx::test {
namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

// A bar feed on a free loopback port: one client at a time, messages sent on request.
class BarFeed {
  public:
    // Port 0 lets the system pick a free port. The acceptor already listens when the constructor
    // returns, so a client may connect before serve() first runs. serve() itself only advances
    // while the test drives the executor's loop.
    explicit BarFeed(asio::any_io_executor ex)
        : acceptor_(ex, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        asio::co_spawn(ex, serve(), asio::detached);
    }
    // Closing both sockets ends a pending accept or read with an error, which serve() catches. The
    // error_code overloads keep the destructor from throwing.
    ~BarFeed() {
        boost::system::error_code ec;
        acceptor_.close(ec);
        if (ws_) ws_->next_layer().close(ec);
    }
    std::string url() const {
        return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/bars";
    }
    // True only after the websocket handshake, because serve() sets ws_ after async_accept has
    // finished, not when the TCP connection comes in.
    bool connected() const { return ws_ != nullptr; }
    // Needs connected() to be true, since ws_ is null before that. The lambda itself is handed to
    // co_spawn, which keeps its captures, the stream and the text, alive until the write ends. A
    // websocket stream takes one write at a time, so run the loop between two sends.
    void send(std::string message) {
        asio::co_spawn(acceptor_.get_executor(),
                       [ws = ws_, message = std::move(message)]() -> asio::awaitable<void> {
                           co_await ws->async_write(asio::buffer(message), asio::use_awaitable);
                       },
                       asio::detached);
    }

  private:
    // Accepts a single connection and stays with it until it ends. Any error, including the close
    // from the destructor, ends the coroutine quietly.
    asio::awaitable<void> serve() {
        try {
            tcp::socket socket = co_await acceptor_.async_accept(asio::use_awaitable);
            auto ws = std::make_shared<websocket::stream<tcp::socket>>(std::move(socket));
            co_await ws->async_accept(asio::use_awaitable);
            ws_ = ws;
            boost::beast::flat_buffer buf;
            // What the client sends is thrown away, but the read must stay pending: Beast answers
            // pings and close frames only while a read is running.
            for (;;) {
                co_await ws->async_read(buf, asio::use_awaitable);
                buf.consume(buf.size());
            }
        } catch (const std::exception&) {
        }
    }
    tcp::acceptor acceptor_;
    std::shared_ptr<websocket::stream<tcp::socket>> ws_;
};

// Doubled braces are fmt's escape for one brace. With (true, "short") the innermost object is
// {"stopped": true, "be": "short"}, under the same path the predicates read:
// MNQ.35.algos.temathma-5x-12x-vwap.
std::string algoState(bool stopped, const char* side) {
    return fmt::format(R"({{"MNQ": {{"35": {{"algos": {{"temathma-5x-12x-vwap": {{"stopped": {}, "be": "{}"}}}}}}}}}})",
                       stopped ? "true" : "false", side);
}

// Starts with a space and ends at "flip_sides=", so a test puts its instance name before it and
// the sides directly after it.
const std::string ARGS =
    " watch_symbol=AAPL algo_symbol=MNQ trade_symbol=AAPL evict_symbol=AAPL timeframe=35 "
    "algo=temathma-5x-12x-vwap qty=1 offset=0.5 profit_pts=4 loss_pts=7 flip_sides=";

TEST(AutoCommand, PreviewRendersTheElevenVariables) {
    PredicateService s;
    ASSERT_TRUE(s.ready);
    s.execute("auto preview builtin:algo_flipper.dsl mnq" + ARGS + "both");
    // The arguments can be traced in the text: qty=1 becomes -1 on the short side, offset=0.5
    // becomes (+ live 0.5), and profit_pts=4 and loss_pts=7 become + 4 - 7.
    EXPECT_EQ(s.logs.count(
                  R"(check_short = "if AAPL { MNQ.35.algos.temathma-5x-12x-vwap.stopped is True and (MNQ.35.algos.temathma-5x-12x-vwap.be is 'short') }: cancel AAPL*; evict AAPL* -1 0 MKT; buy AAPL -1 LIM @ (+ live 0.5) + 4 - 7")"),
              1u);
    EXPECT_TRUE(s.runtime().predicates.empty()) << "a preview loads nothing";

    // A value with a double quote would end the predicate text: refused, nothing loads.
    auto bad = s.execute("auto start builtin:algo_flipper.dsl x" + ARGS +
                         "both 'algo=a\" }: say hi; x = \"if AAPL bid > 0'");
    EXPECT_EQ(bad["success"], false) << bad.dump();
    EXPECT_NE(bad.dump().find("may not hold a double quote or a line break"), std::string::npos);
    // Unlike the preview above, this was a start, so an empty store shows that the refusal came
    // before anything was loaded.
    EXPECT_TRUE(s.runtime().predicates.empty());
}

TEST(AutoCommand, FileTemplatesOpenThePathAsTyped) {
    PredicateService s;
    ASSERT_TRUE(s.ready);
    const test::ScratchDir scratch("kx-Auto");
    const auto& dir = scratch.path;
    // The mixed case of the name, with the upper-case FILE: prefix below, would show up a path
    // that was folded to lower case on a case-sensitive file system.
    const auto file = dir / "Flip.DSL";
    // The temporary stream closes at the end of the statement, so the whole text is on disk before
    // the command reads it.
    std::ofstream(file) << "hi = \"if {{ sym }} last > 100000: say hi\"\nstart: hi\n";
    const std::string ref = "FILE:" + file.string();
    s.execute("auto preview " + ref + " one sym=AAPL");
    EXPECT_EQ(s.logs.count("[" + ref + "] hi = \"if AAPL last > 100000: say hi\"\nstart: hi"), 1u);
    auto first = s.execute("auto start " + ref + " one sym=AAPL");
    EXPECT_EQ(first["success"], true) << first.dump();
    EXPECT_EQ(s.runtime().active.size(), 1u);
    // The same template under the same instance name is refused, and the count below stays at one
    // instead of a second copy being stored.
    auto again = s.execute("auto start " + ref + " one sym=AAPL");
    EXPECT_NE(again.dump().find("is already active"), std::string::npos) << again.dump();
    EXPECT_EQ(s.runtime().predicates.size(), 1u);
    s.execute("auto stop " + ref + " one");
    EXPECT_TRUE(s.runtime().predicates.empty());
    // A stop that matches no running instance says so.
    for (const std::string& stop : {"auto stop " + ref + " one", "auto stop " + ref + " two"}) {
        // "one" was stopped just above and "two" was never started; both must fail in the same
        // way.
        auto none = s.execute(stop);
        EXPECT_EQ(none["success"], false) << stop;
        EXPECT_NE(none.dump().find("to stop"), std::string::npos) << none.dump();
    }
}

TEST(AutoCommand, AlgoFlipperFiresFlipsAndStopsWithItsInstance) {
    PredicateService s;
    ASSERT_TRUE(s.ready);
    // Declared after the service, so it is destroyed first, while the executor it uses still
    // exists.
    BarFeed feed(s.record().executor());
    // Must be in place before the start below, so that the algo values come from this feed.
    s.record().algobinder.emplace(feed.url());

    auto started = s.execute("auto start builtin:algo_flipper.dsl mnq" + ARGS + "none");
    ASSERT_EQ(started["success"], true) << started.dump();
    EXPECT_EQ(s.logs.count("Starting ifthen predicate id: "), 1u);
    // send() needs the connected stream, so nothing may be sent before this holds.
    ASSERT_TRUE(s.waitFor([&] { return feed.connected(); }));
    const size_t stored = s.runtime().predicates.size();
    EXPECT_EQ(stored, 6u);  // three predicates, the group, two trees

    // Ends after the evict part, so it counts the short flip and the long flip alike.
    const std::string flip = "Predicate scheduling command: cancel AAPL*; evict AAPL* -1 0 MKT";
    const std::string reset = "Predicate scheduling command: say algo reset";
    feed.send(algoState(false, "long"));
    s.runFor(std::chrono::milliseconds(800));
    EXPECT_EQ(s.logs.count("Predicate scheduling command"), 0u);

    feed.send(algoState(true, "short"));  // the algorithm stops: the short side acts
    // Each state is sent only after the one before has had its effect, so no change can be missed.
    // The log is not cleared, so the counts add up: flip 1, reset 1, flip 2, reset 2.
    ASSERT_TRUE(s.waitFor([&] { return s.logs.count(flip) == 1; }));
    feed.send(algoState(false, "short"));  // it runs again: announced, armed again
    ASSERT_TRUE(s.waitFor([&] { return s.logs.count(reset) == 1; }));
    feed.send(algoState(true, "long"));  // and flips on the next stop
    ASSERT_TRUE(s.waitFor([&] { return s.logs.count(flip) == 2; }));
    feed.send(algoState(false, "long"));
    ASSERT_TRUE(s.waitFor([&] { return s.logs.count(reset) == 2; }));

    s.execute("auto report builtin:algo_flipper.dsl mnq");
    EXPECT_EQ(s.logs.count("[builtin:algo_flipper.dsl :: mnq] :: PerformanceSummary(name="
                           "'builtin:algo_flipper.dsl.mnq', total_events=0"),
              1u);
    EXPECT_EQ(s.logs.count("[builtin:algo_flipper.dsl :: mnq] :: []"), 1u);
    // These arguments match no loaded template, yet the report covers the whole service.
    s.execute("auto report-all builtin:x y");
    EXPECT_EQ(s.logs.count("SystemHealthReport(total_templates=1, total_active_instances=1"), 1u);

    s.execute("auto stop builtin:algo_flipper.dsl mnq");
    EXPECT_TRUE(s.runtime().predicates.empty()) << "every entry of the instance is gone";
    // The total so far is kept because earlier firings remain in the log; after the stop it must
    // not grow.
    const size_t fired = s.logs.count("Predicate scheduling command");
    // This state and the next would cause a flip and then a reset if some part of the instance
    // were still active.
    feed.send(algoState(true, "short"));
    s.runFor(std::chrono::milliseconds(1000));
    feed.send(algoState(false, "short"));
    s.runFor(std::chrono::milliseconds(1000));
    EXPECT_EQ(s.logs.count("Predicate scheduling command"), fired);
    s.execute("auto report-all builtin:x y");
    // The template stays known after its only instance has stopped: still 1 template, now 0 active
    // instances.
    EXPECT_EQ(s.logs.count("SystemHealthReport(total_templates=1, total_active_instances=0"), 1u);
}

}  // namespace
}  // namespace kx::test
