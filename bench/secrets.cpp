// Masking the service's secrets: a request line of about 1 MB that holds the
// secret a given number of times, and a run-log line of the usual length that
// holds none (every line written is searched).

#include <string>

#include <benchmark/benchmark.h>

#include "util/secrets.hpp"

namespace {

void BM_MaskLongLine(benchmark::State& state) {
    const std::string secret = "tk-Bench-0123456789";
    kx::util::addSecret(secret);
    const auto times = static_cast<size_t>(state.range(0));
    std::string line = "qquote";
    const std::string filler(1 << 20, 'A');
    for (size_t i = 0; i < times; ++i) line += " " + secret;
    line += " " + filler.substr(0, filler.size() > line.size() ? filler.size() - line.size() : 0);
    for (auto _ : state) benchmark::DoNotOptimize(kx::util::maskedSecrets(line));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_MaskLongLine)->Arg(0)->Arg(1)->Arg(1000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_MaskShortLine(benchmark::State& state) {
    kx::util::addSecret("tk-Bench-0123456789");
    const std::string line = "[AAPL] Requesting: buy AAPL 100 MKT as OrderIntent(symbol='AAPL')";
    for (auto _ : state) benchmark::DoNotOptimize(kx::util::maskedSecrets(line));
}
BENCHMARK(BM_MaskShortLine);

}  // namespace
