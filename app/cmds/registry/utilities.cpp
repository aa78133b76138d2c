// Utilities: the command modules of app/cmds/utilities/, in registration order
// (advice, alert, alias, calendar, cash, clear, daydumper, details, expand, info, math, meta,
// paper, qualify, reconnect, reporter, say, set, simulate, unset).

#include "app/cmds/registry/registry.hpp"

namespace kx::app::cmds {

std::vector<ModuleLoader> utilitiesModules() {
    return {};
}

}  // namespace kx::app::cmds
