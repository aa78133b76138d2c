/*
 * Lets plain test code drive an app record whose work runs on one io_context. The loop has no
 * thread of its own: it advances only while run or turnUntil turns it, so the test must call one
 * of them before it can see a reply. Commands and the connection both go through run, while
 * turnUntil waits for state that broker messages change later.
 */
#pragma once
// A record whose dispatcher holds the registered commands, optionally connected to
// kx-gateway-sim, and ways to run a command or an awaitable on its loop to the end.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "app/cmds/dispatch.hpp"
#include "app/cmds/registry/registry.hpp"
#include "app/core/commands.hpp"
#include "app/record/connection.hpp"
#include "app/record/record.hpp"
#include "tests/app/core/logcapture.hpp"
#include "tests/app/service/sim.hpp"
#include "util/frame.hpp"

namespace kx::test {

namespace asio = boost::asio;
using util::json;

struct ViewsFixture : ::testing::Test {
    // Declared before the record, which holds its executor, so that it is destroyed after it.
    asio::io_context io;
    app::AppRecord record{
        {.accountId = "DU1",
         .toolbarUpdateInterval = 1,
         .clientId = 7,
         .dispatch = std::make_shared<app::cmds::Dispatch>(app::cmds::OP_MAP()),
         .executor = io.get_executor()}};
    LogCapture logs;

    ViewsFixture() { util::setupLogger(); }
    void TearDown() override { record.ib.disconnect(); }

    // Runs `a` on the loop to its end (at most `limit`); rethrows its error.
    template <class T>
    T run(asio::awaitable<T> a, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::future<T> f = asio::co_spawn(io, std::move(a), asio::use_future);
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (f.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
               std::chrono::steady_clock::now() < deadline) {
            // A loop that ran out of work is stopped, and run_one_for would then return at once
            // without running later handlers.
            io.restart();
            // The short slice brings the deadline check around again even when nothing happens.
            io.run_one_for(std::chrono::milliseconds(10));
        }
        // Calling get on an unfinished future would block forever, because nothing turns the loop
        // any more.
        if (f.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            throw std::runtime_error("did not finish in time");
        return f.get();
    }

    // Turns the loop until `done` holds (bounded).
    template <class Pred>
    bool turnUntil(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            io.restart();
            io.run_one_for(std::chrono::milliseconds(10));
        }
        // Asked once more, so a condition met in the very last turn still counts.
        return done();
    }

    json runop(const std::string& name, const std::string& args = "") {
        return run(record.dispatch->runop(name, args, &record));
    }

    void connect(const GatewaySimProcess& sim) {
        broker::ConnectOptions options;
        options.port = static_cast<uint16_t>(sim.port);
        options.clientId = record.clientId;
        // Startup may take longer than the default limit of run, so the connection's own timeout
        // is used for both.
        options.timeout = STARTUP_LIMIT;
        run(record.ib.connect(options), STARTUP_LIMIT);
    }

    std::vector<std::string> logged(const std::string& part) const {
        std::vector<std::string> out;
        for (const auto& l : logs.lines())
            if (l.find(part) != std::string::npos) out.push_back(l);
        return out;
    }
};

}  // namespace kx::test
