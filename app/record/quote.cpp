// Quote references and held positions by pattern of the application record:
// lookups of live state that never ask the broker.

#include <fnmatch.h>

#include <cmath>
#include <string>

#include "app/placement/errors.hpp"
#include "app/placement/held.hpp"
#include "app/record/connection.hpp"
#include "app/record/record.hpp"
#include "app/watchlist/quotewatch.hpp"

namespace kx::app {

using broker::Contract;

namespace {

std::string withoutChar(std::string s, char drop) {
    std::erase(s, drop);
    return s;
}

}  // namespace

std::pair<std::optional<std::string>, std::optional<broker::Contract>> AppRecord::quoteResolve(
    const std::string& lookup) {
    return quotes.quoteResolve(lookup);
}

// The strict form of quoteResolve(): a missing name, an empty name or a missing contract throws
// InputError, so callers can use both parts unchecked.
std::pair<std::string, broker::Contract> AppRecord::quoteRowOf(const std::string& ref) {
    auto [name, contract] = quotes.quoteResolve(ref);
    if (!name || name->empty() || !contract) throw util::InputError("No quote row for " + ref);
    return {std::move(*name), std::move(*contract)};
}

// Matches the account's holdings against a shell pattern. Slashes are dropped from the pattern and
// spaces from the local symbols, so "/ESZ5" finds "ESZ5". No match gives an empty vector.
std::vector<placement::HeldContract> AppRecord::contractsForPosition(
    const std::string& sym, std::optional<double> qty) const {
    const std::string pattern = withoutChar(sym, '/');
    std::vector<placement::HeldContract> out;
    for (const auto& item : ib.portfolio(accountId)) {
        const std::string name = withoutChar(item.contract.localSymbol, ' ');
        // FNM_NOESCAPE makes a backslash in the pattern an ordinary character.
        if (::fnmatch(pattern.c_str(), name.c_str(), FNM_NOESCAPE) != 0) continue;
        double q = item.position;
        // The requested size only caps the holding, and the sign comes from the position: with -10
        // held, a qty of 3 gives -3 and a qty of 20 leaves -10.
        if (qty && std::fabs(*qty) < std::fabs(item.position))
            q = std::copysign(std::fabs(*qty), item.position);
        out.push_back({item.contract, q, item.marketPrice});
    }
    return out;
}

}  // namespace kx::app
