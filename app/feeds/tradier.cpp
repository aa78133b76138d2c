/*
 * Fetches option expirations and open interest over HTTPS as JSON and turns them into strike lists
 * and tables. The public calls read the token, build a query and go through fetch(), which sends
 * it under the shared deadline and returns a JSON object whose parts member(), falsy() and
 * number() then check. Failed connections leave as OptionsServiceDown, unusable answers as
 * OptionsDataError. Open interest is kept in a process-wide cache that starts over with each
 * Eastern day; expirations and raw chains are not kept.
 */
#include "app/feeds/tradier.hpp"

#include <date/tz.h>

#include <cstdlib>
#include <mutex>

#include <nlohmann/json.hpp>

#include "app/feeds/http.hpp"
#include "trading/ascii_case.hpp"
#include "util/clock.hpp"

namespace kx::app {
namespace {

// The options-data service not reached: the connection's HttpError, and that
// service's outage.
class OptionsServiceDown : public HttpError, public util::OutsideFault {
  public:
    // Not an OptionsDataError: callers catch it as HttpError or OutsideFault. The `true` marks the
    // service as down rather than as having answered badly.
    explicit OptionsServiceDown(const std::string& what)
        : HttpError(what), OutsideFault("options data service", true) {}
};

using json = nlohmann::ordered_json;

// Open interest by (upper-case symbol, expiration), of one US/Eastern trading day:
// the service reports it once a day, so a new day asks again.
using OptionChainKey = std::pair<std::string, std::string>;
struct DayCache {
    std::string day;  // YYYY-MM-DD in US/Eastern
    std::map<OptionChainKey, std::shared_ptr<const TradierOpenInterest>> tables;
};
DayCache& dayCache() {
    static DayCache cache;
    return cache;
}
// Today's tables; those of an earlier day are dropped first.
std::map<OptionChainKey, std::shared_ptr<const TradierOpenInterest>>& optionChainCache() {
    const auto now = date::floor<std::chrono::seconds>(util::defaultClock().now());
    // The Eastern date decides, not the UTC one: at 02:00 UTC it is still the evening before in
    // New York, so the tables stay until Eastern midnight.
    const std::string day = date::format("%F", date::make_zoned("US/Eastern", now).get_local_time());
    DayCache& c = dayCache();
    // `day` starts empty, so the first call comes through here too. Any access may clear the map,
    // so a reference or iterator into it must not be carried across a suspension.
    if (c.day != day) {
        c.tables.clear();
        c.day = day;
    }
    return c.tables;
}

std::optional<std::string> token() {
    const char* t = std::getenv("TRADIER_KEY");
    if (!t || !*t) return std::nullopt;
    return std::string(t);
}

using Query = std::vector<std::pair<std::string, std::string>>;

// Calls that wait on the service at the same time share one deadline: one time limit
// after the service last answered, or after the first of them started. So a service
// that has gone silent holds a request for many symbols one time limit in all, not
// one for each symbol queued behind the others.
class SharedDeadline {
  public:
    explicit SharedDeadline(std::chrono::milliseconds limit) {
        std::lock_guard lock(guard());
        State& s = state();
        const auto now = std::chrono::steady_clock::now();
        // Only a call that finds nobody waiting restarts the clock. With a limit of 5 s, calls
        // starting at 0 s and 3 s both end at 5 s; if the first is answered at 4 s, a call
        // starting at 4.5 s may run until 9 s.
        if (s.waiting++ == 0) s.lastAnswer = now;
        deadline = s.lastAnswer + limit;
    }
    ~SharedDeadline() {
        std::lock_guard lock(guard());
        // Runs on failure too. A missed decrement would keep the count above zero, and later calls
        // would measure their limit from an old answer.
        --state().waiting;
    }
    // A copy would be counted in once and out twice, and the unsigned count would wrap below zero.
    SharedDeadline(const SharedDeadline&) = delete;
    SharedDeadline& operator=(const SharedDeadline&) = delete;

    // The service answered: calls that start from now on have the whole limit again.
    static void answered() {
        std::lock_guard lock(guard());
        state().lastAnswer = std::chrono::steady_clock::now();
    }

    std::chrono::steady_clock::time_point deadline;

  private:
    struct State {
        size_t waiting = 0;
        std::chrono::steady_clock::time_point lastAnswer;
    };
    static State& state() {
        static State s;
        return s;
    }
    static std::mutex& guard() {
        static std::mutex m;
        return m;
    }
};

boost::asio::awaitable<json> fetch(const TradierSettings& settings, const std::string& path,
                                   const Query& query, const std::string& bearer) {
    std::string url = settings.baseUrl;
    while (!url.empty() && url.back() == '/') url.pop_back();
    url += path;
    char sep = '?';
    for (const auto& [name, value] : query) {
        url += sep + urlEncode(name) + "=" + urlEncode(value);
        sep = '&';
    }
    HttpGetRequest request;
    request.url = url;
    request.headers = {{"Authorization", "Bearer " + bearer}, {"Accept", "application/json"}};
    request.caFile = settings.caFile;
    request.timeout = settings.timeout;
    HttpGetResponse response;
    try {
        // Has to live across the await: while it exists this call counts as waiting. `timeout`
        // limits the single steps of the request, `deadline` the whole of it.
        const SharedDeadline shared(settings.timeout);
        request.deadline = shared.deadline;
        response = co_await httpsGet(std::move(request));
        // Reached whatever the HTTP status, since any answer shows that the service responds. A
        // throw skips it, so the calls still waiting keep their old clock.
        SharedDeadline::answered();
    } catch (const HttpError& e) {
        throw OptionsServiceDown(e.what());
    }
    json body;
    try {
        body = json::parse(response.body);
    } catch (const json::parse_error& e) {
        throw OptionsDataError("options-data answer (HTTP " + std::to_string(response.status) +
                               ") is not JSON: " + e.what());
    }
    // The status is not judged here: an error sent as a JSON object goes back to the caller like
    // any other answer.
    if (!body.is_object()) {
        throw OptionsDataError("options-data answer (HTTP " + std::to_string(response.status) +
                               ") is not a JSON object");
    }
    co_return body;
}

// A member that must be there.
const json& member(const json& object, const char* name) {
    if (!object.is_object()) {
        throw OptionsDataError(std::string("options-data answer: expected an object holding '") +
                               name + "'");
    }
    auto it = object.find(name);
    if (it == object.end()) {
        throw OptionsDataError(std::string("options-data answer lacks '") + name + "'");
    }
    // Points into `object`, so the parsed body must stay alive while the reference is used.
    return *it;
}

bool falsy(const json& v) {
    return v.is_null() || (v.is_boolean() && !v.get<bool>()) ||
           (v.is_number() && v.get<double>() == 0) ||
           (v.is_string() && v.get_ref<const std::string&>().empty()) ||
           ((v.is_object() || v.is_array()) && v.empty());
}

double number(const json& v, const char* what) {
    if (!v.is_number())
        throw OptionsDataError(std::string("options-data answer: ") + what + " is not a number");
    return v.get<double>();
}

}  // namespace

bool hasTradierKey() {
    return token().has_value();
}

TradierSettings tradierSettingsFromEnvironment() {
    TradierSettings s;
    if (const char* url = std::getenv("KESTRELIX_TRADIER_URL"); url && *url) s.baseUrl = url;
    if (const char* ca = std::getenv("KESTRELIX_TRADIER_CA_FILE"); ca && *ca) s.caFile = ca;
    return s;
}

boost::asio::awaitable<std::optional<TradierExpirations>> getExpirationsFromTradier(
    std::string symbol, TradierSettings settings) {
    auto bearer = token();
    if (!bearer) throw OptionsDataError("Tradier Token Needed for Tradier Data Fetching!", true);

    Query query{{"symbol", symbol},
                {"includeAllRoots", "true"},
                {"strikes", "true"},
                {"contractSize", "true"},
                {"expirationType", "true"}};
    json body = co_await fetch(settings, "/v1/markets/options/expirations", query, *bearer);

    const json& expirations = member(body, "expirations");
    // The member must be present, but an empty value means no expirations: nullopt, as distinct
    // from the empty list left when none has enough strikes.
    if (falsy(expirations)) co_return std::nullopt;
    const json& entries = member(expirations, "expiration");
    if (!entries.is_array()) throw OptionsDataError("options-data answer: expiration is no list");

    TradierExpirations result;
    for (const json& entry : entries) {
        const json& strike = member(member(entry, "strikes"), "strike");
        const json& date = member(entry, "date");
        if (!date.is_string()) throw OptionsDataError("options-data answer: date is not a text");
        std::vector<double> strikes;
        if (strike.is_array()) {
            for (const json& s : strike) strikes.push_back(number(s, "strike"));
        } else {
            strikes.push_back(number(strike, "strike"));
        }
        // Four strikes are dropped, five kept. This comes before the search for duplicates, so a
        // short entry never replaces a fuller one of the same date.
        if (strikes.size() < 5) continue;
        std::string key = date.get<std::string>();
        std::erase(key, '-');
        auto same = std::find_if(result.begin(), result.end(),
                                 [&](const auto& e) { return e.first == key; });
        // A repeated date takes the later strikes, unmerged, and keeps its first position, so each
        // key appears once.
        if (same != result.end()) {
            same->second = std::move(strikes);
        } else {
            result.emplace_back(std::move(key), std::move(strikes));
        }
    }
    co_return result;
}

boost::asio::awaitable<std::shared_ptr<const TradierOpenInterest>> getOptionChainOIFromTradier(
    std::string symbol, std::string expiration, TradierSettings settings) {
    symbol = trading::upperText(std::move(symbol));
    auto bearer = token();
    // Tested before the cache, so without a token even a table already kept is not handed out.
    if (!bearer) co_return nullptr;

    OptionChainKey key{symbol, expiration};
    if (auto it = optionChainCache().find(key); it != optionChainCache().end()) {
        co_return it->second;
    }

    Query query{{"symbol", symbol}, {"expiration", expiration}};
    json body = co_await fetch(settings, "/v1/markets/options/chains", query, *bearer);

    auto result = std::make_shared<TradierOpenInterest>();
    auto options = body.find("options");
    if (options != body.end()) {
        if (!options->is_object())
            throw OptionsDataError("options-data answer: options is no object");
        auto list = options->find("option");
        if (list != options->end()) {
            if (!list->is_array()) throw OptionsDataError("options-data answer: option is no list");
            for (const json& option : *list) {
                if (!option.is_object()) {
                    throw OptionsDataError("options-data answer: an option is no object");
                }
                auto strike = option.find("strike");
                auto type = option.find("option_type");
                // A strike of 0 counts as missing, and such an option is skipped; a filled-in
                // value of the wrong type ends the whole call instead.
                if (strike == option.end() || type == option.end() || falsy(*strike) ||
                    falsy(*type)) {
                    continue;
                }
                if (!type->is_string()) {
                    throw OptionsDataError("options-data answer: option_type is not a text");
                }
                // Missing or null open interest counts as 0, so the option still appears in the
                // table. Fractions are cut toward zero: 12.7 gives 12.
                long long openInterest = 0;
                if (auto oi = option.find("open_interest"); oi != option.end() && !oi->is_null()) {
                    openInterest = static_cast<long long>(number(*oi, "open_interest"));
                }
                (*result)[{number(*strike, "strike"), type->get<std::string>()}] = openInterest;
            }
        }
    }
    // An empty table is not kept, so the next call asks again. The cache is looked up afresh after
    // the await, so a table arriving past Eastern midnight lands under the new day.
    if (!result->empty()) optionChainCache()[key] = result;
    co_return result;
}

boost::asio::awaitable<nlohmann::ordered_json> fetch_chain_oi_from_tradier(
    std::string symbol, std::string expiration, TradierSettings settings) {
    // The symbol goes out as given, without the upper-casing of getOptionChainOIFromTradier(), and
    // a missing token does not stop the request.
    Query query{{"symbol", std::move(symbol)}, {"expiration", std::move(expiration)}};
    co_return co_await fetch(settings, "/v1/markets/options/chains", query, token().value_or(""));
}

namespace detail {
void clearOptionChainCache() {
    optionChainCache().clear();
}
// Counts today's tables only: the access itself drops those of an earlier day, so the first call
// after Eastern midnight gives 0.
size_t optionChainCacheSize() {
    return optionChainCache().size();
}
}  // namespace detail

}  // namespace kx::app
