// Quote Management: the command modules of app/cmds/quote_mgmt/, in registration order
// (colorset, colorsload, qadd, qclean, qdelete, qlist, qloadsnapshot, qremove + qrm, qrestore,
// qsave, qsnapshot).

#include "app/cmds/registry/registry.hpp"

namespace kx::app::cmds {
namespace quote_mgmt {
void load_colorset();
void load_colorsload();
void load_qadd();
void load_qclean();
void load_qdelete();
void load_qlist();
void load_qloadsnapshot();
void load_qremove();
void load_qrestore();
void load_qsave();
void load_qsnapshot();
}  // namespace quote_mgmt

std::vector<ModuleLoader> quoteMgmtModules() {
    return {
        &quote_mgmt::load_colorset,      &quote_mgmt::load_colorsload, &quote_mgmt::load_qadd,
        &quote_mgmt::load_qclean,        &quote_mgmt::load_qdelete,    &quote_mgmt::load_qlist,
        &quote_mgmt::load_qloadsnapshot, &quote_mgmt::load_qremove,    &quote_mgmt::load_qrestore,
        &quote_mgmt::load_qsave,         &quote_mgmt::load_qsnapshot};
}

}  // namespace kx::app::cmds
