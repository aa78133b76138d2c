#pragma once
// A service record connected to kx-gateway-sim, over a data directory that can
// outlive it (a later record of the same directory is a restart: see DataDir),
// and a way to run commands through its dispatcher.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <spdlog/spdlog.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "app/cmds/dispatch.hpp"
#include "app/cmds/registry/registry.hpp"
#include "app/core/commands.hpp"
#include "app/record/record.hpp"

#include "tests/scratch_dir.hpp"

namespace kx::test {

namespace asio = boost::asio;
namespace fs = std::filesystem;

struct SimRecord {
    asio::io_context io;
    std::unique_ptr<app::AppRecord> record;

    // Builds the record (the position book in `data`); start() runs its start-up.
    SimRecord(int port, const fs::path& data, int clientId,
              std::shared_ptr<app::cmds::Dispatch> dispatch = nullptr) {
        auto cwd = fs::current_path();
        fs::current_path(data);
        auto saved = spdlog::default_logger();
        record = std::make_unique<app::AppRecord>(app::AppRecord::Args{
            .accountId = "DU1234567",
            .port = port,
            .clientId = clientId,
            .dispatch =
                dispatch ? dispatch : std::make_shared<app::cmds::Dispatch>(app::cmds::OP_MAP()),
            .executor = io.get_executor(),
            .customName = "",
            .service = true});
        spdlog::set_default_logger(saved);
        fs::current_path(cwd);
        record->accountSummaryTimeout = std::chrono::milliseconds(3000);
    }
    // Connects and runs until the quote list restore has ended.
    void start() {
        asio::co_spawn(io, record->prepare(), asio::detached);
        turnUntil([&] { return restored(); });
    }
    ~SimRecord() {
        record->stop();
        turnFor(std::chrono::milliseconds(50));
        record.reset();
    }

    bool restored() const {
        if (!record->connected) return false;
        for (const auto& t : record->tasks.list())
            if (t->name == "req mkt data") return false;
        return true;
    }

    template <class Pred>
    void turnUntil(Pred done, int ms = 15000) {
        for (int i = 0; i < ms / 10 && !done(); ++i) turnFor(std::chrono::milliseconds(10));
    }
    void turnFor(std::chrono::milliseconds d) {
        io.restart();
        io.run_for(d);
    }

    template <class T>
    T await(asio::awaitable<T> aw, int ms = 20000) {
        std::optional<T> out;
        std::exception_ptr error;
        bool done = false;
        asio::co_spawn(io, std::move(aw), [&](std::exception_ptr e, T v) {
            done = true;
            error = e;
            if (!e) out = std::move(v);
        });
        turnUntil([&] { return done; }, ms);
        if (error) std::rethrow_exception(error);
        if (!out) throw std::runtime_error("timed out");
        return std::move(*out);
    }

    // Runs one command through the record's dispatcher; rethrows its error.
    util::json runop(const std::string& name, const std::string& args = "") {
        return await(record->dispatch->runop(name, args, record.get()));
    }
};

}  // namespace kx::test
