#pragma once
// The records of the position book: one execution (`Trade`), all executions
// of one instrument (`Position`) and the display form of a position or a
// group (`PositionSummary`).
//
// Signs: a trade's and a position's quantity is signed (negative sold or net
// short) while prices are never negative; a summary's quantity is a
// magnitude and its average price carries the direction (negative short).
// Positions derive every figure from their trades on each read. Only the
// order manager changes positions (add_trade, add_commission) and stores them
// again; a change made any other way is not persisted.

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "trading/ordermgr_values.hpp"
#include "util/ordered_map.hpp"

namespace kx::trading {

// The executions of one instrument under one order id: one execution, or the
// partial fills of one order merged (summed quantity and commission, average
// price, the first fill's time).
struct Trade {
    OrderId orderid;
    Price price;       // per unit, never negative (checked at construction)
    Qty qty;           // positive bought, negative sold
    Price commission;  // a positive amount; not checked
    Timestamp timestamp;
    // The broker's execution ids merged into this trade; empty for a trade
    // recorded without them (older books, hand-made trades).
    std::vector<std::string> execids;
    // Units of the instrument per contract (100 for most options, 50 for some
    // futures), which the commission is spread over; 1 for shares and for
    // trades booked before books kept it.
    Price multiplier = Price(1);

    // Throws OrderMgrValueError for a negative price; no timestamp means now (UTC).
    explicit Trade(OrderId orderid, Price price = Price(0), Qty qty = Qty(0),
                   Price commission = Price(0), std::optional<Timestamp> timestamp = std::nullopt);

    // price + commission / (|qty| x multiplier); 0.0 for a quantity of 0.
    Price average_price() const;

    bool operator==(const Trade& o) const = default;
};

using Trades = util::OrderedMap<OrderId, Trade>;  // in the order added

// What a trade adds to its position's cost: price x qty, plus the commission
// per unit of price (commission / multiplier) for a buy and minus it
// otherwise, so cost / qty includes the commission.
Price signedCost(const Trade& t);

// All trades of one instrument key, one per order id. Hashes by key alone;
// equality compares key and trades (in any order).
class Position {
  public:
    Key key;
    Trades trades;

    explicit Position(Key key, Trades trades = {})
        : key(std::move(key)), trades(std::move(trades)) {}

    // A trade under an order id not yet held is added. One under a held order
    // id is a further partial fill of that order when both carry execution ids,
    // none of the new ones already held, and their quantities have the same
    // sign: it is merged into the held trade. Anything else is refused (false,
    // nothing changed): a replayed execution, or a second trade of an order
    // recorded without execution ids. False after dropping every trade when
    // the trade makes the position flat; else true.
    bool add_trade(const Trade& trade);
    // True when a trade of this position holds the execution id.
    bool holdsExecution(const std::string& execid) const;
    // Replaces the commission of the trade under `orderid`; throws
    // OrderMgrKeyError when there is none.
    void add_commission(const OrderId& orderid, const Price& commission);

    // The earliest trade time; throws OrderMgrValueError without trades.
    Timestamp started() const;
    std::set<OrderId> orderids() const;
    Qty qty() const;
    bool empty() const;
    // Cost with commissions over the summed quantity (over 1 when that is 0).
    Price average_price() const;
    Price total_commission() const;
    bool is_long() const;

    bool operator==(const Position& o) const;
    size_t hash() const { return key.hash(); }

  private:
    // What add_trade needs of `trades` without walking them: their summed
    // quantity and the execution ids they hold. Rebuilt from `trades` whenever
    // their number differs from the memo's, so a trade added or dropped by hand
    // is seen; a held trade's qty or execids changed by hand is not.
    struct Memo {
        size_t trades = static_cast<size_t>(-1);
        Qty qty;
        std::unordered_map<std::string, OrderId> execs;  // execution id -> its trade
    };
    Memo& memo() const;
    mutable Memo memo_;

  public:
    // The order id of the trade that holds the execution id; none when no trade does.
    std::optional<OrderId> orderHolding(const std::string& execid) const;
};

// A position or group in display form; the derived fields are computed once,
// at construction, from the values given.
struct PositionSummary {
    Qty qty;              // magnitude
    Price average_price;  // signed, rounded to 8 places
    Price stop;           // positive, rounded to 8 places
    Price total_commission;
    Percent stopPct;  // risk to the stop over the entry price, 2 places
    Timestamp started;
    std::optional<Price> marketPrice;
    std::optional<Price> profit;       // per unit at marketPrice
    Price stopPts;                     // stop - |average_price|, 8 places
    std::chrono::microseconds age{0};  // not compared

    PositionSummary(Qty qty, Price average_price, Price stop, Price total_commission,
                    Timestamp started, std::optional<Price> marketPrice = std::nullopt);

    bool is_long() const;
    bool operator==(const PositionSummary& o) const;
};

}  // namespace kx::trading

template <>
struct std::hash<kx::trading::Position> {
    size_t operator()(const kx::trading::Position& p) const { return p.hash(); }
};
