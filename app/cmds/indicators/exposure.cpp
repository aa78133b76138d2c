/*
 * Computes the exposure of one option expiration for a command that supplies its greek, estimate
 * and formula through an ExposureSpec. The spot price comes from the record and the open interest
 * from the options-data service; live greeks are joined to each strike by option key, and the
 * contributions are summed by side. A missing key, price, chain or greek ends the run with an
 * error result, never with partial totals.
 */
#include "app/cmds/indicators/exposure.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "app/cmds/indicators/oicommon.hpp"
#include "app/cmds/utils/rounding.hpp"
#include "app/record/record.hpp"
#include "trading/ascii_case.hpp"
#include "util/log.hpp"
#include "util/numfmt.hpp"

namespace kx::app::cmds::indicators {

// All parameters but `symbol` are references used after the coroutine has suspended, so the caller
// must keep them alive until the run completes. `symbol` is a copy because it is upper-cased in
// place.
boost::asio::awaitable<util::json> runExposure(const AppRecord& app, const ExposureSpec& spec,
                                               std::string symbol, const std::string& expiration,
                                               const util::json& methodWords) {
    const std::string& n = spec.name;
    trading::upperInPlace(symbol);
    const bool moneyness = wantsMoneyness(methodWords);
    const Expiration exp = parseExpiration(expiration);
    util::log::info("[{}] Symbol: {}, Expiration: {} (Tradier: {})", n, symbol, exp.expiration,
                    exp.tradier);
    if (auto missing = missingTradierKey(n)) co_return *missing;
    const util::json spot = spotPrice(app, symbol);
    util::log::info("[{}] Spot price: ${}", n, spot.dump());
    const double S = spot.get<double>();
    // Without a price every exposure would be 0: that is no answer.
    if (S == 0) co_return noPriceError(symbol);

    auto table = co_await getOptionChainOIFromTradier(symbol, exp.tradier);
    if (!table || table->empty()) co_return fetchError(symbol, exp.tradier);
    const OpenInterestBySide oi = splitOpenInterest(*table);
    util::log::info("[{}] Strikes: {}, Call OI: {}, Put OI: {}", n, oi.strikes.size(),
                    util::formatInteger(oi.totalCall, ","), util::formatInteger(oi.totalPut, ","));

    // Gives no value when the option has no live ticker or its ticker carries no model greeks yet.
    auto live = [&](const std::string& key) -> std::optional<double> {
        const broker::Ticker* t = liveTicker(app, key);
        if (!t || !t->modelGreeks) return std::nullopt;
        return spec.greek(*t->modelGreeks);
    };
    double net = 0, byCall = 0, byPut = 0;
    std::vector<util::json> rows;
    std::vector<std::pair<double, std::string>> missing;
    for (double strike : oi.strikes) {
        // A strike listed on one side only counts as zero open interest on the other.
        const long long cOi = oi.call.count(strike) ? oi.call.at(strike) : 0;
        const long long pOi = oi.put.count(strike) ? oi.put.at(strike) : 0;
        auto cGreek = live(optionKey(symbol, exp.keyDate, 'C', strike));
        auto pGreek = live(optionKey(symbol, exp.keyDate, 'P', strike));
        // Both greeks are required even where one side has no open interest.
        if (!cGreek || !pGreek) {
            if (!moneyness) {
                // Each strike is reported once: as "put" when only the put is lacking, otherwise
                // as "call", also when both are.
                missing.emplace_back(strike, cGreek ? "put" : "call");
                continue;  // the run ends with the missing list
            }
            // Only the absent side is estimated; a live greek is kept.
            if (!cGreek) cGreek = spec.estimate(strike, true);
            if (!pGreek) pGreek = spec.estimate(strike, false);
        }
        const double call = spec.contribution(*cGreek, static_cast<double>(cOi), S);
        const double put = spec.contribution(*pGreek, static_cast<double>(pOi), S);
        // The flag fits the greek's sign. Signed puts are added, 500 and -300 giving 200; puts
        // that come out positive are subtracted, 500 and 300 giving 200.
        const double strikeNet = spec.putsSubtract ? call - put : call + put;
        net += strikeNet;
        byCall += call;
        byPut += put;
        // Strikes without open interest get no row but still count in `num_strikes`.
        if (cOi > 0 || pOi > 0)
            rows.push_back({{"strike", strike},
                            {"call_oi", cOi},
                            {"put_oi", pOi},
                            {"call_" + spec.greekName, roundTo(*cGreek, spec.greekDigits)},
                            {"put_" + spec.greekName, roundTo(*pGreek, spec.greekDigits)},
                            {n, roundWhole(strikeNet)}});
    }
    // Tested after the loop so that the error can list all the strikes concerned, not just the
    // first.
    if (!missing.empty()) co_return missingGreeksError(missing);
    std::stable_sort(rows.begin(), rows.end(), [&](const util::json& a, const util::json& b) {
        return std::fabs(a[n].get<double>()) > std::fabs(b[n].get<double>());
    });
    // Only the rows are cut, to the 20 largest by absolute net; the totals still cover all
    // strikes.
    if (rows.size() > 20) rows.resize(20);
    std::string upper = n;
    trading::upperInPlace(upper);
    util::log::info("[{}] Total {}: {} (Call: {}, Put: {})", n, upper,
                    util::formatNumber(net, ",.0f"), util::formatNumber(byCall, ",.0f"),
                    util::formatNumber(byPut, ",.0f"));
    // The spec's name builds the keys: "dex" gives dex, dex_by_call, dex_by_put and
    // dex_per_strike.
    co_return util::json{{"symbol", symbol},
                         {"expiration", exp.expiration},
                         {"tradier_expiration", exp.tradier},
                         {n, roundWhole(net)},
                         {n + "_by_call", roundWhole(byCall)},
                         {n + "_by_put", roundWhole(byPut)},
                         {"total_call_oi", oi.totalCall},
                         {"total_put_oi", oi.totalPut},
                         {"num_strikes", oi.strikes.size()},
                         {n + "_per_strike", rows}};
}

}  // namespace kx::app::cmds::indicators
