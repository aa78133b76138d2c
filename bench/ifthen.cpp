// Predicate parse and check speed.
#include <benchmark/benchmark.h>

#include "trading/ifthen.hpp"

namespace {

using namespace kx::trading;

const char* kTexts[] = {
    "if AAPL bid > 3: say hi",
    "if AAPL { mid > ema 20 }: say GOING UP",
    "while (AAPL bid >= AAPL low + 5%) for 5 minutes and f(AAPL ask, 2) > 1 or SPY x < 3: "
    "buy AAPL 100 LMT",
};

void BM_Parse(benchmark::State& state) {
    IfThen ifthen;
    const char* text = kTexts[state.range(0)];
    for (auto _ : state) benchmark::DoNotOptimize(ifthen.parse(text));
}
BENCHMARK(BM_Parse)->DenseRange(0, 2);

void BM_Check(benchmark::State& state) {
    IfThen ifthen;
    auto p = ifthen.parse("while AAPL bid > AAPL low + 5% and AAPL ask > 1: say AAPL.bid");
    for (const auto& e : p->extractors())
        e->datafetcher = [](auto&&...) -> Value { return 120.25; };
    for (auto _ : state) benchmark::DoNotOptimize(p->check());
}
BENCHMARK(BM_Check);

}  // namespace
