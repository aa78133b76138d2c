#pragma once
// The persistent position book: executed trades, each under its order id,
// accumulate into one Position per instrument key, kept in memory and in the
// disk cache directory "./positions-" + namespace (relative to the working
// directory at construction). Every change is committed to disk inside the
// call that makes it, so a recorded trade survives a crash once the call
// returns. A position whose quantity returns to zero leaves the book.
//
// Positions that share an order id (the legs of one spread order) are found
// again as position groups. All operations are synchronous; errors reach the
// caller unlogged. A disk failure leaves memory already changed.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "trading/ordermgr_book.hpp"
#include "trading/ordermgr_diagnostics.hpp"
#include "trading/ordermgr_group.hpp"
#include "trading/ordermgr_records.hpp"
#include "trading/ordermgr_validation.hpp"
#include "util/ordered_map.hpp"

namespace kx::trading {

// Blanks become "-", then title case: "Executed Positions" -> "Executed-Positions".
std::string normalizeBookNamespace(std::string name);

class OrderMgr {
  public:
    using Groups = util::OrderedMap<Key, std::shared_ptr<PositionGroup>>;

    // Opens (creating when absent) "./positions-" + the normalised namespace
    // and loads every stored position.
    explicit OrderMgr(std::string namespace_);
    OrderMgr(const OrderMgr&) = delete;
    OrderMgr& operator=(const OrderMgr&) = delete;

    const std::string& namespace_() const { return ns_; }
    const PositionBook& positions() const { return positions_; }

    // Empties memory and disk; the directory stays.
    void clear();
    // Hands `block` a throw-away book named `name` (or "Test Instance " and a
    // random number from 0 to 200000) and removes its directory when the
    // block returns, unless `keep`; when the block throws, the directory stays.
    static void temp(const std::function<void(OrderMgr&)>& block,
                     std::optional<std::string> name = std::nullopt, bool keep = false);

    // Records `trade` under `key` (Position::add_trade: a further partial fill of
    // a held order is merged, a replayed execution or a second trade of an order
    // without execution ids is ignored; so is an execution id the book booked
    // before, also when its position has closed since); one that brings the
    // quantity to zero drops the key. True when the trade was taken. Journaled:
    // the cost does not grow with the position's history.
    // `commissionPending`: booked before the fill's commission report came, which
    // add_execution_commission books when it comes.
    bool add_trade(const Key& key, const Trade& trade, bool commissionPending = false);
    using Booking = PositionBook::Booking;
    // add_trade of each fill in order, committed together: a batch costs one
    // commit. One result per fill.
    std::vector<bool> add_trades(const std::vector<Booking>& fills);
    // Whether a fill with this broker execution id was booked.
    bool booked(const std::string& execId) const { return positions_.booked(execId); }
    // Whether a fill with this execution id waits for its commission report.
    bool commissionPending(const std::string& execId) const {
        return positions_.commissionPending(execId);
    }
    // Adds the commission of a fill booked before its report to the trade under
    // `key` holding it. False, nothing changed, for a fill that waits for none;
    // false when its position has closed since (the fill stops waiting).
    bool add_execution_commission(const Key& key, const std::string& execId,
                                  const Price& commission);
    // Replaces the commission of the trade under `orderid` and stores the
    // position; throws OrderMgrKeyError for an unknown key or order id.
    void update_commission(const Key& key, const OrderId& orderid, const Price& commission);

    // Throws OrderMgrKeyError for a key the book does not hold.
    PositionSummary get_position_summary(const Key& key,
                                         const Percent& stopPct = Percent("0.1")) const;
    // The summary of the first group holding `orderid`; none when no position holds it.
    std::optional<PositionSummary> get_position_summary_by_order(
        const OrderId& orderid, const Percent& stopPct = Percent("0.1")) const;
    // Key text -> summary of each position, in book order.
    util::OrderedMap<std::string, PositionSummary> get_portfolio_summary(
        const Percent& stopPct = Percent("0.1")) const;
    // Key -> the group of positions sharing an order id with it (pairwise,
    // in book order); with an order id (not empty), only positions holding it.
    Groups position_groups(const std::optional<OrderId>& orderid = std::nullopt) const;

    SystemHealthReport health_check() const;
    std::vector<ValidationResult> validate_consistency() const;
    std::string position_table() const;
    std::string portfolio_report(const Percent& stopPct = Percent("0.1")) const;
    std::string spread_report() const;
    std::optional<PositionAnalysis> analyze_position(const Key& key) const;
    // Health, warnings, errors, then the three reports.
    std::string debug_summary() const;

  private:
    std::string ns_;
    PositionBook positions_;
};

}  // namespace kx::trading
