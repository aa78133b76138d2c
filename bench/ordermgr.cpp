// The position book: one fill booked into a position that already holds N
// trades (each fill committed on its own, as a live fill is), and fills booked
// in batches (as the fills missed while the service was down are). The cost of
// a fill should not grow with N.

#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "trading/ordermgr.hpp"

namespace {

namespace fs = std::filesystem;
using kx::trading::BookId;
using kx::trading::OrderMgr;
using kx::trading::Trade;
using kx::util::Decimal;

// A scratch working directory for the book's folder, removed afterwards.
struct Scratch {
    Scratch() {
        char tmpl[] = "/tmp/kx-bench-ordermgr-XXXXXX";
        dir = mkdtemp(tmpl);
        saved = fs::current_path();
        fs::current_path(dir);
    }
    ~Scratch() {
        fs::current_path(saved);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path dir, saved;
};

// Fill n of a burst: one share, every third one sold, each its own order.
OrderMgr::Booking burstFill(int64_t n) {
    Trade t(BookId(std::pair<int64_t, int64_t>{0, n}), Decimal(190) + Decimal(n % 7),
            Decimal(n % 3 == 2 ? -1 : 1), Decimal("1.0"));
    t.execids.push_back("bench." + std::to_string(n));
    return {265598, std::move(t), false};
}

void bookHeld(OrderMgr& m, int64_t held) {
    std::vector<OrderMgr::Booking> batch;
    for (int64_t n = 0; n < held; ++n) {
        batch.push_back(burstFill(n));
        if (batch.size() == 1000) {
            m.add_trades(batch);
            batch.clear();
        }
    }
    m.add_trades(batch);
}

void BM_BookOneFill(benchmark::State& state) {
    Scratch scratch;
    OrderMgr m("Bench Book");
    const int64_t held = state.range(0);
    bookHeld(m, held);
    int64_t n = held;
    for (auto _ : state) {
        auto f = burstFill(n++);
        benchmark::DoNotOptimize(m.add_trade(f.key, f.trade));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BookOneFill)->Arg(0)->Arg(1000)->Arg(20000)->Unit(benchmark::kMicrosecond);

void BM_BookFillsInBatches(benchmark::State& state) {
    Scratch scratch;
    OrderMgr m("Bench Book");
    const int64_t held = state.range(0);
    bookHeld(m, held);
    int64_t n = held;
    for (auto _ : state) {
        std::vector<OrderMgr::Booking> batch;
        for (int i = 0; i < 256; ++i) batch.push_back(burstFill(n++));
        benchmark::DoNotOptimize(m.add_trades(batch));
    }
    state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_BookFillsInBatches)->Arg(0)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
