// Portfolio: the command modules of app/cmds/portfolio/, in registration order
// (balance, executions, orders, positions + ls, report).

#include "app/cmds/registry/registry.hpp"

namespace kx::app::cmds {
namespace portfolio {
void load_balance();
void load_executions();
void load_orders();
void load_positions();
void load_report();
}  // namespace portfolio

std::vector<ModuleLoader> portfolioModules() {
    return {&portfolio::load_balance, &portfolio::load_executions, &portfolio::load_orders,
            &portfolio::load_positions, &portfolio::load_report};
}

}  // namespace kx::app::cmds
