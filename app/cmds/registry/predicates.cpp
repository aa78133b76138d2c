// Predicate Management: the command modules of app/cmds/predicates/, in registration order
// (auto, ifclear, ifgroup, iflist + ifls, ifrm, ifthen).

#include "app/cmds/registry/registry.hpp"

namespace kx::app::cmds {

std::vector<ModuleLoader> predicatesModules() {
    return {};
}

}  // namespace kx::app::cmds
