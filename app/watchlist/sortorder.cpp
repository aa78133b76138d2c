/*
 * Builds the comparable keys that put quotes and spread legs in order. A quote's contract type
 * picks a group and its symbol, expiry or legs fill the later fields, so comparing two keys needs
 * no further lookups. Both key functions look in a static memo first and compute on a miss, which
 * makes the first call for a key decisive. The memos have no lock, so calls must stay on one
 * thread.
 */
#include "app/watchlist/sortorder.hpp"
#include "trading/ascii_case.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

namespace kx::app::watchlist {

// Ties in priority fall through to secType and then symbol. RTY at -10 therefore precedes ES at
// -9, and the funds at -6 follow the listed futures and indexes.
const util::OrderedMap<std::string, int>& FUT_ORD() {
    static const util::OrderedMap<std::string, int> m = {
        {"MES", -9},  {"ES", -9},   {"SPY", -6}, {"SPX", -9}, {"NANOS", -9}, {"RTY", -10},
        {"RUT", -10}, {"M2K", -10}, {"IWM", -6}, {"NDX", -8}, {"COMP", -8},  {"NQ", -8},
        {"QQQ", -6},  {"MNQ", -8},  {"MYM", -7}, {"YM", -7},  {"DJI", -7},   {"DIA", -6},
    };
    return m;
}

// Turns an ascending sort into a reverse alphabetical one: "msft" becomes "nhug" and "aapl"
// becomes "zzko", so MSFT lands above AAPL. Capitals pass through unchanged, which is why
// computeKey() lowers the text first.
std::string invertstr(std::string_view o) {
    std::string out(o);
    for (char& ch : out)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>('z' - (ch - 'a'));
    return out;
}

namespace {

const std::set<std::string> INDEX_FUNDS = {"TQQQ", "SPXL", "DIA",  "IWM",  "SPY",
                                           "QQQ",  "UPRO", "SOXL", "SOXS", "SQQQ"};

std::unordered_map<QuoteKey, QuoteSortKey, QuoteKeyHash>& quoteMemo() {
    static std::unordered_map<QuoteKey, QuoteSortKey, QuoteKeyHash> memo;
    return memo;
}

// By (contract id, action): one contract can be bought in one spread and sold in another.
std::map<std::pair<int64_t, std::string>, LegSortKey>& legMemo() {
    static std::map<std::pair<int64_t, std::string>, LegSortKey> memo;
    return memo;
}

std::string legText(const broker::Contract& c) {
    std::vector<std::string> parts;
    for (const auto& leg : c.comboLegs)
        parts.push_back(fmt::format("{}-{}", leg.action, leg.conId));
    // Sorting makes the text independent of the order in which the legs are listed.
    std::sort(parts.begin(), parts.end());
    return fmt::format("{}", fmt::join(parts, ":"));
}

std::vector<BagPart> bagParts(const broker::Contract& c, const ContractLookup& cache) {
    std::vector<BagPart> parts;
    for (const auto& leg : c.comboLegs) {
        auto found = cache.find(leg.conId);
        // The first leg not in the cache ends the list, so the key then covers just the legs
        // before it.
        if (!found) break;
        parts.push_back({found->symbol, found->lastTradeDateOrContractMonth,
                         leg.action.substr(0, 1), found->right, found->strike});
    }
    std::sort(parts.begin(), parts.end());
    return parts;
}

QuoteSortKey computeKey(const broker::Contract& c, const ContractLookup* cache) {
    const std::string& st = c.secType;
    // A fund joins group 0 when its local symbol equals its symbol; an option on SPY has a longer
    // local symbol and falls through to the option branches.
    if (st == "FUT" || st == "IND" || st == "CONTFUT" ||
        (c.symbol == c.localSymbol && INDEX_FUNDS.count(c.symbol))) {
        auto it = FUT_ORD().find(c.symbol);
        int prio = it == FUT_ORD().end() ? 0 : it->second;
        return {0, prio, st, c.symbol, c.localSymbol};
    }
    if (st == "CASH" || st == "CRYPTO") return {0, 0, st, c.symbol, c.localSymbol};
    if (st == "OPT") return {2, 0, st, c.localSymbol, c.symbol};
    // Priority -1 puts these ahead of OPT within group 2, and the leading expiry sorts them by
    // date before local symbol.
    if (st == "FOP" || st == "EC")
        return {2, -1, st, c.lastTradeDateOrContractMonth + c.localSymbol, c.symbol};
    if (st == "BAG") {
        if (!cache || cache->empty()) return {3, 0, st, legText(c), std::string()};
        return {3, 0, st, bagParts(c, *cache), c.symbol};
    }
    return {1, 0, st,
            invertstr(trading::lowerText(c.localSymbol.empty() ? c.symbol : c.localSymbol)),
            std::nullopt};
}

}  // namespace

QuoteSortKey sortQuotes(const QuoteKey& key, const broker::Contract& contract,
                        const ContractLookup* contractCache) {
    auto& memo = quoteMemo();
    if (auto it = memo.find(key); it != memo.end()) return it->second;
    QuoteSortKey computed = computeKey(contract, contractCache);
    memo.emplace(key, computed);
    return computed;
}

LegSortKey sortLeg(const broker::ComboLeg& leg, const ContractLookup* conIdCache) {
    auto& memo = legMemo();
    auto memoKey = std::pair{leg.conId, leg.action};
    if (auto it = memo.find(memoKey); it != memo.end()) return it->second;
    // "Z" sorts after "C" and "P", so unknown legs go last. Negated put strikes run downwards: 100
    // and 95 become -100 and -95, placing the 100 put first.
    LegSortKey computed{"Z", leg.action, 0};
    if (conIdCache) {
        if (auto c = conIdCache->find(leg.conId))
            computed = {c->right, leg.action, c->right == "P" ? -c->strike : c->strike};
    }
    memo.emplace(memoKey, computed);
    return computed;
}

void clearSortMemosForTesting() {
    quoteMemo().clear();
    legMemo().clear();
}

}  // namespace kx::app::watchlist
