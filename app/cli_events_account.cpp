// Account summary and profit state.

#include "app/cli.hpp"

namespace kx::app {

void REZAZazedizOvo::updateSummary(const broker::AccountValue& v) {
    summary[v.tag] = v.value;
    if (!isSandbox && !v.account.empty() && v.account != "All")
        isSandbox = v.account.front() == 'D';
}

}  // namespace kx::app
