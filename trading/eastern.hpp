#pragma once
// The time zone of trading times: exchange hours, expirations and the dates the
// service shows are all on the US/Eastern clock.

#include <date/tz.h>

namespace kx::trading {

// "US/Eastern", looked up once; the system time zone database must have it.
const date::time_zone* USEastern();

}  // namespace kx::trading
