// Quote references and held positions by pattern of the application record:
// lookups of live state that never ask the broker.

#include <fnmatch.h>

#include <cmath>
#include <string>

#include "app/record/record.hpp"
#include "app/placement/errors.hpp"

namespace kx::app {

using broker::Contract;

namespace {

std::string withoutChar(std::string s, char drop) {
    std::erase(s, drop);
    return s;
}

// A whole decimal integer with optional sign and surrounding white space.
std::optional<long long> wholeNumber(const std::string& text) {
    size_t a = text.find_first_not_of(" \t\n\r\f\v");
    if (a == std::string::npos) return std::nullopt;
    size_t b = text.find_last_not_of(" \t\n\r\f\v");
    std::string t = text.substr(a, b - a + 1);
    size_t i = 0;
    if (t[0] == '+' || t[0] == '-') i = 1;
    if (i == t.size() || t.size() - i > 18) return std::nullopt;
    for (size_t k = i; k < t.size(); ++k)
        if (t[k] < '0' || t[k] > '9') return std::nullopt;
    return std::stoll(t);
}

}  // namespace

std::pair<std::optional<std::string>, std::optional<broker::Contract>> AppRecord::quoteResolve(
    const std::string& lookup) const {
    if (lookup.size() < 2) return {std::nullopt, std::nullopt};
    auto n = wholeNumber(lookup.substr(1));
    const auto& rows = quotes.quotesPositional;
    const long long size = static_cast<long long>(rows.size());
    if (!n || *n >= size || *n < -size) return {std::nullopt, std::nullopt};
    const auto& row = rows[static_cast<size_t>(*n < 0 ? size + *n : *n)];
    if (!row.second) throw placement::PlacementAssertionError("Quote row without a contract");
    const Contract& c = row.second->contract();
    return {withoutChar(c.localSymbol.empty() ? c.symbol : c.localSymbol, ' '), c};
}

std::vector<placement::HeldContract> AppRecord::contractsForPosition(
    const std::string& sym, std::optional<double> qty) const {
    const std::string pattern = withoutChar(sym, '/');
    std::vector<placement::HeldContract> out;
    for (const auto& item : ib.portfolio(accountId)) {
        const std::string name = withoutChar(item.contract.localSymbol, ' ');
        if (::fnmatch(pattern.c_str(), name.c_str(), FNM_NOESCAPE) != 0) continue;
        double q = item.position;
        if (qty && std::fabs(*qty) < std::fabs(item.position))
            q = std::copysign(std::fabs(*qty), item.position);
        out.push_back({item.contract, q, item.marketPrice});
    }
    return out;
}

}  // namespace kx::app
