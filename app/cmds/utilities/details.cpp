// details: the broker's contract details of each symbol: contract fields, valid
// exchanges grouped by equal market rule, trading sessions, and the rows of the two
// futures reference tables for its symbol.

// g++ 12 reports a false maybe-uninitialized inside date's parser.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <date/tz.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/cmds/base.hpp"
#include "app/cmds/lookups.hpp"
#include "app/instruments/futsexchanges.hpp"
#include "app/record/connection.hpp"
#include "app/record/record.hpp"
#include "util/log.hpp"
#include "util/numfmt.hpp"
#include "util/whenall.hpp"

namespace kx::app::cmds::utilities {
namespace {

constexpr const char* HELP =
    R"(Show the IBKR contract market details for a symbol.

    Usage:
        details <symbol> [symbol ...]

    Arguments:
        * symbol: One or more symbols to check for contract details.

    Returns:
        Dictionary with keys:
            - details: List of contract detail results, each containing:
                - symbol: Contract local symbol
                - conId: Contract ID
                - secType: Security type
                - exchange: Primary exchange
                - validExchanges: List of valid exchanges
                - marketRuleIds: Market rule IDs for price increments
                - contract: Contract details (symbol, multiplier, strike, expiry, right)
                - tradingSessions: Trading session times
                - exchangeRules: Mapping of rule IDs to exchanges
            - count: Number of contracts processed

    Examples:
        # Get details for a single symbol
        details AAPL

        # Get details for multiple symbols
        details AAPL MSFT NVDA

        # Get details for futures
        details /ES /NQ
    )";

using Rule = std::vector<broker::PriceIncrement>;

// Keeps empty pieces: "a,,b" gives three pieces, a trailing separator adds an empty last one, and
// empty text gives one empty piece, so the result is never an empty list. In the last round `at`
// is npos and the length is huge, which substr cuts to the end of the text.
std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> out;
    size_t from = 0;
    while (true) {
        size_t at = text.find(sep, from);
        out.push_back(text.substr(from, at - from));
        if (at == std::string::npos) return out;
        from = at + 1;
    }
}

// "(PriceIncrement(lowEdge=0.0, increment=0.01),)"
std::string ruleText(const Rule& rule) {
    std::string out = "(";
    for (size_t i = 0; i < rule.size(); ++i) {
        out += fmt::format("{}PriceIncrement(lowEdge={}, increment={})", i ? ", " : "",
                           util::reprDouble(rule[i].lowEdge), util::reprDouble(rule[i].increment));
    }
    return out + (rule.size() == 1 ? ",)" : ")");
}

// "yyyymmdd:hhmm" in `zone` as ISO 8601 text with its offset.
std::string sessionTime(const std::string& text, const date::time_zone* zone) {
    // Eight digits, a colon and four digits make 13 characters. The check catches a bare "1700" or
    // trailing text, which the stream parse alone could let through.
    if (text.size() != 13 || text[8] != ':') throw util::Error("Bad trading hours time: " + text);
    std::istringstream in(text);
    date::local_time<std::chrono::minutes> t;
    in >> date::parse("%Y%m%d:%H%M", t);
    if (in.fail()) throw util::Error("Bad trading hours time: " + text);
    // When clocks go back, an hour occurs twice and the first one is taken; a time skipped in
    // spring becomes the moment of the change. Without this choice make_zoned throws in both
    // cases. "20240105:1800" in US/Eastern becomes "2024-01-05T18:00:00-05:00".
    return date::format("%FT%T%Ez", date::make_zoned(zone, t, date::choose::earliest));
}

// The sessions of a "start-end;...;yyyymmdd:CLOSED" text, each (start, end) in the zone.
util::json tradingSessions(const broker::ContractDetails& d) {
    util::json out = util::json::array();
    // Falls back to US/Eastern when the broker names no zone. A name the zone database does not
    // have makes locate_zone throw.
    const date::time_zone* zone = date::locate_zone(d.timeZoneId.empty() ? "US/Eastern"
                                                                          : d.timeZoneId);
    for (const std::string& entry : split(d.tradingHours, ';')) {
        // Closed days have no dash, so they must be skipped before the dash is required. Empty
        // entries come from a trailing semicolon or from empty hours, which thus give an empty
        // list.
        if (entry.empty() || entry.find("CLOSED") != std::string::npos) continue;
        auto dash = entry.find('-');
        if (dash == std::string::npos) throw util::Error("Bad trading hours: " + entry);
        // Both halves carry their own date, so a session may cross midnight:
        // "20240107:1800-20240108:1700" gives a start on the 7th and an end on the 8th.
        out.push_back(util::json::array(
            {sessionTime(entry.substr(0, dash), zone), sessionTime(entry.substr(dash + 1), zone)}));
    }
    return out;
}

// A symbol that is not in the table gives JSON null, so the key stays in the answer and readers
// need not test for its presence.
util::json tickRow(const FutureDetail* r) {
    if (!r) return nullptr;
    return {{"symbol", r->symbol},   {"exchange", r->exchange}, {"name", r->name},
            {"size", r->size},       {"months", r->months},     {"tick", r->tick.toDouble()},
            {"decimals", r->decimals}, {"valuePerTick", r->valuePerTick}};
}

util::json exchangeRow(const FutureSymbol* r) {
    if (!r) return nullptr;
    return {{"symbol", r->symbol},         {"exchange", r->exchange}, {"name", r->name},
            {"tradingClass", r->tradingClass}, {"currency", r->currency},
            {"hasOptions", r->hasOptions}};
}

// Exchanges grouped by equal rule, in the order each rule is first met.
struct RuleGroups {
    // A list instead of a map, because the order of first meeting is kept and a rule needs nothing
    // more than equality to be found.
    std::vector<std::pair<Rule, std::vector<std::string>>> groups;
};

// Works in two passes: first the words are resolved to contracts, then the contracts are qualified
// together and their details fetched one after another. A symbol that fails in either way leaves
// an error entry instead of stopping the others.
class IOpDetails : public IOp {
  public:
    using IOp::IOp;

    std::vector<util::DArg> argmap() override {
        return {{.name = "*symbols", .desc = "Symbols to check for contract details"}};
    }

    boost::asio::awaitable<util::json> run() override {
        util::json entries = util::json::array();
        checkWordLookups(*state, "details", arg("symbols").get<std::vector<std::string>>());
        std::vector<broker::Contract> usable;
        for (const auto& word : arg("symbols")) {
            const std::string sym = word.get<std::string>();
            auto [name, contract] = co_await state->positionalQuoteRepopulate(sym);
            // Spreads are turned away as well, since a bag has no contract details of its own.
            if (!contract || contract->isBag()) {
                const std::string printed = contract ? broker::toString(*contract) : "None";
                util::log::warning("[{}] Contract not usable for detail request: {}", sym, printed);
                // Recorded during the first pass, so these errors come before the results of the
                // second pass. Asking for A, B and C where B is unusable gives the order B, A, C.
                entries.push_back({{"symbol", sym},
                                   {"error", "Contract not usable for detail request"},
                                   {"contract", printed}});
                continue;
            }
            usable.push_back(*contract);
        }
        // Results are matched to `usable` by position. Where the answer is short or a slot is
        // empty, the contract as first resolved is used for the details request.
        auto qualified = co_await state->qualify(usable);
        // Outlives the loop, so rules by id gather over the symbols; detailsOf writes the ids it
        // needs before reading them back.
        std::map<int, Rule> ruleCache;
        for (size_t i = 0; i < usable.size(); ++i) {
            const broker::Contract contract =
                i < qualified.size() && qualified[i] ? *qualified[i] : usable[i];
            // Optional because it is filled inside the try block and read after it. The groups are
            // declared inside the loop too, so that exchanges of one symbol do not leak into the
            // next.
            std::optional<broker::ContractDetails> details;
            RuleGroups grouped;
            try {
                details = co_await detailsOf(contract, ruleCache, grouped);
            } catch (const std::exception& e) {
                util::log::error("Contract details not found for: {} ({})",
                                 broker::toString(contract), e.what());
                entries.push_back(
                    {{"symbol", contract.symbol}, {"error", "Contract details not found"}});
                continue;
            }
            entries.push_back(entry(*details, grouped));
        }
        // Nothing to show: say why each one failed.
        if (!entries.empty() &&
            std::all_of(entries.begin(), entries.end(),
                        [](const util::json& e) { return e.contains("error"); })) {
            // Reached when no symbol gave details. The reasons are joined into one top-level error
            // such as "[XYZ] Contract details not found; [ABC] Contract details not found". The
            // emptiness test is needed because all_of is true for an empty list.
            std::string why;
            for (const auto& e : entries)
                why += (why.empty() ? "" : "; ") + fmt::format("[{}] {}",
                                                               e["symbol"].get<std::string>(),
                                                               e["error"].get<std::string>());
            co_return util::json{{"error", why}};
        }
        // Taken before the entries are moved away. In a mixed result it counts the error entries
        // too.
        const size_t count = entries.size();
        co_return util::json{{"details", std::move(entries)}, {"count", count}};
    }

  private:
    // Fetches one contract's details and fills `grouped` with its exchanges by price rule. It
    // reports failure by throwing, which run turns into an error entry. The reference parameters
    // live in run's frame, which waits here until this is done.
    boost::asio::awaitable<broker::ContractDetails> detailsOf(const broker::Contract& contract,
                                                              std::map<int, Rule>& ruleCache,
                                                              RuleGroups& grouped) {
        auto found = co_await ib.reqContractDetails(contract);
        // Several answers mean the contract is ambiguous, and none that it is unknown; both are
        // refused instead of picking one.
        if (found.size() != 1)
            throw util::Error(fmt::format("{} contract details answered", found.size()));
        const broker::ContractDetails& d = found.front();
        std::vector<int> ruleIds;
        // A piece that does not start with a number makes std::stoi throw, which counts as a
        // failure of this symbol.
        for (const std::string& piece : split(d.marketRuleIds, ',')) ruleIds.push_back(std::stoi(piece));
        const std::vector<std::string> exchanges = split(d.validExchanges, ',');
        // An exchange named twice keeps its first place and its last rule.
        std::vector<std::pair<std::string, int>> pairing;
        // The two lists correspond by position, and pairing stops at the shorter one. "SMART,NYSE"
        // with "26,239" pairs SMART with 26 and NYSE with 239.
        for (size_t k = 0; k < std::min(exchanges.size(), ruleIds.size()); ++k) {
            auto at = std::find_if(pairing.begin(), pairing.end(),
                                   [&](const auto& p) { return p.first == exchanges[k]; });
            if (at == pairing.end())
                pairing.emplace_back(exchanges[k], ruleIds[k]);
            else
                at->second = ruleIds[k];
        }
        // Exchanges often share a rule, so each id is requested once: "26,26,239" leads to two
        // requests.
        std::vector<int> distinct;
        for (int id : ruleIds)
            if (std::find(distinct.begin(), distinct.end(), id) == distinct.end())
                distinct.push_back(id);
        // Sized in advance so that every job writes its own slot. The vector never grows while
        // jobs run, and the order in which replies arrive does not matter.
        std::vector<Rule> answers(distinct.size());
        std::vector<std::function<boost::asio::awaitable<void>()>> jobs;
        for (size_t k = 0; k < distinct.size(); ++k) {
            // `k` is captured by value because the loop variable is gone by the time the job runs;
            // the two vectors are captured by reference and stay alive in this frame until whenAll
            // has finished.
            jobs.push_back([this, &answers, &distinct, k]() -> boost::asio::awaitable<void> {
                answers[k] = co_await ib.reqMarketRule(distinct[k]);
                if (answers[k].empty())
                    throw util::Error(fmt::format("Market rule {} is empty", distinct[k]));
            });
        }
        // Failures come back as exception pointers. The first one in job order is rethrown, before
        // the cache is filled, so an empty rule is never stored.
        for (const auto& e : co_await util::whenAll(std::move(jobs)))
            if (e) std::rethrow_exception(e);
        for (size_t k = 0; k < distinct.size(); ++k) ruleCache[distinct[k]] = answers[k];
        for (const auto& [exchange, id] : pairing) {
            // Grouping goes by the content of the rule, not its id: two ids with identical price
            // steps put their exchanges into the same group.
            const Rule& rule = ruleCache.at(id);
            auto g = std::find_if(grouped.groups.begin(), grouped.groups.end(),
                                  [&](const auto& p) { return p.first == rule; });
            if (g == grouped.groups.end())
                grouped.groups.push_back({rule, {exchange}});
            else
                g->second.push_back(exchange);
        }
        co_return d;
    }

    // Builds the answer for one symbol and logs it. Expects details that detailsOf has accepted,
    // together with the groups it filled.
    util::json entry(const broker::ContractDetails& d, const RuleGroups& grouped) {
        const broker::Contract& c = d.contract;
        util::json ruleIds = util::json::array();
        // Same text as detailsOf has already parsed, so the numbers are known to be readable.
        // Repeated ids are kept here, which preserves the match with validExchanges by position.
        for (const std::string& piece : split(d.marketRuleIds, ',')) ruleIds.push_back(std::stoi(piece));
        util::json rules = util::json::object();
        for (const auto& [rule, exchanges] : grouped.groups) rules[ruleText(rule)] = exchanges;
        // Both tables are searched by the contract's symbol, not its localSymbol, which for a
        // future also carries the expiry. A miss gives a null pointer and later a null field.
        const FutureDetail* tick = FUTS_TICK_DETAIL.find(c.symbol);
        const FutureSymbol* fut = FUTS_EXCHANGE.find(c.symbol);
        util::json sessions = tradingSessions(d);
        util::json e = {{"symbol", c.localSymbol},
                        {"conId", c.conId},
                        {"secType", c.secType},
                        {"exchange", c.exchange},
                        {"validExchanges", split(d.validExchanges, ',')},
                        {"marketRuleIds", ruleIds},
                        {"contract",
                         {{"symbol", c.symbol},
                          {"localSymbol", c.localSymbol},
                          {"primaryExchange", c.primaryExchange},
                          {"currency", c.currency},
                          {"multiplier", c.multiplier},
                          {"strike", c.strike},
                          {"expiry", c.lastTradeDateOrContractMonth},
                          {"right", c.right}}},
                        {"tradingSessions", sessions},
                        {"exchangeRules", rules},
                        {"futTickDetail", tickRow(tick)},
                        {"futExchange", exchangeRow(fut)}};
        util::log::info("[{}] Details: {}", c.localSymbol, broker::toString(c));
        if (tick) {
            util::log::info("[{}] Extra: {}", c.localSymbol, toString(*tick));
            if (fut) util::log::info("[{}] Extra: {}", c.localSymbol, toString(*fut));
        }
        util::log::info("[{}] Trading Sessions: {}", c.localSymbol, sessions.dump());
        // One line per group, in the same order in which the groups were formed.
        std::string pairs;
        for (const auto& [rule, exchanges] : grouped.groups)
            pairs += fmt::format("  {}: {}\n", ruleText(rule), util::json(exchanges).dump());
        util::log::info("[{}] Exchange Rule Pairs:\n{}", c.localSymbol, pairs);
        return e;
    }
};

}  // namespace

void load_details() {
    commandModule<IOpDetails>(command("details"), "IOpDetails",
                              "kestrelix.cmds.utilities.details", HELP);
}

}  // namespace kx::app::cmds::utilities
