#pragma once
// What the calculator reads of the application: the live quote list, the
// quote map and the account values. The application record implements it.

#include <cstddef>
#include <optional>
#include <string>

namespace kx::app {

// The prices and sizes of one live quote; nullopt where nothing was received
// (a received NaN stays NaN).
struct CalcQuote {
    std::optional<double> bid;
    std::optional<double> ask;
    std::optional<double> bidSize;
    std::optional<double> askSize;
    std::optional<double> last;
    std::optional<double> close;
    std::string localSymbol;  // of the quote's contract
};

class CalculatorSource {
  public:
    virtual ~CalculatorSource() = default;
    // Row `row` (from 0) of the live quote list; nullopt at or past the end.
    virtual std::optional<CalcQuote> quoteAtRow(size_t row) const = 0;
    // The live quote under a quote key; nullopt when none is subscribed.
    virtual std::optional<CalcQuote> quoteByKey(const std::string& key) const = 0;
    // An account value by its broker name ("NetLiquidation"); nullopt when absent.
    virtual std::optional<double> accountValue(const std::string& name) const = 0;
    // Trading days remaining in the current month and year.
    virtual long long dim() const = 0;
    virtual long long diy() const = 0;
};

}  // namespace kx::app
