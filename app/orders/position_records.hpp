#pragma once
// The records of the order and position model: positions per leg and order
// completion notices, ladders and brackets, fill reports, placement results
// and the paper-trading log.

#include "app/orders/bracket.hpp"
#include "app/orders/fillreport.hpp"
#include "app/orders/ladder.hpp"
#include "app/orders/paperlog.hpp"
#include "app/orders/position.hpp"
#include "app/orders/position_complete.hpp"
#include "app/orders/tradeorder.hpp"
