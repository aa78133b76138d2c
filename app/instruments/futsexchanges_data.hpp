#pragma once
// The literal rows behind the futures tables (futsexchanges_rows.cpp and
// futsexchanges_ticks.cpp); only futsexchanges.cpp reads them.

#include <string>
#include <vector>

#include "app/instruments/futsexchanges.hpp"

namespace kx::app::futsdata {

struct ListedExchangeRow {
    std::string key;
    FutureSymbol row;
};

struct TickRow {
    const char* symbol;
    const char* exchange;
    const char* name;
    const char* size;
    const char* months;
    const char* tick;  // decimal text, never a double
    int decimals;
    const char* valuePerTick;
};

// The 359 listed rows of FUTS_EXCHANGE in table order.
const std::vector<ListedExchangeRow>& listedExchangeRows();
// The 150 rows of FUTS_TICK_DETAIL in table order.
const std::vector<TickRow>& tickRows();

}  // namespace kx::app::futsdata
