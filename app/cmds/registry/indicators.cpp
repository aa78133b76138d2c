// Technical Indicators: the command modules of app/cmds/indicators/, in registration order
// (dex, gex, dge, maxpain).

#include "app/cmds/registry/registry.hpp"

namespace kx::app::cmds {
namespace indicators {
void load_dex();
void load_gex();
void load_dge();
void load_maxpain();
}  // namespace indicators

std::vector<ModuleLoader> indicatorsModules() {
    return {&indicators::load_dex, &indicators::load_gex, &indicators::load_dge,
            &indicators::load_maxpain};
}

}  // namespace kx::app::cmds
