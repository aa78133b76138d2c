// Quote Management: the command modules of app/cmds/quote_mgmt/, in registration order
// (colorset, colorsload, qadd, qclean, qdelete, qlist, qloadsnapshot, qremove + qrm, qrestore,
// qsave, qsnapshot).

#include "app/cmds/registry/registry.hpp"

namespace kx::app::cmds {

std::vector<ModuleLoader> quoteMgmtModules() {
    return {};
}

}  // namespace kx::app::cmds
