#pragma once
// The client of the outside speech service: "/say" speaks a phrase, "/play" a
// sound. Speaking is a side channel: every failure is absorbed and logged at
// most once per error_throttle_seconds for the same phrase; only cancellation
// reaches the caller. Connecting and writing are each limited to 0.333 s, and
// reading the answer to readTimeout.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace kx::app {

// Limits of every request of every speech client.
struct TonvikTimeouts {
    std::chrono::milliseconds connect{333};
    std::chrono::milliseconds write{333};
    std::chrono::milliseconds read{10000};
};

class TonvikClient {
  public:
    using Params = std::vector<std::pair<std::string, std::string>>;
    using Clock = std::function<double()>;  // seconds since the epoch

    // `url` absent: KESTRELIX_TONVIK_URL when set.
    explicit TonvikClient(std::optional<std::string> url = std::nullopt,
                          TonvikTimeouts timeouts = {}, Clock clock = {});

    std::optional<std::string> url;
    TonvikTimeouts timeouts;
    std::map<std::string, double> errorHistory;
    int error_throttle_seconds = 30;

    // GET url + "/say" with voice, say, speed, prio=-100, then `extra` in order.
    boost::asio::awaitable<void> say(std::string voice = "Alex", std::string say = "Hello World",
                                     int speed = 250, Params extra = {});
    // GET url + "/play" with sound.
    boost::asio::awaitable<void> sound(std::string sound = "blip");

    // The request target (path and query) of a call, or an error text when the
    // request cannot be sent.
    struct Target {
        std::string host;
        std::string port;
        std::string target;
    };
    Target targetFor(const std::string& path, const Params& query) const;

  private:
    boost::asio::awaitable<void> get(const std::string& path, const Params& query);
    double now() const;
    Clock clock_;
};

}  // namespace kx::app
