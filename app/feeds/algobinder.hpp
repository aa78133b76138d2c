#pragma once
// Client of the local bar feed: a WebSocket that sends JSON objects of
// {symbol: {duration: record}}; everything received is kept in `data` and
// read by dotted path ("AAPL.30.lb.vwap.5.sma") by predicate checks.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "util/error.hpp"

namespace kx::app {

// An empty feed address, a path read past a leaf, or a malformed message.
class AlgoBinderError : public util::Error {
  public:
    using util::Error::Error;
};

class AlgoBinder {
  public:
    struct Timing {
        std::chrono::milliseconds pingInterval{10000};
        std::chrono::milliseconds pingTimeout{30000};  // unanswered ping drops the connection
        std::chrono::milliseconds openTimeout{2000};   // TCP connect and opening handshake
        std::chrono::milliseconds closeTimeout{1000};
        std::chrono::milliseconds retryFirst{500};  // delay after a failed open, doubling
        std::chrono::milliseconds retryMax{10000};
    };

    explicit AlgoBinder(std::optional<std::string> url = "ws://127.0.0.1:4442/bars",
                        nlohmann::ordered_json data = nlohmann::ordered_json::object())
        : url(std::move(url)), data(std::move(data)) {}

    // The value under a dotted path; nullopt when a part is missing or null.
    // Throws AlgoBinderError when the path runs past a leaf. Never adds entries.
    std::optional<nlohmann::ordered_json> read(std::string_view depth) const;

    // Connects, receives and merges until cancelled; reconnects whenever the
    // connection ends. A malformed message is logged and skipped whole.
    // Throws AlgoBinderError at once when `url` is empty; a cancelled feed
    // ends normally. Not reentrant: run one at a time per client.
    boost::asio::awaitable<void> datafeed();

    // Merges one message: each duration present replaces its entry whole.
    // Throws AlgoBinderError, changing nothing, for a message that is not a
    // JSON object of objects.
    void merge(std::string_view message);

    std::optional<std::string> url;
    nlohmann::ordered_json data;    // symbol -> duration -> record; never cleared
    bool activeWS = false;  // a connection is open
    Timing timing;
};

}  // namespace kx::app
