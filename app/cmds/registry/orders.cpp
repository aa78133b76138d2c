// Order Management: the command modules of app/cmds/orders/, in registration order
// (buy, cancel, evict, fast, limit, modify, scale, straddle).

#include "app/cmds/registry/registry.hpp"

namespace kx::app::cmds {

std::vector<ModuleLoader> ordersModules() {
    return {};
}

}  // namespace kx::app::cmds
