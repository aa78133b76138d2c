#pragma once
// Client of the options-data service: option expirations with their strikes,
// and the open interest of one expiration (kept for the trading day).
// Authorised by the bearer token in TRADIER_KEY, read at every call.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "util/error.hpp"

namespace kx::app {

// The options-data service not reached (down), or its answer lacks what the
// call needs (a failed answer).
class OptionsDataError : public util::Error, public util::OutsideFault {
  public:
    explicit OptionsDataError(const std::string& what, bool down = false)
        : util::Error(what), OutsideFault("options data service", down) {}
};

struct TradierSettings {
    std::string baseUrl = "https://api.tradier.com";
    std::string caFile;                       // empty: the system's trust store
    // Per connect, handshake, write and read; calls waiting on the service at the
    // same time end by one deadline of this length.
    std::chrono::milliseconds timeout{5000};
};

// Whether TRADIER_KEY holds a token (set and not empty).
bool hasTradierKey();

// KESTRELIX_TRADIER_URL and KESTRELIX_TRADIER_CA_FILE over the defaults.
TradierSettings tradierSettingsFromEnvironment();

// Expiration YYYYMMDD to its strikes, in the service's order.
using TradierExpirations = std::vector<std::pair<std::string, std::vector<double>>>;
// (strike, option type "call"/"put") to open interest.
using TradierOpenInterest = std::map<std::pair<double, std::string>, long long>;

// Expirations with at least 5 strikes; nullopt when the service reports no
// expirations. Throws OptionsDataError "Tradier Token Needed for Tradier Data
// Fetching!" without a token, OptionsDataError for an answer without the
// expected fields, HttpError for connection failures.
boost::asio::awaitable<std::optional<TradierExpirations>> getExpirationsFromTradier(
    std::string symbol, TradierSettings settings = tradierSettingsFromEnvironment());

// Open interest of one expiration (YYYY-MM-DD); nullptr without a token.
// Non-empty results are cached per (upper-case symbol, expiration) for the
// current US/Eastern day (defaultClock()) and shared by all callers.
boost::asio::awaitable<std::shared_ptr<const TradierOpenInterest>> getOptionChainOIFromTradier(
    std::string symbol, std::string expiration,
    TradierSettings settings = tradierSettingsFromEnvironment());

// One chains request of an expiration, answered as the service's JSON object (any
// HTTP status); no cache. Throws OptionsDataError for a body that is not a JSON
// object, HttpsError for connection failures. Sent with the token as it is (empty
// when unset).
boost::asio::awaitable<nlohmann::ordered_json> fetch_chain_oi_from_tradier(
    std::string symbol, std::string expiration,
    TradierSettings settings = tradierSettingsFromEnvironment());

namespace detail {
void clearOptionChainCache();
size_t optionChainCacheSize();
}  // namespace detail

}  // namespace kx::app
