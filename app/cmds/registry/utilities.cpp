// Utilities: the command modules of app/cmds/utilities/, in registration order
// (advice, alert, alias, calendar, cash, clear, daydumper, details, expand, info, math, meta,
// paper, qualify, reconnect, reporter, say, set, simulate, unset).

#include "app/cmds/registry/registry.hpp"

namespace kx::app::cmds {
namespace utilities {
void load_alias();
void load_calendar();
void load_clear();
void load_expand();
void load_meta();
void load_reconnect();
void load_reporter();
void load_say();
void load_set();
void load_unset();
}  // namespace utilities

std::vector<ModuleLoader> utilitiesModules() {
    return {&utilities::load_alias,    &utilities::load_calendar, &utilities::load_clear,
            &utilities::load_expand,   &utilities::load_meta,     &utilities::load_reconnect,
            &utilities::load_reporter, &utilities::load_say,      &utilities::load_set,
            &utilities::load_unset};
}

}  // namespace kx::app::cmds
