#pragma once
// One TCP connection to a gateway: connect, handshake, framed reads and
// throttled writes on the event loop.
//
// open() connects and completes the handshake (server version in
// [MIN_CLIENT_VERSION, MAX_CLIENT_VERSION]); start() then runs the read loop,
// which hands every received payload to `frame`, reading until the socket has no
// more (up to a bound), then calls `batchEnd`. While `batchEnd` answers that work
// is left, the loop lets other queued work run, reads what arrived meanwhile and
// calls it again. `closed` is called once, with the reason, when
// either side ends the connection. Sends are paced to at most 45 per second, of
// which requests and hurried frames may use 40 and the bulk 35: an order never
// waits for a window that requests or market data filled, nor a request or a
// hurried subscription for one the bulk filled. Frames are written by class: orders before
// other requests, those before market-data subscriptions. The queue is bounded;
// a frame still queued at its deadline is dropped unsent. A frame sent with a
// tag that is still queued when the connection closes is reported through
// `unsent` (just before `closed`). With a heartbeat, a peer that has sent nothing
// for the idle time is asked for an answer (`idle`); nothing within the answer
// time closes the connection as a drop does.
// The connection may be destroyed at any time; its coroutines keep their own state.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace kx::broker {

struct ConnectionStats {
    uint64_t bytesSent = 0;
    uint64_t bytesReceived = 0;
    uint64_t messagesSent = 0;
    uint64_t messagesReceived = 0;
    uint64_t messagesExpired = 0;  // dropped unsent at their deadline
    std::chrono::steady_clock::time_point openedAt;
};

// The write order of queued frames: orders, cancels and modifications first,
// market-data subscriptions last.
enum class SendClass { Order = 0, Request = 1, Bulk = 2 };

// After `idle` without data from the peer, Handlers::idle asks it something; no
// data within `answer` after that closes the connection. Zero `idle`: no heartbeat.
struct Heartbeat {
    std::chrono::milliseconds idle{0};
    std::chrono::milliseconds answer{0};
};

struct SendLimits {
    size_t maxOrders = 1000;  // frames of the order class
    size_t maxQueued = 3000;  // frames of each other class
    size_t maxBytes = 16 * 1024 * 1024;  // all classes together
};

class Connection {
  public:
    struct Handlers {
        std::function<void(std::string_view payload)> frame;
        std::function<bool()> batchEnd;  // true: call again soon
        std::function<void(const std::string& reason)> closed;
        // The tags of the tagged frames that were never written, in queue order.
        std::function<void(const std::vector<int64_t>& tags)> unsent;
        // Nothing arrived for the heartbeat's idle time: ask the peer for an answer.
        std::function<void()> idle;
    };

    explicit Connection(boost::asio::any_io_executor ex);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Throws ConnectionError on refusal, time-out or a server version outside our range.
    boost::asio::awaitable<void> open(std::string host, uint16_t port,
                                      std::chrono::milliseconds timeout);
    void start(Handlers handlers, Heartbeat heartbeat = {});
    // Queues one framed message; false (nothing queued) when the connection is not
    // open or the queue is full. A non-zero `tag` is reported if the frame is still
    // queued when the connection closes.
    bool send(std::string frame, SendClass cls = SendClass::Request,
              std::chrono::steady_clock::time_point deadline =
                  std::chrono::steady_clock::time_point::max(),
              int64_t tag = 0);
    // Queues `frame` like send() under `key`, which hurry() finds while it waits.
    bool sendKeyed(std::string frame, SendClass cls, int64_t key);
    // Moves the frame queued under `key` to the front of its class, paced as a
    // request; false when no such frame waits (written already, or never queued).
    bool hurry(SendClass cls, int64_t key);
    // Waits until fewer than `frames` frames of class `cls` wait and one more fits,
    // or the connection has closed.
    boost::asio::awaitable<void> shorterThan(SendClass cls, size_t frames);
    // Frames waiting to be written.
    size_t queued() const;
    // Whether `frames` more of class `cls` fit in the queue.
    bool hasRoom(SendClass cls, size_t frames = 1) const;
    void setSendLimits(SendLimits limits);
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
