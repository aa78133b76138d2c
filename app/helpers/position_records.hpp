#pragma once
// The records of the order and position model: positions per leg and order
// completion notices, ladders and brackets, fill reports, placement results
// and the paper-trading log.

#include "app/helpers/bracket.hpp"
#include "app/helpers/fillreport.hpp"
#include "app/helpers/ladder.hpp"
#include "app/helpers/paperlog.hpp"
#include "app/helpers/position.hpp"
#include "app/helpers/position_complete.hpp"
#include "app/helpers/tradeorder.hpp"
