// Order Management: the command modules of app/cmds/orders/, in registration order
// (buy, cancel, evict, fast, limit, modify, scale, straddle).

#include "app/cmds/registry/registry.hpp"

namespace kx::app::cmds {
namespace orders {
void load_buy();
void load_cancel();
void load_evict();
void load_fast();
void load_limit();
void load_modify();
void load_scale();
void load_straddle();
}  // namespace orders

std::vector<ModuleLoader> ordersModules() {
    return {&orders::load_buy,   &orders::load_cancel, &orders::load_evict,
            &orders::load_fast,  &orders::load_limit,  &orders::load_modify,
            &orders::load_scale, &orders::load_straddle};
}

}  // namespace kx::app::cmds
