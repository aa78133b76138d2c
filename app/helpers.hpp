#pragma once
// The shared helpers: one include gives the application and the commands the
// shared settings, text and input helpers, the options-data and bar feed
// clients and the shared record types.

#include "app/helpers/algobinder.hpp"
#include "app/helpers/cmdline.hpp"
#include "app/helpers/instruments.hpp"
#include "app/helpers/money.hpp"
#include "app/helpers/poq.hpp"
#include "app/helpers/position_records.hpp"
#include "app/helpers/questions.hpp"
#include "app/helpers/quoteflowpoint.hpp"
#include "app/helpers/settings.hpp"
#include "app/helpers/tradier.hpp"
