#pragma once
// The modification of a live order: a copy that is safe to send back under the
// order's id, with the caller's field changes, the values the gateway fills in
// cleared, and the limit and stop prices on the instrument's tick grid.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/placement/orderchanges.hpp"
#include "broker/order.hpp"
#include "util/decimal.hpp"
#include "util/error.hpp"
#include "util/numeric.hpp"

namespace kx::app::placement {

// A change naming no changeable field of the broker order (orderType included:
// the modification sets it itself), or a value the field cannot hold.
class OrderFieldError : public util::Error {
  public:
    using util::Error::Error;
};

// Sets field `name` of `order`; throws OrderFieldError.
void setOrderField(broker::Order& order, std::string_view name, const OrderFieldValue& value);

// The fields cleared in a modification unless the caller changes them.
extern const std::vector<std::string_view> removeIfNotRequested;

// Moves a price onto the grid in a direction; none when it cannot.
using GridRounder = std::function<boost::asio::awaitable<std::optional<util::Decimal>>(
    util::Decimal price, util::ROUND direction)>;

// The modification of `live` (never changed): IBALGO becomes LMT, the changes
// are applied, volatility is cleared unless a VOL order, the parent link is
// dropped, transmit is on, removeIfNotRequested fields are cleared unless
// changed, and a set limit or stop price goes onto the grid through `comply`
// (up for a BUY, down otherwise; a warning when it moved). Throws
// OrderFieldError for a bad change and util::Error when a set price cannot be
// put on the grid, rather than sending the order without it.
boost::asio::awaitable<broker::Order> safeModifyOrder(const broker::Order& live,
                                                      const OrderChanges& changes,
                                                      GridRounder comply);

}  // namespace kx::app::placement
