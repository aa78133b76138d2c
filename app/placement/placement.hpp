#pragma once
// The working values of one order placement, from the resolved instrument,
// price and quantity to the orders built and sent.

#include <optional>
#include <string>

#include "app/instruments/instruments.hpp"
#include "app/helpers/poq.hpp"
#include "app/placement/options.hpp"
#include "broker/contract.hpp"
#include "util/decimal.hpp"

namespace kx::app::placement {

struct Placement {
    std::string sym;  // the instrument's text in messages
    bool isLong = true;
    broker::Contract& contract;           // the caller's: exchange written here
    broker::Contract innerContract = {};  // the contract itself, or a spread's first leg
    std::optional<util::Decimal> limit;
    std::string orderType;
    PlaceOptions opts;
    double multiplier = 1;
    bool outsideRth = true;
    std::string tif = "GTC";
    util::Decimal determinedQty = util::Decimal(0);
    std::optional<double> bid = std::nullopt;
    std::optional<double> ask = std::nullopt;
    std::optional<QuoteKey> quoteKey = std::nullopt;
};

// The amount of a PriceOrQuantity as a decimal (a double through its shortest text).
util::Decimal decimalOf(const PriceOrQuantity::Qty& q);
// "1,000" or "1,000.5": the number with thousands separators, its decimals as they are.
std::string groupedNumber(const util::Decimal& d);

}  // namespace kx::app::placement
