#pragma once
// The simulated gateway: listens on 127.0.0.1, runs one Session per client,
// drives the quote feed and PnL timers, and serves a text control channel.
//
// Control channel (one command per line, answered with one line):
//   drop          close every client connection
//   refuse <ms>   close the listening socket for <ms> milliseconds (connects are refused)
//   accept        listen again now
//   status        "ok sessions=<n> subscriptions=<m> depth=<d> listening=<0|1> messages=<k>"
//   manual on|off fills only by the fill command / from the quote feed again
//   fill <orderId> <qty> [price]   fill part of a working order now
//   reject <code> reject the next order placed with that error code
//   tick <symbol> <price>   move the quote and send its ticks at once
//   ticked        "ok <us>": when the last tick command's frames were written
//   arrivals <us> "ok <orderId>@<us> ...": first placements that arrived after <us>
//   placed <orderId>  "ok <n>": how many placements (modifications too) of the order arrived
//   freeze        stop reading and writing on every client connection, leaving it open
//   thaw          read and write again
//   quit          stop the simulator

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "tools/gateway-sim/orders.hpp"
#include "tools/gateway-sim/world.hpp"

namespace kx::sim {

class Session;

struct SimOptions {
    uint16_t port = 0;         // 0 = any free port
    uint16_t controlPort = 0;  // 0 = any free port
    bool control = true;
    int serverVersion = 187;
    std::string account = "DU1234567";
    std::chrono::milliseconds tickInterval{250};
    uint32_t seed = 7;
    int extraStocks = 0;  // synthetic stocks KX0001... beside the fixed instruments
};

class GatewaySim {
  public:
    GatewaySim(boost::asio::any_io_executor ex, SimOptions options);
    ~GatewaySim();
    GatewaySim(const GatewaySim&) = delete;
    GatewaySim& operator=(const GatewaySim&) = delete;

    // Binds the ports and starts serving; throws on a bind failure.
    void start();
    void stop();
    // Called once when the simulator stops (by stop() or the quit command).
    void onStop(std::function<void()> f) { onStop_ = std::move(f); }
    uint16_t port() const { return port_; }
    uint16_t controlPort() const { return controlPort_; }

    void dropAll();
    // While frozen, sessions neither read nor write (a gateway that hangs).
    bool frozen() const { return frozen_; }
    void refuseFor(std::chrono::milliseconds d);
    void listen();

    const SimOptions& options() const { return options_; }
    World& world() { return world_; }
    // The stock of that symbol; nullptr when the world has none.
    const Instrument* stockOf(const std::string& symbol) const;
    // "SYM:KIND" (AAPL:OPT, ES:FUT): the first instrument of that symbol and
    // kind; else the stock of that symbol, else the instrument whose local symbol
    // without blanks is `name`; nullptr for none.
    const Instrument* instrumentNamed(const std::string& name) const;
    // How long after the end of an execution history request its commission
    // reports follow; none: each right after its execution, as before the end.
    std::optional<std::chrono::milliseconds> lateCommissions() const { return lateCommissions_; }
    OrderBook& orders() { return orders_; }
    int64_t nextOrderId() { return std::max(nextOrderId_, orders_.nextId()); }
    bool clientIdInUse(int clientId) const;
    // A session is writing the frames of the last `tick` command now.
    void tickWritten();
    void remove(Session* s);
    std::string status() const;

  private:
    boost::asio::awaitable<void> acceptLoop();
    boost::asio::awaitable<void> feedLoop();
    boost::asio::awaitable<void> pnlLoop();
    boost::asio::awaitable<void> controlLoop();
    boost::asio::awaitable<void> controlSession(boost::asio::ip::tcp::socket socket);
    std::string command(const std::string& line);
    OrderBook::Sink orderSink();

    boost::asio::any_io_executor ex_;
    SimOptions options_;
    World world_;
    OrderBook orders_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::ip::tcp::acceptor control_;
    boost::asio::steady_timer feedTimer_;
    boost::asio::steady_timer pnlTimer_;
    boost::asio::steady_timer refuseTimer_;
    std::vector<std::shared_ptr<Session>> sessions_;
    uint16_t port_ = 0;
    uint16_t controlPort_ = 0;
    int64_t nextOrderId_ = 1;
    std::optional<std::chrono::milliseconds> lateCommissions_;
    std::optional<int64_t> tickWrittenAt_;  // Unix microseconds, of the last `tick` command
    bool listening_ = false;
    bool frozen_ = false;
    bool stopped_ = false;
    std::function<void()> onStop_;
};

}  // namespace kx::sim
