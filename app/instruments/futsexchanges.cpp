/*
 * Builds the two futures lookup tables from literal rows and answers queries on them. Each table
 * is a function-local static, made by its builder on the first call and read without change from
 * then on; the public table objects hold no data and forward to it. The exchange table is filled
 * in three steps, listed rows, generated rows, then trading classes as extra keys, and the last
 * step needs the first two finished. Pointers and references handed out stay valid while the
 * statics live.
 */
#include "app/instruments/futsexchanges.hpp"

#include <deque>

#include <fmt/format.h>

#include "app/instruments/futsexchanges_data.hpp"
#include "app/instruments/errors.hpp"

namespace kx::app {

namespace {

// Event-contract roots that the margin page does not list.
constexpr const char* GENERATED_KEYS[] = {"ECBTC", "ECCL", "ECNG", "ECES", "ECNQ", "ECRTY",
                                          "ECYM",  "EC6E", "ECGC", "ECSI", "ECHG"};

// A deque keeps its elements in place as it grows at the end, which a vector would not. Moving the
// struct keeps the pointers good, but a copy's map would still point into the source's rows.
struct ExchangeTable {
    std::deque<FutureSymbol> rows;  // stable storage the map points into
    OrderedMap<const FutureSymbol*> map;
};

// Trading classes of `table` that differ from their keys, each to its row; throws
// when one of them is already a key of `table`.
OrderedMap<const FutureSymbol*> tradingClassKeys(const OrderedMap<const FutureSymbol*>& table) {
    OrderedMap<const FutureSymbol*> result;
    for (const auto& [key, row] : table) {
        // When two rows share a trading class, the later row takes the key.
        if (row->tradingClass != key) result.insert_or_assign(row->tradingClass, row);
    }
    // Conflicts are gathered before throwing, so one message names them all.
    std::vector<std::string> conflicts;
    for (const auto& [key, row] : result) {
        if (table.contains(key)) conflicts.push_back(key);
    }
    if (!conflicts.empty()) {
        throw InstrumentAssertionError(
            fmt::format("Trading Class and Futures Symbols have conflicting names: {}",
                        fmt::join(conflicts, ", ")));
    }
    return result;
}

ExchangeTable buildExchangeTable() {
    ExchangeTable t;
    for (const auto& listed : futsdata::listedExchangeRows()) {
        t.rows.push_back(listed.row);
        t.map.insert_or_assign(listed.key, &t.rows.back());
    }
    for (const char* key : GENERATED_KEYS) {
        // Key and trading class are equal here, so these rows add no further key in the last step.
        // The 11 of them and the 359 listed rows make the 370 rows of the table.
        t.rows.push_back(FutureSymbol{key, "CME", key, key, "USD", false});
        t.map.insert_or_assign(key, &t.rows.back());
    }
    // The extra keys are complete in a separate map before the loop starts, so the table is not
    // changed while it is being walked.
    for (const auto& [key, row] : tradingClassKeys(t.map)) t.map.insert_or_assign(key, row);
    return t;
}

const ExchangeTable& exchangeTable() {
    // If the build throws, the static stays unset and the next call tries again.
    static const ExchangeTable table = buildExchangeTable();
    return table;
}

OrderedMap<FutureDetail> buildTickTable() {
    OrderedMap<FutureDetail> table;
    for (const auto& r : futsdata::tickRows()) {
        // The tick goes from text straight to a decimal, so 0.1 stays exact instead of passing
        // through a binary double.
        table.insert_or_assign(r.symbol,
                               FutureDetail{r.symbol, r.exchange, r.name, r.size, r.months,
                                            util::Decimal(r.tick), r.decimals, r.valuePerTick});
    }
    return table;
}

const OrderedMap<FutureDetail>& tickTable() {
    static const OrderedMap<FutureDetail> table = buildTickTable();
    return table;
}

}  // namespace

std::string toString(const FutureSymbol& row) {
    return fmt::format(
        "FutureSymbol(symbol='{}', exchange='{}', name='{}', tradingClass='{}', currency='{}', "
        "hasOptions={})",
        row.symbol, row.exchange, row.name, row.tradingClass, row.currency,
        row.hasOptions ? "True" : "False");
}

std::string toString(const FutureDetail& row) {
    return fmt::format(
        "FutureDetail(symbol='{}', exchange='{}', name='{}', size='{}', months='{}', tick={}, "
        "decimals={}, valuePerTick='{}')",
        row.symbol, row.exchange, row.name, row.size, row.months, row.tick.toString(), row.decimals,
        row.valuePerTick);
}

bool FuturesExchangeTable::contains(std::string_view key) const {
    return exchangeTable().map.contains(std::string(key));
}

const FutureSymbol* FuturesExchangeTable::find(std::string_view key) const {
    // The map's keys are std::string, so the view is copied for the lookup.
    const auto& map = exchangeTable().map;
    auto it = map.find(std::string(key));
    return it == map.end() ? nullptr : it->second;
}

const FutureSymbol& FuturesExchangeTable::at(std::string_view key) const {
    if (const auto* row = find(key)) return *row;
    throw InstrumentKeyError(fmt::format("Futures symbol not in the exchange table: '{}'", key));
}

size_t FuturesExchangeTable::size() const {
    return exchangeTable().map.size();
}

const OrderedMap<const FutureSymbol*>& FuturesExchangeTable::entries() const {
    return exchangeTable().map;
}

OrderedMap<const FutureSymbol*> addTradingClassToTopLevel() {
    // Reads the finished table, whose trading classes were already merged in as keys; any
    // differing class therefore counts as a conflict here.
    return tradingClassKeys(exchangeTable().map);
}

const FutureDetail* FuturesTickTable::find(std::string_view key) const {
    const auto& table = tickTable();
    auto it = table.find(std::string(key));
    return it == table.end() ? nullptr : &it->second;
}

size_t FuturesTickTable::size() const {
    return tickTable().size();
}

const OrderedMap<FutureDetail>& FuturesTickTable::entries() const {
    return tickTable();
}

}  // namespace kx::app
