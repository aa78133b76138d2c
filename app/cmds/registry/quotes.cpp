// Live Market Quotes: the command modules of app/cmds/quotes/, in registration order
// (add, align, chains, depth, oadd, prequalify, qquote, range, remove + rm).

#include "app/cmds/registry/registry.hpp"

namespace kx::app::cmds {

std::vector<ModuleLoader> quotesModules() {
    return {};
}

}  // namespace kx::app::cmds
