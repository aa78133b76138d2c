// dge: dealer gamma exposure of one option expiration: per strike and side the
// Black-Scholes gamma at the live price and implied volatility, times the open
// interest the options-data service reports, the price and the contract size.

// g++ 12 reports a false maybe-uninitialized inside date's parser.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <date/date.h>

#include "app/cmds/base.hpp"
#include "app/cmds/indicators/oicommon.hpp"
#include "app/cmds/utils.hpp"
#include "app/feeds/tradier.hpp"
#include "app/instruments/errors.hpp"
#include "app/instruments/instruments.hpp"
#include "app/record/record.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "trading/ascii_case.hpp"
#include "util/log.hpp"
#include "util/numfmt.hpp"

namespace kx::app::cmds::indicators {
namespace {

constexpr const char* HELP =
    R"(Calculate Dealer Gamma Exposure (DGE) for an options expiration.

    DGE = Gamma × OpenInterest × SpotPrice × 100
    Gamma is computed via Black-Scholes using ATM implied volatility from IBKR.
    OI comes from Tradier.

    Usage:
        dge <SYMBOL> <EXPIRATION>

    Arguments:
        symbol: Underlying symbol (e.g., AAPL, NVDA, SPY)
        expiration: Expiration date (e.g., 04-17, 2026-04-17)

    Requires:
        Symbol must be added via 'add <symbol>' first (for IBKR live quote + IV)
        TRADIER_KEY env var set (for OI data)

    Examples:
        dge AAPL 04-17
        dge NVDA 05-01
    )";

// One side's exposures by strike, in the order strikes first appear; a later contract
// of the same strike replaces the earlier one whole (exposure and open interest).
struct Side {
    // Each entry is strike, then exposure and open interest. The order matters: wall() and top()
    // settle ties by it.
    std::vector<std::pair<double, std::pair<double, long long>>> byStrike;
    void put(double strike, double exposure, long long oi) {
        for (auto& e : byStrike)
            if (e.first == strike) {
                // The entry keeps its place in the order. After put(100, 5, 10) and put(100, 7,
                // 20) the side holds one entry with exposure 7 and open interest 20, not 12 and
                // 30.
                e.second = {exposure, oi};
                return;
            }
        byStrike.push_back({strike, {exposure, oi}});
    }
    double total() const {
        double t = 0;
        for (const auto& e : byStrike) t += e.second.first;
        return t;
    }
    long long openInterest() const {
        long long t = 0;
        for (const auto& e : byStrike) t += e.second.second;
        return t;
    }
    // The strike with the largest exposure, or null for a side without contracts. The strict
    // comparison keeps the first of equals: exposures 5, 9, 9 at strikes 95, 100, 105 give 100.
    util::json wall() const {
        if (byStrike.empty()) return nullptr;
        auto best = byStrike.begin();
        for (auto it = byStrike.begin(); it != byStrike.end(); ++it)
            if (it->second.first > best->second.first) best = it;
        return best->first;
    }
    // The ten largest exposures by absolute size. It sorts a copy, so byStrike keeps its order,
    // and the stable sort leaves equal sizes in that order. Rounding comes after the sort, so the
    // ranking uses the full values.
    util::json top() const {
        auto sorted = byStrike;
        std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
            return std::fabs(a.second.first) > std::fabs(b.second.first);
        });
        if (sorted.size() > 10) sorted.resize(10);
        util::json out = util::json::array();
        for (const auto& [strike, v] : sorted)
            out.push_back({{"strike", strike}, {"dge", roundWhole(v.first)}});
        return out;
    }
};

// Rounds to four decimals: 0.123456 becomes 1234.56, then 1235, then 0.1235.
double round4(double x) {
    return std::nearbyint(x * 1e4) / 1e4;
}

// Null, false, zero and an empty string, array or object all count as nothing, so an empty answer
// from the fetch ends in the same error result as a null one.
bool truthy(const util::json& v) {
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0;
    if (v.is_string() || v.is_array() || v.is_object()) return !v.empty();
    return true;
}

// Years from the machine's local date to `isoDate`; 1/365 for today or earlier, 30/365
// for a date that does not parse.
double yearsTo(const std::string& isoDate) {
    std::istringstream in(isoDate);
    date::sys_days day{};
    in >> date::parse("%Y-%m-%d", day);
    // The parser stops after the day and ignores what follows, so the length test is what turns
    // away "2026-04-17T00", and also a short form such as "2026-4-17".
    if (in.fail() || isoDate.size() != 10) return 30 / 365.0;
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // tm counts years from 1900 and months from 0, hence the two corrections.
    const date::sys_days today = date::year{tm.tm_year + 1900} /
                                 static_cast<unsigned>(tm.tm_mon + 1) /
                                 static_cast<unsigned>(tm.tm_mday);
    const double t = static_cast<double>((day - today).count()) / 365.0;
    // Black-Scholes gamma divides by the square root of the time, so zero must not get through. An
    // expiration 30 days ahead gives 30/365, about 0.0822; one that falls today gives 1/365, about
    // 0.0027.
    return t <= 0 ? 1 / 365.0 : t;
}

util::json errorResult(const std::string& text) {
    return util::json{{"error", text}};
}

class IOpDGE : public IOp {
  public:
    using IOp::IOp;

    // One starred argument hands over the words as a list, so run() checks the count itself and
    // answers with its own usage text. Words after the second are ignored.
    std::vector<util::DArg> argmap() override { return {{.name = "*args"}}; }

    // The quote is checked before the chain is fetched, so a symbol without a price or volatility
    // costs no options-data request. Conditions such as a missing quote or an empty chain come
    // back as an `error` result, while an answer of the wrong shape raises util::Error.
    boost::asio::awaitable<util::json> run() override {
        const util::json& words = arg("args");
        if (words.size() < 2)
            co_return errorResult("Usage: dge <SYMBOL> <EXPIRATION> (e.g., dge AAPL 04-17)");
        const std::string symbol = trading::upperText(words[0].get<std::string>());
        // `tradier` is the form sent to the options-data service; `expiration` is only logged and
        // returned.
        const Expiration exp = parseDgeExpiration(words[1].get<std::string>());
        util::log::info("[dge] Symbol: {}, Expiration: {} (Tradier: {})", symbol, exp.expiration,
                        exp.tradier);
        // No request goes out without a token.
        if (auto missing = missingTradierKey("dge")) co_return *missing;

        broker::Contract contract = contractForName(symbol);
        auto qualified = co_await state->qualify(std::vector<broker::Contract>(1, contract));
        if (!qualified.empty() && qualified.front()) contract = *qualified.front();
        // A symbol the broker does not know stays unqualified and has no quote key.
        std::optional<QuoteKey> key;
        // An instrument type that has no key leaves `key` empty and so ends in the "not found"
        // answer below instead of failing the command.
        try {
            key = lookupKey(contract);
        } catch (const InstrumentTypeError&) {
        }
        // Only looks up a quote that is already there; the command opens no subscription of its
        // own, which is why the symbol must be added first.
        const quote::ITicker* q = key ? state->quotes.find(*key) : nullptr;
        if (!q)
            co_return errorResult("Symbol " + symbol + " not found. Add it first with 'add " + symbol + "'.");
        const broker::Ticker& t = q->ticker();
        // Price and volatility are copied before the fetch below suspends. Every strike is then
        // computed from the same pair, and the ticker reference is not used after the wait, when
        // the quote may have changed.
        const double last = t.last;
        const double ivRaw = t.impliedVolatility;
        if (!broker::isPresent(last) || last == 0) co_return noPriceError(symbol);
        if (!broker::isPresent(ivRaw) || ivRaw == 0)
            co_return errorResult("No implied volatility for " + symbol + ". Add with 'add " +
                                               symbol + "' first.");
        const double spot = last, iv = ivRaw;
        util::log::info("[dge] Spot: ${}, IV: {}", util::formatNumber(spot, ".2f"),
                        util::formatNumber(iv, ".2%"));

        const util::json chain = co_await fetch_chain_oi_from_tradier(symbol, exp.tradier);
        if (!truthy(chain))
            co_return errorResult("Could not fetch OI from Tradier for " + symbol + " " + exp.tradier + ".");
        // A missing `options` or `option` key falls back to an empty value and leads to the "No
        // options returned" answer. The fallback does not replace a null that is present, so a
        // null `options` raises instead.
        util::json options = chain.value("options", util::json::object());
        if (!options.is_object()) throw util::Error("options-data answer: options is no object");
        util::json list = options.value("option", util::json::array());
        if (!list.is_array() || list.empty())
            co_return errorResult("No options returned from Tradier for " + symbol + " " + exp.tradier + ".");
        std::optional<std::string> expirationDate;
        // The first non-empty date sets the time to expiry for the whole chain, which was
        // requested for a single expiration.
        for (const auto& o : list) {
            if (!o.is_object()) throw util::Error("options-data answer: an option is no object");
            auto d = o.find("expiration_date");
            if (d != o.end() && d->is_string() && !d->get<std::string>().empty()) {
                expirationDate = d->get<std::string>();
                break;
            }
        }
        if (!expirationDate)
            co_return errorResult("No expiration_date in Tradier response for " + symbol + ".");
        const double tYears = yearsTo(*expirationDate);
        util::log::info("[dge] T = {} years, {} contracts in chain", util::formatNumber(tYears, ".4f"),
                        list.size());

        Side calls, puts;
        for (const auto& o : list) {
            auto strike = o.find("strike");
            auto side = o.find("option_type");
            auto oiField = o.find("open_interest");
            // Black-Scholes takes the logarithm of spot over strike, so a zero strike cannot be
            // used.
            if (strike == o.end() || !strike->is_number() || strike->get<double>() == 0) continue;
            if (side == o.end() || !side->is_string() || side->get<std::string>().empty()) continue;
            const long long oi = oiField == o.end() || oiField->is_null()
                                     ? 0
                                     : static_cast<long long>(oiField->get<double>());
            // Absent or null open interest has become 0 by here. Skipping it keeps such a contract
            // from replacing an earlier one of the same strike and from appearing as a wall or in
            // the top lists.
            if (oi == 0) continue;
            const double k = strike->get<double>();
            // Every strike uses the underlying's one volatility. With gamma 0.02, open interest
            // 1000 and spot 150 the exposure is 0.02 * 1000 * 150 * 100 = 300,000. Put exposures
            // are stored positive too, and a side other than "call" counts as a put.
            const double exposure = bsm_gamma(spot, k, iv, tYears) * static_cast<double>(oi) * spot * 100;
            (side->get<std::string>() == "call" ? calls : puts).put(k, exposure, oi);
        }
        // Since both totals are positive, the puts enter by subtraction: calls of 300,000 and puts
        // of 120,000 net to 180,000.
        const double callDge = calls.total(), putDge = puts.total(), net = callDge - putDge;
        util::log::info("[dge] Done. Call DGE: {}, Put DGE: {}, Net: {}",
                        util::formatNumber(callDge, ",.0f"), util::formatNumber(putDge, ",.0f"),
                        util::formatNumber(net, ",.0f"));
        // A side without contracts has a null wall, logged as "None" but returned as JSON null.
        const util::json callWall = calls.wall(), putWall = puts.wall();
        util::log::info("[dge] Gamma wall - Call: {}, Put: {}",
                        callWall.is_null() ? "None" : callWall.dump(),
                        putWall.is_null() ? "None" : putWall.dump());
        // Rounding happens only for output; the sums above used full values. The totals cover
        // every strike kept, while the two lists stop at ten, so the lists need not add up to
        // them.
        co_return util::json{{"symbol", symbol},
                             {"expiration", exp.expiration},
                             {"tradier_expiration", exp.tradier},
                             {"underlying_price", std::nearbyint(spot * 100) / 100},
                             {"implied_volatility", round4(iv)},
                             {"time_to_expiry_years", round4(tYears)},
                             {"total_call_dge", roundWhole(callDge)},
                             {"total_put_dge", roundWhole(putDge)},
                             {"net_dge", roundWhole(net)},
                             {"total_call_oi", calls.openInterest()},
                             {"total_put_oi", puts.openInterest()},
                             {"gamma_wall_call", callWall},
                             {"gamma_wall_put", putWall},
                             {"call_dge_by_strike", calls.top()},
                             {"put_dge_by_strike", puts.top()}};
    }
};

}  // namespace

void load_dge() {
    commandModule<IOpDGE>(command("dge"), "IOpDGE", "kestrelix.cmds.indicators.dge", HELP);
}

}  // namespace kx::app::cmds::indicators
