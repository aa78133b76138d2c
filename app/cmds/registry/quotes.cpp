// Live Market Quotes: the command modules of app/cmds/quotes/, in registration order
// (add, align, chains, depth, oadd, prequalify, qquote, range, remove + rm).

#include "app/cmds/registry/registry.hpp"

namespace kx::app::cmds {
namespace quotes {
void load_add();
void load_align();
void load_chains();
void load_depth();
void load_oadd();
void load_prequalify();
void load_qquote();
void load_range();
void load_remove();
}  // namespace quotes

std::vector<ModuleLoader> quotesModules() {
    return {&quotes::load_add,        &quotes::load_align,  &quotes::load_chains,
            &quotes::load_depth,      &quotes::load_oadd,   &quotes::load_prequalify,
            &quotes::load_qquote,     &quotes::load_range,  &quotes::load_remove};
}

}  // namespace kx::app::cmds
