#pragma once
// An application record connected to kx-gateway-sim, with its contract cache in
// a temporary data directory; and a way to run an awaitable on its loop.

// Records are built with designated initializers, naming only the fields set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "app/cmds/dispatch.hpp"
#include "app/record/connection.hpp"
#include "app/record/record.hpp"
#include "tests/broker/sim_process.hpp"
#include "tests/scratch_dir.hpp"

namespace kx::app::testing {

namespace asio = boost::asio;

class RecordOnSim {
  public:
    explicit RecordOnSim(std::vector<std::string> simArgs = {})
        : sim(std::move(simArgs)), dir(test::scratchDir("kx-place")) {
        ::setenv("KESTRELIX_DATA_DIR", dir.c_str(), 1);
        record = std::make_unique<AppRecord>(
            AppRecord::Args{.accountId = "DU1234567",
                            .port = sim.port,
                            .clientId = 9,
                            .dispatch = std::make_shared<app::cmds::Dispatch>(),
                            .executor = io.get_executor()});
        record->conIdCache = std::make_unique<util::DiskCache>(dir / "cache-contracts");
        broker::ConnectOptions opts;
        opts.port = static_cast<uint16_t>(sim.port);
        opts.clientId = 9;
        opts.account = "DU1234567";
        opts.timeout = kx::test::STARTUP_LIMIT;
        run(record->ib.connect(opts), kx::test::STARTUP_LIMIT);
    }
    ~RecordOnSim() {
        record->ib.disconnect();
        drain();
        record.reset();
        std::filesystem::remove_all(dir);
    }
    RecordOnSim(const RecordOnSim&) = delete;
    RecordOnSim& operator=(const RecordOnSim&) = delete;

    // Runs `a` on the loop to its end, at most `limit`.
    template <class T>
    T run(asio::awaitable<T> a, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::future<T> f = asio::co_spawn(io, std::move(a), asio::use_future);
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (f.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
               std::chrono::steady_clock::now() < deadline) {
            io.restart();
            io.run_one_for(std::chrono::milliseconds(10));
        }
        if (f.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            throw std::runtime_error("awaitable did not finish in time");
        return f.get();
    }
    // Lets pending work on the loop run for a moment.
    void drain(std::chrono::milliseconds t = std::chrono::milliseconds(50)) {
        io.restart();
        io.run_for(t);
    }
    // Runs the loop until `done` holds, at most `ms`.
    template <class Pred>
    bool until(Pred done, int ms = 5000) {
        for (int i = 0; i < ms / 10 && !done(); ++i) drain(std::chrono::milliseconds(10));
        return done();
    }
    broker::Contract qualified(broker::Contract c) {
        std::vector<broker::Contract> one(1, std::move(c));
        auto got = run(record->qualify(std::move(one)));
        if (got.size() != 1 || !got[0]) throw std::runtime_error("contract did not qualify");
        return *got[0];
    }

    broker::test::SimProcess sim;
    asio::io_context io;
    std::filesystem::path dir;
    std::unique_ptr<AppRecord> record;
};

}  // namespace kx::app::testing
