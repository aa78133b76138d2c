/*
 * Reduces a ticker to TrendInputs and turns those into one JSON object of trend scores. The
 * crossovers come from pairs of averages, while the two shape scores compare both ends of the
 * ladder with a middle value. A zero divisor or an empty ladder throws, so the caller gets either
 * the whole object or an error.
 */
#include "app/cmds/utilities/trendscores.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "app/cmds/utilities/barindicators.hpp"
#include "app/cmds/utils/rounding.hpp"
#include "util/error.hpp"
#include "util/numfmt.hpp"

namespace kx::app::cmds::utilities {
namespace {

double divide(double a, double b) {
    // Floating-point division would otherwise yield infinity or NaN and carry it into the scores.
    if (b == 0) throw util::Error("float division by zero");
    return a / b;
}

template <class T>
util::json byDistance(const quote::ByDistance<T>& values) {
    util::json out = util::json::object();
    for (const auto& [distance, v] : values) out[util::reprDouble(distance)] = v;
    return out;
}

}  // namespace

TrendInputs trendInputs(const quote::ITicker& ticker) {
    // The lambda and the flow pointer both refer to the ticker, so the inputs must not outlive it.
    return {ticker.ema.durations(), [&ticker](int d) { return ticker.ema[d]; }, ticker.current(),
            ticker.vwap(), &ticker.quoteflow};
}

double emaCheck(const TrendInputs& in, int fast, int slow) {
    const double f = in.ema(fast), s = in.ema(slow);
    return roundTo(100 * divide(f - s, s), 2);
}

util::json quoteFlowJson(const quote::QuoteFlow& flow) {
    if (flow.pairs().size() == 0) return util::json::object();
    const quote::QuoteFlowAnalysis a = flow.analyze();
    return {{"duration", a.duration},
            {"uplen", byDistance(a.uplen)},
            {"upspeed", byDistance(a.upspeed)},
            {"downlen", byDistance(a.downlen)},
            {"downspeed", byDistance(a.downspeed)}};
}

util::json tickerScores(const TrendInputs& in) {
    const double medium = emaCheck(in, 120, 300);
    const double longer = emaCheck(in, 300, 1800);
    util::json vwap = nullptr;
    // A fraction, not a percent: 101 against a VWAP of 100 gives 0.01. It stays null when the
    // price is absent or zero.
    if (!std::isnan(in.current) && in.current != 0) vwap = divide(in.current - in.vwap, in.vwap);

    // The ladder without its 0-second price and its longest (vwap) average.
    std::vector<double> emas;
    // Writing the bound as i + 1 keeps the unsigned size from wrapping when there are no
    // durations.
    for (size_t i = 1; i + 1 < in.durations.size(); ++i) emas.push_back(in.ema(in.durations[i]));
    if (emas.empty()) throw util::Error("no averages to score");
    std::vector<double> sorted = emas;
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    const double median = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    const double mean = std::accumulate(emas.begin(), emas.end(), 0.0) / static_cast<double>(n);
    // Averages 10, 11 and 15 have median 11 and mean 12, so base is 11.5. The ends 10 and 15 lie
    // on both sides, so neither shape holds; buttscore is (-1.5 + 3.5) / 2 = 1 and crownscore is
    // -1. When all averages are equal, both shapes hold.
    const double base = (median + mean) / 2;
    const double e0 = emas.front(), e1 = emas.back();

    util::json flow = in.flow ? quoteFlowJson(*in.flow) : util::json::object();
    return {{"vwap", vwap},
            {"medium", medium},
            {"long", longer},
            {"butt", base <= e0 && base <= e1},
            {"crown", base >= e0 && base >= e1},
            {"buttscore", roundTo(((e0 - base) + (e1 - base)) / 2, 2)},
            {"crownscore", roundTo(((base - e0) + (base - e1)) / 2, 2)},
            {"quoteflow", std::move(flow)}};
}

util::json tickerScores(const quote::ITicker& ticker) {
    return tickerScores(trendInputs(ticker));
}

}  // namespace kx::app::cmds::utilities
