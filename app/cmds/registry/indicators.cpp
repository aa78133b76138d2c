// Technical Indicators: the command modules of app/cmds/indicators/, in registration order
// (dex, gex, dge, maxpain).

#include "app/cmds/registry/registry.hpp"

namespace kx::app::cmds {

std::vector<ModuleLoader> indicatorsModules() {
    return {};
}

}  // namespace kx::app::cmds
