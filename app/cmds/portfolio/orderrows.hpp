#pragma once
// Rows of the open orders view: one per open order with its identifiers, instrument,
// terms, fill state, legs and money, and the table they make with its "Total" row.

#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "app/record/record_core.hpp"
#include "broker/order.hpp"
#include "util/decimal.hpp"
#include "util/dispatch.hpp"
#include "util/frame.hpp"

namespace kx::app::cmds::portfolio {

// Money and quantities stay numbers here; ordersFrame writes the display texts.
struct OrderRow {
    int64_t id = 0;
    std::string sym;
    std::string occ;
    util::json cells = util::json::object();  // column -> value before display formats
    util::Decimal lreturn{0}, lcost{0};
    std::vector<broker::TradeLogEntry> logs;
};

// The table columns, in order ("id" first).
const std::vector<std::string>& orderColumns();

// The row of one open trade. A combination's legs missing from the contract cache
// are qualified, one at a time. Throws util::Error for an order whose action is
// neither BUY nor SELL, for a SELL whose only prices are negative (a SELL without
// a price counts 0) and for a leg that does not qualify to one contract.
boost::asio::awaitable<OrderRow> orderRow(AppRecord& state, const broker::Trade& trade);

// The table of `rows`: sorted by expiration, symbol, strike, quantity and action
// (empty values last), labelled by order id, with the "Total" row and display texts.
util::Frame ordersFrame(std::vector<OrderRow> rows);

// Readable one-record texts for the log.
std::string orderText(const broker::Order& order);
std::string tradeText(const broker::Trade& trade);
std::string logTime(broker::TimePoint time);

}  // namespace kx::app::cmds::portfolio
