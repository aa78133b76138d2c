#pragma once
// Text reports of a position book for a console or a log: a boxed table of
// the positions, a portfolio summary with stop and risk figures, and the
// position groups that trade as spreads. Lines are joined by "\n" with none
// after the last; the reports only read the book's memory.

#include <string>

#include "trading/ordermgr_values.hpp"

namespace kx::trading {

class OrderMgr;

// Over one book, which must outlive it.
class SystemReporter {
  public:
    explicit SystemReporter(const OrderMgr& order_mgr) : order_mgr(order_mgr) {}

    // "No positions found." for an empty book.
    std::string position_table() const;
    // `stopPct` places each summary's stop; "No positions found." when empty.
    std::string position_summary(const Percent& stopPct = Percent("0.1")) const;
    // "No position groups found." when there are none.
    std::string spread_analysis() const;

    const OrderMgr& order_mgr;
};

}  // namespace kx::trading
