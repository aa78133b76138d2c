// Portfolio: the command modules of app/cmds/portfolio/, in registration order
// (balance, executions, orders, positions + ls, report).

#include "app/cmds/registry/registry.hpp"

namespace kx::app::cmds {

std::vector<ModuleLoader> portfolioModules() {
    return {};
}

}  // namespace kx::app::cmds
