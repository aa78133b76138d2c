#pragma once
// The command package: loads every command module of the registration list, category
// by category in a fixed order, then builds OP_MAP. Adding a command means adding its
// loader to its category's list file in this folder (one file per category).

#include <vector>

#include "app/cmds/base.hpp"

namespace kx::app::cmds {

// A command module's loader: registers the module's class once, however often called.
using ModuleLoader = void (*)();

struct CategoryModules {
    const char* folder;  // "connection", "orders", ...
    std::vector<ModuleLoader> modules;
};

// The registration list: categories and their command modules, in registration order.
std::vector<CategoryModules> registrationList();

// Loads the registration list and builds OP_MAP, once. Raises util::Error on a
// registration error or a duplicate name; the executable calls it before it reads
// its command line.
void loadCommands();

// The command map; loads the commands on first use.
const OpMap& OP_MAP();

// Loads every command module known, the registration list's and the unlisted ones
// (the schedule commands); OP_MAP stays as it was.
void discover_and_import_commands();

// One list per category (the files beside this one).
std::vector<ModuleLoader> connectionModules();
std::vector<ModuleLoader> ordersModules();
std::vector<ModuleLoader> portfolioModules();
std::vector<ModuleLoader> predicatesModules();
std::vector<ModuleLoader> quoteMgmtModules();
std::vector<ModuleLoader> quotesModules();
std::vector<ModuleLoader> tasksModules();
std::vector<ModuleLoader> indicatorsModules();
std::vector<ModuleLoader> utilitiesModules();
// Command modules outside the registration list: never loaded at start-up.
std::vector<ModuleLoader> scheduleModules();

}  // namespace kx::app::cmds
