#pragma once
// Historical bars of the simulated gateway: a random walk per instrument that
// ends at its current price, the same for the same request.

#include <optional>
#include <string>
#include <vector>

#include "broker/order.hpp"
#include "tools/gateway-sim/world.hpp"

namespace kx::sim {

struct BarsAnswer {
    std::string startDate, endDate;
    std::vector<broker::BarData> bars;
};

// Bars of `durationStr` ("30 D", "2 Y") in `barSizeSetting` steps ("1 min",
// "1 day"), ending now or at `endDateTime`; an error text when a setting is invalid.
struct BarsResult {
    std::optional<BarsAnswer> answer;
    std::string error;
};
BarsResult historicalBars(const Instrument& i, const std::string& endDateTime,
                          const std::string& durationStr, const std::string& barSizeSetting,
                          int formatDate);

}  // namespace kx::sim
