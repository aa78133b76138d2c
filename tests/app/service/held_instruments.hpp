#pragma once
// The instruments the simulator's account holds (100 AAPL, short SPY calls, one
// front ES), as the service's portfolio lists them.

#include <string>

#include "app/record/connection.hpp"
#include "tests/app/service/e2e.hpp"

namespace kx::test {

// The held contract of `secType`, routed as an order needs it (SMART, a future on
// its exchange); an empty contract while none is held.
inline broker::Contract heldRouted(ServiceE2E& s, const std::string& secType) {
    return s.onLoop([&](app::AppRecord& r) {
        for (const auto& item : r.ib.portfolio(r.accountId))
            if (item.contract.secType == secType) {
                broker::Contract c = item.contract;
                c.exchange = secType == "FUT" ? c.primaryExchange : "SMART";
                return c;
            }
        return broker::Contract{};
    });
}

// The held instrument of `secType` as a buy names it: its local symbol without
// blanks, after "/" for a future; empty while none is held.
inline std::string heldName(ServiceE2E& s, const std::string& secType) {
    std::string local = heldRouted(s, secType).localSymbol;
    std::erase(local, ' ');
    return local.empty() || secType != "FUT" ? local : "/" + local;
}

}  // namespace kx::test
