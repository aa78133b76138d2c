// Predicate parse and check speed.
#include <benchmark/benchmark.h>

#include <string>

#include "trading/ifthen.hpp"

namespace {

using namespace kx::trading;

// Measures how long predicate texts take to parse and how long a parsed one takes to check. Three
// sample texts of growing structure go through the full parse and through the tree parse alone, so
// the difference is the transformer's share. Generated texts then stretch one construct at a time,
// and the reported length lets the library fit a growth curve. The check benchmark parses once and
// evaluates against fixed data.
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
// The arguments 0, 1 and 2 index kTexts directly, so the range must change along with the number
// of texts.
BENCHMARK(BM_Parse)->DenseRange(0, 2);

// The parser alone, without the transformer.
void BM_ParseTree(benchmark::State& state) {
    const char* text = kTexts[state.range(0)];
    for (auto _ : state) benchmark::DoNotOptimize(parseIfThenTree(text));
}
BENCHMARK(BM_ParseTree)->DenseRange(0, 2);

// Texts of doubling length: the cost per operand should stay flat.
std::string predicateOf(const char* head, const char* item, int64_t n, const char* tail) {
    // The head comes before the n items: n = 2 in BM_ParseJunctions gives "if AAPL bid > 1 and
    // AAPL ask < 2 and AAPL ask < 2: say hi", three clauses in all.
    std::string text = head;
    for (int64_t i = 0; i < n; ++i) text += item;
    return text + tail;
}

void BM_ParseJunctions(benchmark::State& state) {  // n "and" clauses
    IfThen ifthen;
    std::string text =
        predicateOf("if AAPL bid > 1", " and AAPL ask < 2", state.range(0), ": say hi");
    for (auto _ : state) benchmark::DoNotOptimize(ifthen.parse(text));
    state.SetComplexityN(state.range(0));
}
// Sizes 1, 2, 4 up to 64; Complexity() without an argument picks the best fitting curve itself.
BENCHMARK(BM_ParseJunctions)->RangeMultiplier(2)->Range(1, 64)->Complexity();

void BM_ParseArithmetic(benchmark::State& state) {  // a sum of n terms
    IfThen ifthen;
    std::string text =
        predicateOf("if AAPL bid > 1", " + 2 * AAPL ask", state.range(0), ": say hi");
    for (auto _ : state) benchmark::DoNotOptimize(ifthen.parse(text));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ParseArithmetic)->RangeMultiplier(2)->Range(1, 64)->Complexity();

// A sum of n terms at three sizes a decade apart: linear when the time per
// term stays flat.
void BM_ParseSum(benchmark::State& state) {
    IfThen ifthen;
    std::string text = predicateOf("if AAPL bid > 1", " + AAPL ask", state.range(0), ": say hi");
    for (auto _ : state) benchmark::DoNotOptimize(ifthen.parse(text));
    state.SetComplexityN(state.range(0));
}
// oN fixes the fit to a line, so growth of another kind shows up as a larger fit error, not as
// another curve.
BENCHMARK(BM_ParseSum)->Arg(10)->Arg(100)->Arg(1000)->Complexity(benchmark::oN);

void BM_ParseParentheses(benchmark::State& state) {  // n nested parentheses
    IfThen ifthen;
    // Both sides use the same count to stay balanced: n = 2 gives "if ((AAPL bid > 1)): say hi".
    std::string text = "if " + std::string(static_cast<size_t>(state.range(0)), '(') +
                       "AAPL bid > 1" + std::string(static_cast<size_t>(state.range(0)), ')') +
                       ": say hi";
    for (auto _ : state) benchmark::DoNotOptimize(ifthen.parse(text));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ParseParentheses)->RangeMultiplier(2)->Range(1, 64)->Complexity();

void BM_Check(benchmark::State& state) {
    IfThen ifthen;
    auto p = ifthen.parse("while AAPL bid > AAPL low + 5% and AAPL ask > 1: say AAPL.bid");
    // Each extractor gets its data source before the first check. With 120.25 for both bid and
    // low, the first clause asks 120.25 > 126.2625, so the predicate stays false throughout the
    // loop.
    for (const auto& e : p->extractors())
        e->datafetcher = [](auto&&...) -> Value { return 120.25; };
    for (auto _ : state) benchmark::DoNotOptimize(p->check());
}
BENCHMARK(BM_Check);

}  // namespace
