#pragma once
// PaperLog: the simulated trades of one symbol (its owner keys it), oldest
// first, with a profit report at an optional current price. Memory only.

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/error.hpp"

namespace kx::app {

// A trade the log refuses: "Invalid trade parameters".
class InvalidTrade : public util::Error {
  public:
    InvalidTrade() : util::Error("Invalid trade parameters") {}
};

struct PaperTrade {
    double size = 0;  // positive a purchase, negative a sale
    double price = 0;
};

// Money values rounded to 4 decimal places; none where the Part of the
// report has nothing to say (no average of a flat log, a zero amount).
struct PaperReport {
    double total_size = 0;
    std::optional<double> average_price;
    std::optional<double> total_cost;
    std::optional<double> realized_pl;
    std::optional<double> unrealized_pl;
    double total_pl = 0;

    // The report as a mapping, keys in the order above; none is null.
    nlohmann::ordered_json toJson() const;
};

class PaperLog {
  public:
    // Refuses (InvalidTrade) a size or price that is not a finite number, and
    // a price of 0 or less; a size of 0 is recorded.
    void log(double size, std::optional<double> price);
    PaperReport report(std::optional<double> current_price = std::nullopt) const;
    void reset() { _trades.clear(); }

    const std::vector<PaperTrade>& trades() const { return _trades; }
    // Profit of the trades that closed earlier ones, matched first in, first out.
    double _calculate_realized_pl() const;

  private:
    std::vector<PaperTrade> _trades;
};

}  // namespace kx::app
