// Predicate Management: the command modules of app/cmds/predicates/, in registration order
// (auto, ifclear, ifgroup, iflist + ifls, ifrm, ifthen).

#include "app/cmds/registry/registry.hpp"

namespace kx::app::cmds {
namespace predicates {
void load_auto();
void load_ifclear();
void load_ifgroup();
void load_iflist();
void load_ifrm();
void load_ifthen();
}  // namespace predicates

std::vector<ModuleLoader> predicatesModules() {
    return {&predicates::load_auto,    &predicates::load_ifclear, &predicates::load_ifgroup, &predicates::load_iflist,
            &predicates::load_ifrm, &predicates::load_ifthen};
}

}  // namespace kx::app::cmds
