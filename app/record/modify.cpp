// Safe modification of a live order: its prices go onto the contract's tick grid.

#include "app/placement/ordermodify.hpp"
#include "app/record/record.hpp"

namespace kx::app {

boost::asio::awaitable<broker::Order> AppRecord::safeModify(const broker::Contract& contract,
                                                                 const broker::Order& order,
                                                                 placement::OrderChanges changes) {
    broker::Contract c = contract;
    // Built outside the co_await expression (g++ 12 destroys such temporaries twice).
    placement::GridRounder rounder =
        [this, c](util::Decimal price,
                  util::ROUND dir) -> boost::asio::awaitable<std::optional<util::Decimal>> {
        co_return co_await comply(c, price, dir);
    };
    co_return co_await placement::safeModifyOrder(order, changes, std::move(rounder));
}

}  // namespace kx::app
