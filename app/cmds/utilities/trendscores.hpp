#pragma once
// Trend scores of one live quote for `advice`: average crossovers in percent, the
// price's distance from its VWAP, and the long ("butt") and short ("crown") shapes
// of the ladder of averages.

#include <functional>
#include <vector>

#include "app/quote/quoteflow.hpp"
#include "app/quote/ticker.hpp"
#include "util/dispatch.hpp"

namespace kx::app::cmds::utilities {

// What the scores read of a quote.
struct TrendInputs {
    std::vector<int> durations;      // ascending, as the quote's averages have them
    std::function<double(int)> ema;  // the average of a duration (0 without one)
    double current;                  // NaN when absent
    double vwap;
    const quote::QuoteFlow* flow = nullptr;
};

TrendInputs trendInputs(const quote::ITicker& ticker);

// 100 * (ema[fast] - ema[slow]) / ema[slow], 2 decimals; a zero slow average throws.
double emaCheck(const TrendInputs& in, int fast, int slow);
// {"vwap", "medium", "long", "butt", "crown", "buttscore", "crownscore", "quoteflow"}.
util::json tickerScores(const TrendInputs& in);
util::json tickerScores(const quote::ITicker& ticker);
// The flow summary as a mapping (distances as keys); empty without any sample.
util::json quoteFlowJson(const quote::QuoteFlow& flow);

}  // namespace kx::app::cmds::utilities
