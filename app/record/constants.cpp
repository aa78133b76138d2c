/*
 * Supplies the application's fixed lists and one environment switch through functions that build a
 * local static on the first call and return it from then on. The lists build on each other: the
 * futures contracts come from the symbols by exchange, and the default quote list joins stocks,
 * futures and indexes into a new vector on each call. The environment and the expiry month are
 * read at that first call, so they must be in place before it; later changes have no effect.
 */
#include "app/record/constants.hpp"

#include <cstdlib>

#include "app/helpers/settings.hpp"
#include "app/core/config.hpp"
#include "app/watchlist/toolbar.hpp"

namespace kx::app {

bool dumpQuotesFrom(const char* value) {
    // Unset is handled here, before the parser, which sees only real text; "0" gives false, "1"
    // and "-1" give true.
    if (!value) return false;
    return app::parseConfigInt("KESTRELIX_DUMP_QUOTES", value) != 0;
}

bool KESTRELIX_DUMP_QUOTES() {
    // If the conversion throws, the static stays uninitialized and the next call tries again.
    static const bool dump = dumpQuotesFrom(std::getenv("KESTRELIX_DUMP_QUOTES"));
    return dump;
}

const std::vector<std::string>& LIVE_ACCOUNT_STATUS() {
    static const std::vector<std::string> names(std::begin(watchlist::LIVE_ACCOUNT_STATUS),
                                                std::end(watchlist::LIVE_ACCOUNT_STATUS));
    return names;
}

const std::set<std::string>& STATUS_FIELDS_PROCESS() {
    static const std::set<std::string> fields = [] {
        // A set, so the toolbar's order is lost and a name present twice would be kept once.
        std::set<std::string> out(LIVE_ACCOUNT_STATUS().begin(), LIVE_ACCOUNT_STATUS().end());
        out.insert("BuyingPower");
        return out;
    }();
    return fields;
}

const std::vector<std::string>& stocks() {
    static const std::vector<std::string> symbols = {"QQQ", "SPY", "AAPL"};
    return symbols;
}

const util::OrderedMap<std::string, std::vector<std::string>>& sfutures() {
    static const util::OrderedMap<std::string, std::vector<std::string>> byExchange = [] {
        util::OrderedMap<std::string, std::vector<std::string>> m;
        m["CME"] = {"ES", "RTY", "MNQ", "GBP"};
        m["CBOT"] = {"YM"};
        return m;
    }();
    return byExchange;
}

const std::vector<broker::Contract>& futures() {
    static const std::vector<broker::Contract> contracts = [] {
        std::vector<broker::Contract> out;
        const std::string month = sharedSettings().FUT_EXP;
        for (const auto& [exchange, symbols] : sfutures()) {
            // Contracts follow the order of the exchange map and then of the symbols, each with
            // the exchange it is listed under.
            for (const auto& sym : symbols)
                out.push_back(broker::Future(sym, month, exchange, "", "USD"));
        }
        return out;
    }();
    return contracts;
}

const std::vector<broker::Contract>& idxs() {
    static const std::vector<broker::Contract> contracts = [] {
        std::vector<broker::Contract> out;
        // The first entry spells out std::pair so that the element type can be deduced; the bare
        // braces after it rely on that.
        for (auto [sym, exchange] : {std::pair{"SPX", "CBOE"},
                                     {"VIN", "CBOE"},
                                     {"VIF", "CBOE"},
                                     {"VIX", "CBOE"},
                                     {"TICK-NYSE", "NYSE"},
                                     {"TRIN-NYSE", "NYSE"},
                                     {"AD-NYSE", "NYSE"}})
            out.push_back(broker::Index(sym, exchange, ""));
        return out;
    }();
    return contracts;
}

std::vector<broker::Contract> defaultQuoteContracts() {
    // 3 stocks, 5 futures and 7 indexes, in that order. The caller owns the vector and may change
    // it without touching the shared lists.
    std::vector<broker::Contract> out;
    for (const auto& s : stocks()) out.push_back(broker::Stock(s, "SMART", "USD"));
    out.insert(out.end(), futures().begin(), futures().end());
    out.insert(out.end(), idxs().begin(), idxs().end());
    return out;
}

}  // namespace kx::app
