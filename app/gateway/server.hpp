#pragma once
// The gateway's HTTP server: Beast over one io_context, one coroutine per connection
// (read, route, write, repeat), every read under a deadline. Requests go to the API
// application's routes; malformed or oversized requests get an error answer and the
// connection is closed, while the server keeps serving.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace kx::app::gateway {

class ApiApp;

struct ServerSettings {
    std::string host = "127.0.0.1";
    unsigned short port = 18080;
    std::size_t bodyLimit = 1 << 20;     // bytes of one request body
    std::size_t headerLimit = 16 << 10;  // bytes of one request's header block
    std::chrono::seconds idleTimeout{30};
};

class HttpServer {
  public:
    // `app` must outlive the server.
    HttpServer(boost::asio::any_io_executor ex, ApiApp& app, ServerSettings settings);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds and listens; raises the system error when the address cannot be bound.
    void listen();
    // Runs the start-up hook, then accepts connections until shutdown().
    boost::asio::awaitable<void> run();
    // Stops accepting; open connections close after their current request.
    void shutdown();

    unsigned short port() const;
    // Whether the server is bound to a loopback address (then the execute route checks Host).
    bool loopback() const;

  private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace kx::app::gateway
