/*
 * Looks the zone up on first call, then reuses the pointer.
 */
#include "trading/eastern.hpp"

namespace kx::trading {

const date::time_zone* USEastern() {
    static const date::time_zone* tz = date::locate_zone("US/Eastern");
    return tz;
}

}  // namespace kx::trading
