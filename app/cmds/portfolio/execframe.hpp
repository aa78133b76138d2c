#pragma once
// The tables of the executions view, built from fills: the execution table (one row
// per fill with cost and profit columns, then the summary rows "sum", "sum-buy",
// "sum-sell", "profit", "med" and "mean"), one row per complete order, one row per
// trading day, and each trading day's realized profit by half hour.

#include <string>
#include <utility>
#include <vector>

#include <date/tz.h>

#include "broker/order.hpp"
#include "util/frame.hpp"

namespace kx::app::cmds::portfolio {

struct ExecutionTables {
    util::Frame executions;  // the 25 output columns, display texts
    util::Frame byTrade;     // per complete order, sorted by first date and time
    util::Frame byDay;       // per trading day
    // Per trading day ("%Y-%m-%d"), its half-hour table ending in a "sum" row.
    std::vector<std::pair<std::string, util::Frame>> halfHours;
};

// The output columns of the execution table, in order.
const std::vector<std::string>& executionColumns();

// `fills` in the order to show (the caller sorts and filters); times are shown in
// `zone`. Precondition: at least one fill.
ExecutionTables executionTables(const std::vector<broker::Fill>& fills,
                                const date::time_zone* zone);

// The trading day of an execution: its US/Eastern date, the next date from 18:00 on.
date::year_month_day assign_trading_day(broker::TimePoint timestamp);

}  // namespace kx::app::cmds::portfolio
