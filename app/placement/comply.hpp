#pragma once
// Tick-grid compliance: prices moved onto an instrument's valid grid on its
// exchange, through the instrument database; and the decimals prices show with.
// Nothing is kept here. A database that is absent (a record without stores)
// moves nothing: the compliance calls answer none and decimals() answers 2.

#include <optional>

#include <boost/asio/awaitable.hpp>

#include "app/instruments/instrumentdb.hpp"
#include "broker/contract.hpp"
#include "util/decimal.hpp"

namespace kx::app::placement {

// The smallest price tickIncrement() moves up from.
inline const util::Decimal TICK_PROBE{"0.00001"};

// `price` on the grid in `direction`; none when the instrument cannot be found.
// Passes on the database's errors (an exchange the instrument does not trade on,
// a spread whose first leg does not qualify to exactly one contract).
boost::asio::awaitable<std::optional<util::Decimal>> comply(IInstrumentDatabase* idb,
                                                            broker::Contract contract,
                                                            PriceValue price, ROUND direction);
// comply()'s answer when it needs no wait (the instrument is known in memory);
// nullopt otherwise, then ask comply().
std::optional<util::Decimal> complyNow(const IInstrumentDatabase* idb,
                                       const broker::Contract& contract, const PriceValue& price,
                                       ROUND direction);
// The grid price at or above TICK_PROBE: the lowest band's increment.
boost::asio::awaitable<std::optional<util::Decimal>> tickIncrement(IInstrumentDatabase* idb,
                                                                   broker::Contract contract);
// The display decimals for the database's answer: 2 for none (not yet known,
// fetched in the background) and for 1; any other count as it is.
int displayDecimals(std::optional<int> digits);

}  // namespace kx::app::placement
