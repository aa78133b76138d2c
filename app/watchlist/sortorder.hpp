#pragma once
// The row order of the quote list and of a spread's legs.
//
// Keys are memoised for the life of the process: a quote's key by its quote
// key, a leg's by its contract id and action. The first key computed stands, so a spread
// sorted before its leg contracts reached the contract cache keeps its
// text-form key.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "app/instruments/instruments.hpp"
#include "broker/contract.hpp"
#include "util/ordered_map.hpp"

namespace kx::app::watchlist {

// Index-like symbols and their priority (lower first); others are 0.
const util::OrderedMap<std::string, int>& FUT_ORD();

// a->z, b->y, ... z->a; every other character unchanged.
std::string invertstr(std::string_view o);

// One leg of a spread's cached-form key.
struct BagPart {
    std::string symbol;
    std::string lastTradeDateOrContractMonth;
    std::string action;  // "B" or "S"
    std::string right;
    double strike = 0;
    auto operator<=>(const BagPart&) const = default;
};

// (group, priority, secType, element 4[, element 5]) compared from the left. A
// spread's element 4 is its leg text, or its sorted BagParts once the contract
// cache held entries; a leg text sorts before every BagPart list.
struct QuoteSortKey {
    int group = 0;
    int priority = 0;
    std::string secType;
    std::variant<std::string, std::vector<BagPart>> e4;
    std::optional<std::string> e5;  // absent for plain instruments (shorter key)
    auto operator<=>(const QuoteSortKey&) const = default;
};

// The sort key of the quote of `contract` filed under `key`; `contractCache`
// may be null (treated as empty).
QuoteSortKey sortQuotes(const QuoteKey& key, const broker::Contract& contract,
                        const ContractLookup* contractCache = nullptr);

struct LegSortKey {
    std::string right;  // "Z" when the leg contract is not cached
    std::string action;
    double strike = 0;  // negated for puts
    auto operator<=>(const LegSortKey&) const = default;
};

LegSortKey sortLeg(const broker::ComboLeg& leg, const ContractLookup* conIdCache);

// Test hook: forgets every memoised key.
void clearSortMemosForTesting();

}  // namespace kx::app::watchlist
