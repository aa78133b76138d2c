// Parse speed of the two order-entry languages, and the cost of a session
// table answered from the calendar cache.

#include <benchmark/benchmark.h>

#include <string>

#include "trading/buylang.hpp"
#include "trading/cal.hpp"
#include "trading/orderlang.hpp"

namespace {

using namespace kx::trading;

void BM_OrderLangSimple(benchmark::State& state) {
    OrderLang ol;
    for (auto _ : state) benchmark::DoNotOptimize(ol.parse("AAPL 100 LMT"));
}
BENCHMARK(BM_OrderLangSimple);

void BM_OrderLangFull(benchmark::State& state) {
    OrderLang ol;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            ol.parse("aapl -50 lmt on arca @ 150.25 + 2 - 1.5 adaptive_slow preview c tif=gtc "
                     "outsideRth scale steps 5 grow 10 0.5%"));
}
BENCHMARK(BM_OrderLangFull);

// Many one-letter words that could each open a settings group or be a setting.
void BM_OrderLangAmbiguousRefusal(benchmark::State& state) {
    OrderLang ol;
    std::string text = "AAPL 1 LMT";
    for (int i = 0; i < state.range(0); ++i) text += " c";
    text += " !";
    for (auto _ : state) {
        try {
            ol.parse(text);
        } catch (const ParseError&) {
        }
    }
}
BENCHMARK(BM_OrderLangAmbiguousRefusal)->Arg(4)->Arg(8)->Arg(12)->Arg(16);

void BM_BuyLangSpread(benchmark::State& state) {
    OLang ol;
    for (auto _ : state)
        benchmark::DoNotOptimize(ol.parse(
            "bto 1 AAPL240119C00150000 sto 2 AAPL240119C00155000 bto 1 AAPL240119C00160000"));
}
BENCHMARK(BM_BuyLangSpread);

void BM_CalendarCacheHit(benchmark::State& state) {
    getMarketCalendar("NASDAQ");
    for (auto _ : state) benchmark::DoNotOptimize(getMarketCalendar("NASDAQ"));
}
BENCHMARK(BM_CalendarCacheHit);

void BM_CalendarCompute(benchmark::State& state) {
    for (auto _ : state) {
        clearCalendarCachesForTesting();
        benchmark::DoNotOptimize(getMarketCalendar("NASDAQ"));
    }
}
BENCHMARK(BM_CalendarCompute);

}  // namespace
