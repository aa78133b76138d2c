// Parse speed of the two order-entry languages, and the cost of a session
// table answered from the calendar cache.

#include <benchmark/benchmark.h>

#include <iterator>
#include <string>

#include "trading/buylang.hpp"
#include "trading/cal.hpp"
#include "trading/orderlang.hpp"
#include "trading/orderlang_nodes.hpp"

namespace {

using namespace kx::trading;

// The worked texts of the language, shortest to longest.
const char* const kOrderTexts[] = {
    "aapl -50 lmt",
    "AAPL 100 LMT",
    "AAPL 10 LMT @ credit-1.05",
    "SPY 100 LMT @ 450 scale steps 5 grow 10 0.5%",
    "/MES 2 LMT @ (+ live 1.25) \xC2\xB1 10 lmt stp_lmt",
    "MSFT $10,000 midprice @ live + 5% - 3% adaptive_slow",
    "BRK_B all MKT config tif=gtc outsideRth adaptive=no",
    "aapl -50 lmt on arca @ 150.25 + 2 - 1.5 preview",
    "'buy 1 AAPL240119C00150000 sell 1 AAPL240119C00160000' 3 LMT @ 1.05",
    "aapl -50 lmt on arca @ 150.25 + 2 - 1.5 adaptive_slow preview c tif=gtc outsideRth "
    "scale steps 5 grow 10 0.5%",
};

void BM_OrderLangText(benchmark::State& state) {
    OrderLang ol;
    const char* text = kOrderTexts[state.range(0)];
    state.SetLabel(text);
    for (auto _ : state) benchmark::DoNotOptimize(ol.parse(text));
}
BENCHMARK(BM_OrderLangText)->DenseRange(0, std::size(kOrderTexts) - 1);

// The parser alone, without the transformer, into one reused tree as OrderLang parses.
void BM_OrderTreeText(benchmark::State& state) {
    const char* text = kOrderTexts[state.range(0)];
    OrderTree tree;
    for (auto _ : state) {
        parseOrderTree(text, tree);
        benchmark::DoNotOptimize(tree.nodes.data());
    }
}
BENCHMARK(BM_OrderTreeText)->DenseRange(0, std::size(kOrderTexts) - 1);

// Texts of doubling length: the cost per character should stay flat.
std::string repeated(const char* head, const char* item, int64_t n) {
    std::string text = head;
    for (int64_t i = 0; i < n; ++i) text += item;
    return text;
}

void BM_OrderLangSettings(benchmark::State& state) {  // one group of n k=v settings
    OrderLang ol;
    std::string text = repeated("AAPL 100 LMT config", " tif=gtc", state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(ol.parse(text));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_OrderLangSettings)->RangeMultiplier(2)->Range(1, 64)->Complexity();

void BM_OrderLangTails(benchmark::State& state) {  // n trailing items
    OrderLang ol;
    std::string text = repeated("AAPL 100 LMT", " @ 150 + 2 - 1 p c a=1", state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(ol.parse(text));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_OrderLangTails)->RangeMultiplier(2)->Range(1, 64)->Complexity();

void BM_OrderLangCalculation(benchmark::State& state) {  // a price of n nested calculations
    OrderLang ol;
    std::string text = "AAPL 100 LMT @ ";
    for (int64_t i = 0; i < state.range(0); ++i) text += "(+ 1 ";
    text += "2";
    for (int64_t i = 0; i < state.range(0); ++i) text += ")";
    for (auto _ : state) benchmark::DoNotOptimize(ol.parse(text));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_OrderLangCalculation)->RangeMultiplier(2)->Range(1, 64)->Complexity();

// Many one-letter words that could each open a settings group or be a setting.
void BM_OrderLangAmbiguousRefusal(benchmark::State& state) {
    OrderLang ol;
    std::string text = repeated("AAPL 1 LMT", " c", state.range(0)) + " !";
    for (auto _ : state) {
        try {
            ol.parse(text);
        } catch (const ParseError&) {
        }
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_OrderLangAmbiguousRefusal)->RangeMultiplier(2)->Range(4, 64)->Complexity();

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
