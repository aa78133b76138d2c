// Utilities: the command modules of app/cmds/utilities/, in registration order
// (advice, alert, alias, calendar, cash, clear, daydumper, details, expand, info, math, meta,
// paper, qualify, reconnect, reporter, say, set, simulate, unset).

#include "app/cmds/registry/registry.hpp"

namespace kx::app::cmds {
namespace utilities {
void load_advice();
void load_alert();
void load_alias();
void load_calendar();
void load_cash();
void load_clear();
void load_daydumper();
void load_details();
void load_expand();
void load_info();
void load_math();
void load_meta();
void load_paper();
void load_qualify();
void load_reconnect();
void load_reporter();
void load_say();
void load_set();
void load_simulate();
void load_unset();
}  // namespace utilities

std::vector<ModuleLoader> utilitiesModules() {
    return {&utilities::load_advice,
            &utilities::load_alert,
            &utilities::load_alias,
            &utilities::load_calendar,
            &utilities::load_cash,
            &utilities::load_clear,
            &utilities::load_daydumper,
            &utilities::load_details,
            &utilities::load_expand,
            &utilities::load_info,
            &utilities::load_math,
            &utilities::load_meta,
            &utilities::load_paper,
            &utilities::load_qualify,
            &utilities::load_reconnect,
            &utilities::load_reporter,
            &utilities::load_say,
            &utilities::load_set,
            &utilities::load_simulate,
            &utilities::load_unset};
}

}  // namespace kx::app::cmds
