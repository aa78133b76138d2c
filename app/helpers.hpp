#pragma once
// The shared helpers: one include gives the application and the commands the
// shared settings, text and input helpers, the options-data and bar feed
// clients and the shared record types.

#include "app/feeds/algobinder.hpp"
#include "app/helpers/cmdline.hpp"
#include "app/instruments/instruments.hpp"
#include "app/helpers/money.hpp"
#include "app/helpers/poq.hpp"
#include "app/orders/position_records.hpp"
#include "app/core/questions.hpp"
#include "app/quote/quoteflowpoint.hpp"
#include "app/helpers/settings.hpp"
#include "app/feeds/tradier.hpp"
