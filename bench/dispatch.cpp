// Dispatch resolution: building the tables, prefix lookups, and one whole
// runop of a command that does nothing.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "util/dispatch.hpp"

namespace {

using kx::util::Dispatch;
using kx::util::json;
using kx::util::OpClass;
using kx::util::OpGroup;
using kx::util::OpTable;

// Measures command dispatch in three stages: building the tables, finding a word in them, and
// running a command to its end. Every name maps to the same operation, whose coroutine finishes at
// once with a null result, so the time belongs to the dispatch machinery. serviceLikeTable()
// supplies the names to each benchmark; the build benchmark calls it inside the timed loop, the
// others once beforehand.
struct NoOp : kx::util::Op {
    using Op::Op;
    boost::asio::awaitable<json> run() override { co_return nullptr; }
};

// About the service's table: nine groups, sixty-nine names, shared prefixes.
OpTable serviceLikeTable() {
    const std::vector<std::vector<std::string>> groups = {
        {"rid"},
        {"buy", "cancel", "evict", "fast", "limit", "modify", "scale", "straddle"},
        {"balance", "executions", "orders", "positions", "ls", "report"},
        {"auto", "ifclear", "ifgroup", "iflist", "ifls", "ifrm", "ifthen"},
        {"colorset", "colorsload", "qadd", "qclean", "qdelete", "qlist", "qloadsnapshot", "qremove",
         "qrm", "qrestore", "qsave", "qsnapshot"},
        {"add", "align", "chains", "depth", "oadd", "prequalify", "qquote", "range", "remove",
         "rm"},
        {"taskcancel", "tasklist"},
        {"dex", "gex", "dge", "maxpain"},
        {"advice", "alert", "alias", "calendar", "cash", "clear", "daydumper", "details", "expand",
         "info", "math", "meta", "paper", "qualify", "reconnect", "reporter", "say", "simulate",
         "unset"},
    };
    OpTable table;
    for (size_t g = 0; g < groups.size(); ++g) {
        OpGroup group;
        for (const auto& name : groups[g]) group.emplace_back(name, kx::util::opClass<NoOp>());
        table.push_back({"Group " + std::to_string(g), std::move(group)});
    }
    return table;
}

void BM_DispatchBuild(benchmark::State& state) {
    for (auto _ : state) {
        // The time covers making the name table as well as the Dispatch built from it.
        Dispatch d(serviceLikeTable());
        benchmark::DoNotOptimize(d.totalOps().size());
    }
}
BENCHMARK(BM_DispatchBuild);

void BM_DispatchLookup(benchmark::State& state) {
    Dispatch d(serviceLikeTable());
    // "report" and "buy" are full names; the other four are each a prefix of a single name.
    // "report" also begins "reporter", while "reporte" can only mean the latter.
    const std::vector<std::string> words = {"pos", "qloadsnap", "report", "reporte", "sim", "buy"};
    size_t i = 0;
    for (auto _ : state) {
        const std::string& w = words[i++ % words.size()];
        auto full = d.fullOps().find(w);
        // The prefix table is searched only when the full name misses, so a full name wins over
        // longer names that it begins. A prefix therefore costs two lookups and a full name one.
        auto pre = full == d.fullOps().end() ? d.totalOps().find(w) : d.totalOps().end();
        benchmark::DoNotOptimize(full);
        benchmark::DoNotOptimize(pre);
    }
}
BENCHMARK(BM_DispatchLookup);

void BM_DispatchRunop(benchmark::State& state) {
    Dispatch d(serviceLikeTable());
    boost::asio::io_context ctx;
    for (auto _ : state) {
        // detached discards the result and any exception, so "pos" must keep resolving for the
        // time to mean a complete run.
        boost::asio::co_spawn(ctx, d.runop("pos", "AAPL 100"), boost::asio::detached);
        // run() leaves the context stopped once its work is done. Without restart() the next run()
        // would return at once and the spawned coroutine would never execute.
        ctx.restart();
        ctx.run();
    }
}
BENCHMARK(BM_DispatchRunop);

}  // namespace
