/*
 * Forwards tick-grid questions to the instrument database. comply() may suspend during the lookup,
 * complyNow() uses the call that does not wait, and tickIncrement() is comply() on a tiny probe
 * price.
 */
#include "app/placement/comply.hpp"

#include <utility>

namespace kx::app::placement {

// Contract and price are taken by value to survive the suspension; idb is a bare pointer and must
// outlive the await.
boost::asio::awaitable<std::optional<util::Decimal>> comply(IInstrumentDatabase* idb,
                                                            broker::Contract contract,
                                                            PriceValue price, ROUND direction) {
    if (!idb) co_return std::nullopt;
    co_return co_await idb->round(std::move(contract), std::move(price), direction);
}

std::optional<util::Decimal> complyNow(const IInstrumentDatabase* idb,
                                       const broker::Contract& contract, const PriceValue& price,
                                       ROUND direction) {
    if (!idb) return std::nullopt;
    return idb->roundNow(contract, price, direction);
}

boost::asio::awaitable<std::optional<util::Decimal>> tickIncrement(IInstrumentDatabase* idb,
                                                                   broker::Contract contract) {
    // On a lowest band of 0.01, the probe 0.00001 rounds up to 0.01, the increment itself.
    co_return co_await comply(idb, std::move(contract), TICK_PROBE, ROUND::UP);
}

int displayDecimals(std::optional<int> digits) {
    if (!digits || *digits == 1) return 2;
    return *digits;
}

}  // namespace kx::app::placement
