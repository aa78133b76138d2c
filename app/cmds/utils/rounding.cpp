#include "app/cmds/utils/rounding.hpp"

#include <cmath>
#include <string>

#include "util/decimal.hpp"

namespace kx::app::cmds {

double roundTo(double x, int digits) {
    if (!std::isfinite(x)) return x;
    const util::Decimal exp("1E" + std::to_string(-digits));
    // Exact: a double has at most 767 significant digits, so no context limit applies.
    util::DecimalContextGuard wide({1000, util::Rounding::HalfEven});
    return util::Decimal::fromDouble(x).quantize(exp, util::Rounding::HalfEven).toDouble();
}

}  // namespace kx::app::cmds
