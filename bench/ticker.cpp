// Tick processing throughput: one live quote with every indicator, and 500
// quotes updated round-robin. Reports updates per second and allocations per
// update (heap ones counted by a replaced global operator new, plus the blocks
// taken from the huge-page pool the quote state lives in).
//
// The cache lines an update touches, without the machine's noise: run, as one line,
//   valgrind --tool=cachegrind --D1=32768,8,64 --LL=1310720,10,64 --I1=32768,8,64
//       build/bench/bench_ticker --benchmark_filter=FiveHundred --benchmark_min_time=0
// and divide the D1 misses by the 4,000,001 updates it makes (the warm-up's and
// one timed): with 500 quotes each update misses every line it reads. About
// four of them per update are this program's own (the path and the Quote).

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/quote/ticker.hpp"
#include "broker/contract.hpp"
#include "broker/ticker.hpp"
#include "util/huge_pages.hpp"

namespace {

std::atomic<long> g_allocations{0};

long allocations() {
    return g_allocations.load() + static_cast<long>(kx::util::hugePageBlocksTaken());
}

}  // namespace

void* operator new(std::size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using kx::app::quote::ITicker;
using kx::app::quote::LevelBreacher;
using kx::app::quote::LevelLevels;

struct CountingSpeaker : kx::app::quote::Speaker {
    long said = 0;
    void say(const kx::app::quote::SpeechRequest&) override { ++said; }
};

// A recorded-looking path: a random walk in quarter ticks with uneven arrival gaps.
struct Path {
    std::vector<double> step;  // price change
    std::vector<double> gap;   // seconds to the next update
    explicit Path(unsigned seed) {
        std::mt19937 gen(seed);
        std::normal_distribution<double> move(0, 1);
        std::exponential_distribution<double> wait(4.0);  // about four updates a second
        for (int i = 0; i < 4096; ++i) {
            step.push_back(std::round(move(gen)) * 0.01);
            gap.push_back(0.001 + wait(gen));
        }
    }
};

kx::broker::Contract contractFor(int i) {
    switch (i % 3) {
        case 0: {
            kx::broker::Future f("ES", "20261218", "CME");
            f.localSymbol = "ESZ6";
            f.conId = 1000 + i;
            return f;
        }
        case 1: {
            kx::broker::Option o("XYZ", "20261218", 100, "C");
            o.localSymbol = "XYZ 261218C00100000";
            o.conId = 1000 + i;
            return o;
        }
        default: {
            kx::broker::Stock s("XYZ");
            s.conId = 1000 + i;
            return s;
        }
    }
}

struct Quote {
    std::shared_ptr<kx::broker::Ticker> ticker = kx::broker::makeLiveTicker();
    std::unique_ptr<ITicker> q;
    double mid;
    double base;
    double ts = 1'700'000'000.0;
    size_t at;
};

std::vector<Quote> makeQuotes(int n, CountingSpeaker& speaker, const kx::util::Clock& clock) {
    std::vector<Quote> quotes(n);
    for (int i = 0; i < n; ++i) {
        Quote& s = quotes[i];
        s.ticker->contract = contractFor(i);
        s.mid = i % 3 == 0 ? 5000.0 : i % 3 == 1 ? 2.5 : 150.0;
        s.base = s.mid;
        s.at = (i * 97) % 4096;
        s.ticker->tradeRate = 12;
        s.ticker->volumeRate = 800;
        s.ticker->low = s.mid * 0.9;
        s.ticker->high = s.mid * 1.1;
        s.ticker->vwap = s.mid * 0.8;  // far away: the vwap cross is checked, never spoken
        if (i % 3 == 1) {
            kx::broker::OptionComputation g;
            g.impliedVol = 0.3;
            g.delta = 0.45;
            g.vega = 0.12;
            s.ticker->modelGreeks = g;
        }
        s.q = std::make_unique<ITicker>(s.ticker, "Q", speaker, clock);
        // Levels far from the price: checked on every update, never crossed.
        s.q->levels.emplace(
            86400, LevelBreacher(86400, {LevelLevels("sma", 86400 * 20, "20 days", s.mid * 2),
                                         LevelLevels("high", 86400, "1 day", s.mid * 3)}));
    }
    return quotes;
}

void step(Quote& s, const Path& path) {
    s.mid += path.step[s.at] - 0.01 * (s.mid - s.base);  // wanders, then comes back
    if (s.mid < 0.05) s.mid = 0.05;
    s.ts += path.gap[s.at];
    s.at = (s.at + 1) & 4095;
    kx::broker::Ticker& t = *s.ticker;
    t.bid = s.mid - 0.01;
    t.ask = s.mid + 0.01;
    t.timestamp = s.ts;
    s.q->processTickerUpdate();
}

// Quotes built and warmed once per size, shared by the benchmark's repeated runs.
struct Fixture {
    CountingSpeaker speaker;
    kx::util::ManualClock clock;
    std::vector<Quote> quotes;
    Path path{42};
    explicit Fixture(int count) : quotes(makeQuotes(count, speaker, clock)) {
        // Half an hour of updates per quote: the bounded queues reach their
        // working size and every bar period rolls.
        for (int i = 0; i < 8000 * count; ++i) step(quotes[i % count], path);
    }
};

void run(benchmark::State& state, int count) {
    static std::map<int, std::unique_ptr<Fixture>> fixtures;
    auto& f = fixtures[count];
    if (!f) f = std::make_unique<Fixture>(count);
    auto& quotes = f->quotes;
    auto& path = f->path;
    auto& speaker = f->speaker;
    long spokenBefore = speaker.said;
    long allocBefore = allocations();
    size_t next = 0;
    for (auto _ : state) {
        step(quotes[next], path);
        if (++next == quotes.size()) next = 0;
    }
    long allocs = allocations() - allocBefore;
    state.SetItemsProcessed(state.iterations());
    state.counters["updates/s"] =
        benchmark::Counter(state.iterations(), benchmark::Counter::kIsRate);
    state.counters["allocs/update"] = static_cast<double>(allocs) / state.iterations();
    state.counters["spoken"] = speaker.said - spokenBefore;
}

void BM_TickOneQuote(benchmark::State& state) {
    run(state, 1);
}
void BM_TickFiveHundredQuotes(benchmark::State& state) {
    run(state, 500);
}

BENCHMARK(BM_TickOneQuote);
BENCHMARK(BM_TickFiveHundredQuotes);

}  // namespace
