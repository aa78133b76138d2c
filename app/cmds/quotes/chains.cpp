// chains: the option expirations and strikes of one underlying (or of an option's
// right in its month), as {symbol: {YYYYMMDD: [strikes]}}; kept ten days in the
// multipurpose disk cache under ("chains", symbol). Other commands read this mapping.

#include <date/tz.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "app/cmds/base.hpp"
#include "app/cmds/utils.hpp"
#include "app/feeds/tradier.hpp"
#include "app/instruments/instruments.hpp"
#include "app/record/record.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "trading/ascii_case.hpp"
#include "trading/eastern.hpp"
#include "util/clock.hpp"
#include "util/dualcache.hpp"
#include "util/error.hpp"
#include "util/log.hpp"
#include "util/singleflight.hpp"

namespace kx::app::cmds::quotes {
namespace {

// Reduces the words to a symbol and an optional date, then answers from the disk cache or, on a
// miss, through fetch. Overlapping runs for one symbol of the same record wait on a single fetch.
// The date filter is applied to the finished mapping, so the cache holds all the expirations that
// were found. Many failures travel as text in Fetched and are returned under "error"; a malformed
// option symbol and an outside outage are thrown instead.
constexpr const char* HELP =
    R"(Print option chains for a symbol showing all strikes and expirations.

    Usage:
        chains <symbol> [expiration]

    Arguments:
        symbol: Underlying symbol to show option chain
        expiration: (optional) Specific expiration date (e.g., 04-17, 20260417)

    Returns:
        The chain mapping of the symbol: {symbol: {expiration YYYYMMDD: [strikes]}}

    Examples:
        chains AAPL          # all expirations
        chains AAPL 04-17    # one expiration
    )";

// Bounds the wait for the expirations alone; the timer starts after an index has been qualified.
constexpr auto FETCH_LIMIT = std::chrono::seconds(180);

// 0417 and 04-17 (the current year), 260417, 20260417 and 2026-04-17; else no filter.
std::optional<std::string> expirationFilter(std::string word) {
    // Without the hyphens the length tells the forms apart. In 2026, "04-17" becomes "0417" and
    // then "20260417", and "2026-04-17" ends up the same.
    word.erase(std::remove(word.begin(), word.end(), '-'), word.end());
    if (word.size() == 4) return fmt::format("{:04}", currentYearEastern()) + word;
    if (word.size() == 6 && trading::allDigits(word)) return "20" + word;
    if (word.size() == 8 && trading::allDigits(word)) return word;
    return std::nullopt;
}

// Seconds from now to 17:00 US/Eastern on the tenth calendar day after today, the
// seconds of now kept.
double recordLife() {
    using namespace std::chrono;
    const auto now = util::defaultClock().now();
    const auto zone = trading::USEastern();
    const auto local = date::make_zoned(zone, now).get_local_time();
    const auto day = date::floor<date::days>(local);
    const auto secondsPart = date::floor<seconds>(local) - date::floor<minutes>(local);
    const auto fraction = local - date::floor<seconds>(local);
    // Asked on January 5 at 14:05:30, this gives January 15 at 17:00:30, a life of 10 days, 2
    // hours and 55 minutes, or 874500 seconds.
    const auto until = day + date::days(10) + hours(17) + secondsPart + fraction;
    // Goes back through the time zone instead of adding ten times 24 hours, so the end stays at
    // 17:00 local time when the clocks change in between. The explicit choice keeps make_zoned
    // from throwing on an ambiguous or skipped local time.
    const auto at = date::make_zoned(zone, until, date::choose::earliest).get_sys_time();
    return duration<double>(at - now).count();
}

util::json strikesJson(const TradierExpirations& found) {
    util::json out = util::json::object();
    for (const auto& [exp, strikes] : found) out[exp] = strikes;
    return out;
}

class IOpOptionChain : public IOp {
  public:
    using IOp::IOp;

    std::vector<util::DArg> argmap() override {
        return {{.name = "*args",
                 .convert = [](const util::json& words) {
                     util::json out = util::json::array();
                     for (const auto& w : words) out.push_back(upperWord(w));
                     return out;
                 }}};
    }

    boost::asio::awaitable<util::json> run() override {
        std::vector<std::string> words;
        for (const auto& w : arg("args")) words.push_back(w.get<std::string>());
        // Read before the next line takes the word out of the list; it counts as a flag only in
        // last place. "NVDA 04-17 PREVIEW" leaves NVDA and 04-17.
        const bool preview = !words.empty() && words.back() == "PREVIEW";
        std::erase_if(words, [](const std::string& w) { return w == "PREVIEW" || w == "REFRESH"; });
        if (words.empty())
            co_return util::json{{"error", "Usage: chains <SYMBOL> [EXPIRATION] (e.g., chains NVDA 04-17)"}};
        std::string symbol = words[0];
        const std::optional<std::string> filter =
            words.size() > 1 ? expirationFilter(words[1]) : std::nullopt;
        // Done before the key is built, so both names share one cache entry.
        if (symbol == "SPXW") symbol = "SPX";

        // Holds the contract by value, because the quote row may go away while this coroutine is
        // suspended in a fetch.
        std::optional<broker::Contract> fromQuote;
        if (symbol.front() == ':') {
            std::tie(symbol, fromQuote) =
                state->quoteRowOf(symbol);  // a copy of the row's contract
        }

        // fetch stores under a key of the same form, so the two have to be changed together.
        const util::json key = util::json::array({"chains", symbol});
        util::json chain = nullptr;
        if (state->cache) {
            // An empty stored mapping counts as a miss and is fetched again.
            if (auto stored = state->cache->find(key); stored && util::truthy(*stored)) {
                if (preview) util::log::info("[{}] Already cached: {}", symbol, stored->dump(2));
                chain = *stored;
            }
        }
        if (chain.is_null()) {
            // Runs for one symbol that overlap (an expansion of many) share one fetch.
            Fetched fetched =
                co_await inFlight().run({state, symbol}, [&]() -> boost::asio::awaitable<Fetched> {
                    co_return co_await fetch(symbol, fromQuote);
                });
            if (!fetched.error.empty()) co_return util::json{{"error", fetched.error}};
            chain = std::move(fetched.chain);
            util::log::info("Strikes: {}", util::json{{symbol, chain}}.dump(2));
        }
        if (filter) {
            util::json kept = util::json::object();
            for (const auto& [exp, strikes] : chain.items()) {
                // Hyphens are dropped just for the comparison, and the entry keeps its key as
                // stored. If no expiration matches, the symbol is returned with an empty mapping,
                // not with an error.
                std::string bare = exp;
                bare.erase(std::remove(bare.begin(), bare.end(), '-'), bare.end());
                if (bare == *filter) kept[exp] = strikes;
            }
            chain = std::move(kept);
        }
        co_return util::json{{symbol, chain}};
    }

  private:
    // The expiration mapping, or the text of the error that stopped the fetch.
    struct Fetched {
        util::json chain;
        std::string error;
    };
    // The fetches in flight, by record and symbol; each entry lives while its fetch runs.
    static util::SingleFlight<std::pair<const AppRecord*, std::string>, Fetched>& inFlight() {
        // One instance serves all runs of the command, which is how separate op objects can meet
        // on a fetch. The record is part of the key, so two records do not share a result.
        static util::SingleFlight<std::pair<const AppRecord*, std::string>, Fetched> flights;
        return flights;
    }
    boost::asio::awaitable<Fetched> fetch(
        const std::string& symbol, std::optional<broker::Contract> fromQuote) {
        broker::Contract query = fromQuote ? *fromQuote : contractForName(symbol);
        const broker::ContractKind kind = broker::kindOf(query);
        std::vector<std::string> months;
        if (kind == broker::ContractKind::Option || kind == broker::ContractKind::FuturesOption) {
            // Clearing the strike opens the query to all strikes of the option's right.
            query.strike = 0.0;
            // The tail of the symbol is 15 characters: six of date, one for the right, eight of
            // strike. A shorter text would make the subtraction below wrap around. For
            // AAPL260716C00155000 the date is 260716 and the month asked for is 202607.
            if (symbol.size() < 15) throw util::Error("No expiration in the option symbol " + symbol);
            const std::string yymmdd = symbol.substr(symbol.size() - 15, 6);
            if (!trading::allDigits(yymmdd))
                throw util::Error("No expiration in the option symbol " + symbol);
            months.push_back("20" + yymmdd.substr(0, 4));
        } else {
            if (kind == broker::ContractKind::Stock) {
                // The query turns from the stock to the options on it. The id is cleared because
                // it names the stock itself; futures are handled the same way below.
                query.secType = "OPT";
                query.conId = 0;
            } else if (kind == broker::ContractKind::Future) {
                query.secType = "FOP";
                query.conId = 0;
            } else if (kind == broker::ContractKind::Index) {
                // An index is qualified rather than retyped; if that finds nothing, the query goes
                // on as it was.
                auto got = co_await state->qualify(std::vector<broker::Contract>(1, query));
                if (!got.empty() && got.front()) query = *got.front();
            } else {
                util::log::error("Unknown contract type requested for chain? Got: {}", query);
            }
            // Many trading days fall in one month; the set keeps each month once and in order,
            // such as 202601, 202602.
            std::set<std::string> distinct;
            for (const auto& open : state->tradingDays(40))
                distinct.insert(date::format("%Y%m", date::floor<date::days>(open.get_local_time())));
            months.assign(distinct.begin(), distinct.end());
        }
        util::log::info("[chains] Fetching for {} using {}", symbol, query);
        util::log::info("Fetching for dates: {}", util::json(months).dump());
        util::log::info("[{}{}] Fetching strikes...", symbol, util::json(months).dump());

        try {
            using namespace boost::asio::experimental::awaitable_operators;
            // `||` waits for the first success: a failed fetch must not wait out the timer.
            using Outcome = std::pair<TradierExpirations, std::exception_ptr>;
            // Turns an exception into an ordinary result, so a failed fetch also ends the race at
            // once. It is rethrown below, inside the outer try, where the handler sees it.
            auto attempt = [&]() -> boost::asio::awaitable<Outcome> {
                Outcome out;
                try {
                    out.first = co_await state->fetchContractExpirations(query, months);
                } catch (...) {
                    out.second = std::current_exception();
                }
                co_return out;
            };
            util::SteadyTimer limit(co_await boost::asio::this_coro::executor, FETCH_LIMIT);
            auto raced = co_await (attempt() || limit.async_wait(boost::asio::use_awaitable));
            // Index 1 means that the timer finished first; the operator has then cancelled the
            // fetch.
            if (raced.index() == 1)
                co_return Fetched{nullptr, fmt::format("The option chain of {} did not arrive within {} seconds",
                                                       symbol, FETCH_LIMIT.count())};
            if (std::get<0>(raced).second) std::rethrow_exception(std::get<0>(raced).second);
            const TradierExpirations& found = std::get<0>(raced).first;
            if (found.empty()) co_return Fetched{nullptr, "No option chain found for " + symbol};
            // A mapping with an expiration that has no strikes is returned but not stored, so the
            // next run asks again. One such date among many is enough to keep it out of the cache.
            const bool complete = std::all_of(found.begin(), found.end(),
                                              [](const auto& e) { return !e.second.empty(); });
            util::json chain = strikesJson(found);
            if (complete && state->cache) state->cache->set(util::json::array({"chains", symbol}), chain, recordLife());
            co_return Fetched{chain, ""};
        } catch (const std::exception& e) {
            util::log::error("[{}] Error while fetching contract details... {}", symbol, e.what());
            // An outside service that is down is its outage, answered as such.
            if (util::faultOf(e) == util::Fault::Outside) throw;
            // Other errors become text, which run passes on under "error"; nothing has been cached
            // for them.
            co_return Fetched{nullptr, "Could not fetch the option chain of " + symbol + ": " + e.what()};
        }
    }
};

}  // namespace

void load_chains() {
    commandModule<IOpOptionChain>(command("chains"), "IOpOptionChain",
                                  "kestrelix.cmds.quotes.chains", HELP);
}

}  // namespace kx::app::cmds::quotes
