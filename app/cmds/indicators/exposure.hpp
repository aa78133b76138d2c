#pragma once
// One run of an exposure indicator (dex, gex): open interest by strike weighted by
// each option's live greek, the contract's 100 shares and a power of the spot price.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>

#include "app/record/record_core.hpp"
#include "broker/ticker.hpp"
#include "util/dispatch.hpp"

namespace kx::app::cmds::indicators {

struct ExposureSpec {
    std::string name;       // "dex": log prefix and result keys
    std::string greekName;  // "delta": row keys call_<greekName>, put_<greekName>
    int greekDigits;        // rounding of the greeks shown in rows
    std::function<std::optional<double>(const broker::OptionComputation&)> greek;
    // The greek assumed for an option without one, with "money".
    std::function<double(double strike, bool call)> estimate;
    // One side's contribution from its greek, open interest and the spot price.
    std::function<double(double greek, double oi, double spot)> contribution;
    bool putsSubtract;  // net = calls - puts (else calls + puts)
};

boost::asio::awaitable<util::json> runExposure(const AppRecord& app, const ExposureSpec& spec,
                                               std::string symbol, const std::string& expiration,
                                               const util::json& methodWords);

}  // namespace kx::app::cmds::indicators
