// Decoding of a recorded market data stream: tick messages per second through
// the broker client (decode, ticker updates, one pending-tickers batch per
// 64 KiB read) beside a bare loop that only cuts frames and splits fields.
// The stream is built once from the codec; KX_BROKER_STREAM=<file> also writes
// it there (bench/broker_decode.sh feeds the same bytes to @stoqey/ib).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

#include <fmt/format.h>
#include <boost/asio/io_context.hpp>

#include "broker/client.hpp"
#include "broker/codec.hpp"
#include "broker/msg/events.hpp"

namespace {

using namespace kx::broker;

// Times the same bytes through two consumers, so the gap between them shows what the client adds
// to framing and field splitting. Both benchmarks call stream() before their timed loop; the first
// call pays for building the bytes and later calls get the same object. Each pass then hands the
// bytes over in READ-sized pieces to a fresh FrameBuffer and drains the whole frames after each
// piece. Both report passes times messages as items, so their rates compare directly.
constexpr int TICKERS = 50;
constexpr int STEPS = 400;
constexpr size_t READ = 64 * 1024;

// Encoded frames laid end to end, with their number. 400 steps of 50 tickers make 120,000 regular
// messages (six per ticker and step), 5,000 generic ticks and 4,000 option computations: 129,000
// items per pass.
struct Stream {
    std::string bytes;
    size_t messages = 0;
};

// Per step and ticker: bid, ask and last with sizes, volume, last time, RT
// volume; every fourth step a generic tick; option tickers a model computation.
const Stream& stream() {
    static const Stream s = [] {
        Stream out;
        // The fixed seed repeats the same price walk on each run, which keeps the times of
        // separate runs comparable.
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> move(-2, 2);
        // Whole cents add up exactly over the walk; 10000 stands for 100.00 and becomes a double
        // only when divided.
        std::vector<int64_t> cents(TICKERS, 10000);  // prices as the gateway prints them
        // One running total across the tickers, not one for each: at step 0 the first ticker sends
        // 100 and the second 200.
        double volume = 0;
        auto add = [&](const auto& m) {
            out.bytes += encode(m, MAX_CLIENT_VERSION);
            ++out.messages;
        };
        for (int step = 0; step < STEPS; ++step) {
            for (int k = 0; k < TICKERS; ++k) {
                int64_t reqId = k + 1;
                // The floor of 100 cents keeps the bid, one cent lower, at 0.99 or above.
                cents[k] = std::max<int64_t>(100, cents[k] + move(rng));
                double p = static_cast<double>(cents[k]) / 100;
                double bid = static_cast<double>(cents[k] - 1) / 100;
                double ask = static_cast<double>(cents[k] + 1) / 100;
                volume += 100;
                add(msg::TickPrice{
                    .reqId = reqId, .tickType = 1, .price = bid, .size = 300, .attrMask = 1});
                add(msg::TickPrice{
                    .reqId = reqId, .tickType = 2, .price = ask, .size = 400, .attrMask = 1});
                add(msg::TickPrice{
                    .reqId = reqId, .tickType = 4, .price = p, .size = 100, .attrMask = 0});
                add(msg::TickSize{.reqId = reqId, .tickType = 8, .size = volume});
                add(msg::TickString{
                    .reqId = reqId, .tickType = 45, .value = std::to_string(1700000000 + step)});
                add(msg::TickString{.reqId = reqId,
                                    .tickType = 48,
                                    .value = fmt::format(
                                        "{};100;{};{};{:.4f};true", formatDouble(p),
                                        1700000000000LL + step * 250, formatDecimal(volume), bid)});
                if (step % 4 == 0) {
                    add(msg::TickGeneric{.reqId = reqId, .tickType = 55, .value = 4.0 + step});
                }
                // Only request ids 1 to 10 get this message. The integer division cuts a tenth of
                // the price to whole cents: 10007 gives 1000, sent as 10.00.
                if (k < 10) {
                    add(msg::TickOptionComputation{
                        .reqId = reqId,
                        .tickType = 13,
                        .tickAttrib = 0,
                        .impliedVol = 0.25,
                        .delta = 0.5,
                        .optPrice = static_cast<double>(cents[k] / 10) / 100,
                        .pvDividend = 0,
                        .gamma = 0.05,
                        .vega = 0.12,
                        .theta = -0.03,
                        .undPrice = p});
                }
            }
        }
        // Part of the static's one-time initialisation, so the file writes stay outside the timed
        // loops.
        if (const char* path = std::getenv("KX_BROKER_STREAM")) {
            std::ofstream f(path, std::ios::binary);
            f.write(out.bytes.data(), static_cast<std::streamsize>(out.bytes.size()));
            std::ofstream(std::string(path) + ".count") << out.messages << "\n";
        }
        return out;
    }();
    return s;
}

void BM_ClientDecode(benchmark::State& state) {
    const Stream& s = stream();
    boost::asio::io_context io;
    Client ib(io.get_executor());
    for (int k = 0; k < TICKERS; ++k) {
        // These ids must equal the reqId values used in stream(), also k + 1, for the ticks to
        // find their tickers.
        ib.replayTicker(k + 1, Stock(fmt::format("S{}", k)));
    }
    size_t batches = 0;
    // Adds the tickers in each batch, not the batches: one batch of 50 tickers adds 50.
    auto c = ib.pendingTickersEvent.connect([&](const auto& ts) { batches += ts.size(); });
    for (auto _ : state) {
        // A new buffer starts each pass at a frame boundary, while the client and its tickers
        // carry over from pass to pass.
        FrameBuffer buf;
        for (size_t at = 0; at < s.bytes.size(); at += READ) {
            // substr shortens the last piece to what is left. A frame cut by the end of a piece
            // completes with the next append.
            buf.append(std::string_view(s.bytes).substr(at, READ));
            while (auto p = buf.next()) ib.feed(*p);
            ib.endBatch();
        }
    }
    benchmark::DoNotOptimize(batches);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * s.messages));
}
BENCHMARK(BM_ClientDecode)->Unit(benchmark::kMillisecond);

// Cuts frames and splits them into fields, nothing else.
void BM_BareSplit(benchmark::State& state) {
    const Stream& s = stream();
    for (auto _ : state) {
        size_t fields = 0;
        FrameBuffer buf;
        for (size_t at = 0; at < s.bytes.size(); at += READ) {
            buf.append(std::string_view(s.bytes).substr(at, READ));
            while (auto p = buf.next()) {
                const char* b = p->data();
                const char* e = b + p->size();
                while (b < e) {
                    // Each field ends in a NUL. Two in a row yield an empty field, which still
                    // counts; bytes after the last NUL are not counted.
                    const void* nul = std::memchr(b, '\0', static_cast<size_t>(e - b));
                    if (!nul) break;
                    benchmark::DoNotOptimize(
                        std::string_view(b, static_cast<const char*>(nul) - b));
                    b = static_cast<const char*>(nul) + 1;
                    ++fields;
                }
            }
        }
        benchmark::DoNotOptimize(fields);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * s.messages));
}
BENCHMARK(BM_BareSplit)->Unit(benchmark::kMillisecond);

}  // namespace
