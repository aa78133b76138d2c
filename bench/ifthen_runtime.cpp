// The check of one quote update against the active predicates of the runtime.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "trading/ifthen_runtime.hpp"

namespace {

using namespace kx::trading;

// `count` active "while" predicates that never fire, spread over `symbols`
// symbols; every lookup reads a fixed live value.
void fill(IfThenRuntime& rt, int count, int symbols) {
    for (int i = 0; i < count; ++i) {
        std::string sym = fmt::format("SYM{}", i % symbols);
        PredicateId pid = rt.parse(fmt::format(
            "while {0} bid > {0} ask + 5% and {0} mid > {1}: buy {0} 100 LMT", sym, 1000 + i));
        for (const auto& e : rt[pid]->extractors())
            e->datafetcher = [](auto&&...) -> Value { return 120.25; };
        rt.activate(pid);
    }
}

// One update of a symbol that all predicates watch.
void BM_CheckOneSymbol(benchmark::State& state) {
    IfThenRuntime rt;
    fill(rt, static_cast<int>(state.range(0)), 1);
    for (auto _ : state) benchmark::DoNotOptimize(rt.check("SYM0"));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CheckOneSymbol)->Arg(1)->Arg(100);

// One update of one of 100 symbols, each watched by 100 predicates.
void BM_CheckIndexed(benchmark::State& state) {
    IfThenRuntime rt;
    fill(rt, 10000, 100);
    for (auto _ : state) benchmark::DoNotOptimize(rt.check("SYM7"));
}
BENCHMARK(BM_CheckIndexed);

// 1,000 active predicates over 100 symbols (10 each): one quote update, the
// symbols taken in turn.
void BM_CheckThousandOverHundred(benchmark::State& state) {
    IfThenRuntime rt;
    fill(rt, 1000, 100);
    std::vector<std::string> symbols;
    for (int i = 0; i < 100; ++i) symbols.push_back(fmt::format("SYM{}", i));
    size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(rt.check(symbols[next]));
        next = (next + 1) % symbols.size();
    }
}
BENCHMARK(BM_CheckThousandOverHundred);

// The same runtime: an update of a symbol none of the 1,000 watches.
void BM_CheckThousandUnwatched(benchmark::State& state) {
    IfThenRuntime rt;
    fill(rt, 1000, 100);
    for (auto _ : state) benchmark::DoNotOptimize(rt.check("NOPE"));
}
BENCHMARK(BM_CheckThousandUnwatched);

// An update of a symbol no predicate watches.
void BM_CheckUnwatched(benchmark::State& state) {
    IfThenRuntime rt;
    fill(rt, 100, 10);
    for (auto _ : state) benchmark::DoNotOptimize(rt.check("NOPE"));
}
BENCHMARK(BM_CheckUnwatched);

}  // namespace
