#pragma once
// One TCP connection to a gateway: connect, handshake, framed reads and
// throttled writes on the event loop.
//
// open() connects and completes the handshake (server version in
// [MIN_CLIENT_VERSION, MAX_CLIENT_VERSION]); start() then runs the read loop,
// which hands every received payload to `frame` and calls `batchEnd` after the
// frames of each socket read. `closed` is called once, with the reason, when
// either side ends the connection. Sends are paced to at most 45 per second.
// The connection may be destroyed at any time; its coroutines keep their own state.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace kx::broker {

struct ConnectionStats {
    uint64_t bytesSent = 0;
    uint64_t bytesReceived = 0;
    uint64_t messagesSent = 0;
    uint64_t messagesReceived = 0;
    std::chrono::steady_clock::time_point openedAt;
};

class Connection {
  public:
    struct Handlers {
        std::function<void(std::string_view payload)> frame;
        std::function<void()> batchEnd;
        std::function<void(const std::string& reason)> closed;
    };

    explicit Connection(boost::asio::any_io_executor ex);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Throws ConnectionError on refusal, time-out or a server version outside our range.
    boost::asio::awaitable<void> open(std::string host, uint16_t port,
                                      std::chrono::milliseconds timeout);
    void start(Handlers handlers);
    // Queues one framed message; dropped when the connection is not open.
    void send(std::string frame);
    // Closes the socket; `closed` fires with `reason` unless it already fired.
    void close(const std::string& reason);

    bool isOpen() const;
    int serverVersion() const;
    const std::string& connectionTime() const;
    const std::string& host() const;
    uint16_t port() const;
    const ConnectionStats& stats() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace kx::broker
