/*
 * Runs the command loaders category by category and keeps the finished command map in one
 * function-local static. OP_MAP() goes through loadCommands() first, so callers don't see the map
 * before it is built.
 */
#include "app/cmds/registry/registry.hpp"

namespace kx::app::cmds {
namespace {

OpMap& opMapStorage() {
    static OpMap map;
    return map;
}

}  // namespace

std::vector<CategoryModules> registrationList() {
    return {
        {"connection", connectionModules()}, {"orders", ordersModules()},
        {"portfolio", portfolioModules()},   {"predicates", predicatesModules()},
        {"quote_mgmt", quoteMgmtModules()},  {"quotes", quotesModules()},
        {"tasks", tasksModules()},           {"indicators", indicatorsModules()},
        {"utilities", utilitiesModules()},
    };
}

void loadCommands() {
    // The static initializer runs once, even with concurrent callers. If a loader or
    // build_op_map() throws, it counts as not run and the next call tries again.
    static const bool loaded = [] {
        for (const CategoryModules& category : registrationList())
            for (ModuleLoader load : category.modules) load();
        opMapStorage() = build_op_map();
        return true;
    }();
    (void)loaded;
}

const OpMap& OP_MAP() {
    loadCommands();
    return opMapStorage();
}

void discover_and_import_commands() {
    for (const CategoryModules& category : registrationList())
        for (ModuleLoader load : category.modules) load();
    for (ModuleLoader load : scheduleModules()) load();
}

}  // namespace kx::app::cmds
