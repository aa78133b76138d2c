#pragma once
// Positions traded together (the legs of one spread order, or any positions
// that share an order id) seen as one instrument: one quantity, one signed
// average price with commissions, a stop, a summary, and order-language texts
// for the `buy` command that open more of the group or close it.
//
// Members are the order manager's own Position objects (shared, not copied),
// so every figure follows their trades at the moment it is read. A group
// without members has no quantity, start or price: those reads throw.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "trading/ordermgr_records.hpp"

namespace kx::trading {

// A live price per unit for a position key; NaN when there is none.
using PriceFetcher = std::function<Price(const Key&)>;

class PositionGroup {
  public:
    // The members, in the order added; adding a member again changes nothing.
    std::vector<std::shared_ptr<Position>> positions;
    // 4 characters of URL-safe base64 naming the members; none before any add.
    std::optional<std::string> key;

    void add(std::shared_ptr<Position> p);
    void updatekey();

    std::set<Key> keys() const;
    std::set<OrderId> orderids() const;

    // "BUY 1 111 SELL 1 222": one side, whole ratio and key per member; the
    // sides flip for any `openclose` other than "OPEN". Throws
    // OrderMgrValueError for a group quantity of 0 and OrderMgrAssertion for
    // a member quantity that is no whole multiple of it.
    std::string generateOrderDesc(const std::string& openclose) const;
    // Any arguments are accepted and ignored (the report passes "LIM").
    template <class... Ignored>
    std::string open(const Ignored&...) const {
        return generateOrderDesc("OPEN");
    }
    template <class... Ignored>
    std::string close(const Ignored&...) const {
        return generateOrderDesc("CLOSE");
    }
    // buy '<open>' 1 LIM @ <stop of summary(-stopPct)>: one more unit.
    std::string start(const Percent& stopPct = Percent("0.1"),
                      const std::string& algo = "LIM") const;
    // buy '<open>' -<qty> LIM @ <stop of summary(stopPct)>: the whole group out.
    std::string stop(const Percent& stopPct = Percent("0.1"),
                     const std::string& algo = "LIM") const;

    // The smallest absolute member quantity.
    Qty qty() const;
    PositionSummary summary(const Percent& stopPct = Percent("0.1"),
                            const PriceFetcher& priceFetcher = nullptr) const;
    Timestamp started() const;
    // Per group unit, signed (negative for a net credit): the cost of every
    // trade of every member (Position's arithmetic) over the group quantity;
    // for a single position, its average price signed by its direction.
    // Throws util::DecimalError for a group quantity of 0.
    Price average_price() const;
    Price total_commission() const;
    bool is_long() const;
};

}  // namespace kx::trading
