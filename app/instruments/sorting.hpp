#pragma once
// Sort keys and one-line labels of held positions and live orders, the band
// around a middle value, and the nearest strike in a sorted list.

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "broker/account.hpp"
#include "broker/order.hpp"

namespace kx::app {

// Texts compared element by element; a key that starts a longer key sorts first.
using SortKey = std::vector<std::string>;

// Position order: one-word local symbols (stocks, futures) by that word; options
// by (expiration YYMMDD, root), which sort before every stock. Throws
// InstrumentIndexError for an empty local symbol.
SortKey portSort(const broker::PortfolioItem& p);
// (first six characters of s[0], s[1]); `s` holds at least two texts.
std::pair<std::string, std::string> sortLocalSymbol(const std::vector<std::string>& s);

// "AAPL :: STK 100.00 MKT:189.50 CB:150.25 :: 265598" (cost basis per share).
// Throws InstrumentValueError when the multiplier is not a number.
std::string strFromPositionRow(const broker::PortfolioItem& o);

// Order order: (latest status, date text, symbol, name); an order without a
// status history sorts under the empty status.
std::array<std::string, 4> tradeOrderCmp(const broker::Trade& o);

// (lower, upper): the values whose percentage difference from `mid` is
// `percent` (a fraction). Throws InstrumentValueError for percent ±2.
std::pair<double, double> boundsByPercentDifference(double mid, double percent);

// Position of the element of ascending `lst` nearest `target` (the lower one on
// a tie); -1 for an empty list.
int find_nearest(const std::vector<double>& lst, double target);

}  // namespace kx::app
