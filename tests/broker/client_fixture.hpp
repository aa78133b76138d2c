/*
 * Nothing here runs in the background: client and handlers advance only while a test drives the
 * shared io_context through run, runUntil or runFor. run spawns an awaitable whose completion
 * handler fills a result slot, and runUntil turns the loop until that slot is set. connect goes
 * through run as well. The context is declared first, so it outlives the client that holds its
 * executor.
 */
#pragma once
// Test fixture: a Client on its own io_context against a fresh simulated gateway.

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "broker/client.hpp"
#include "tests/broker/sim_process.hpp"

namespace kx::broker::test {

using namespace std::chrono_literals;

class ClientFixture : public ::testing::Test {
  protected:
    boost::asio::io_context io;
    SimProcess sim;
    Client ib{io.get_executor()};

    ConnectOptions options(int clientId = 1) const {
        ConnectOptions o;
        o.host = "127.0.0.1";
        o.port = sim.port;
        o.clientId = clientId;
        return o;
    }

    // Runs `a` on the loop to its end (at most `limit`) and returns its result.
    template <class T>
    T run(boost::asio::awaitable<T> a, std::chrono::milliseconds limit = 5s) {
        std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
        std::exception_ptr error;
        if constexpr (std::is_void_v<T>) {
            boost::asio::co_spawn(io, std::move(a), [&](std::exception_ptr e) {
                error = e;
                result = true;
            });
        } else {
            boost::asio::co_spawn(io, std::move(a), [&](std::exception_ptr e, T v) {
                error = e;
                if (!e)
                    result = std::move(v);
                else
                    result.emplace();
            });
        }
        runUntil([&] { return result.has_value(); }, limit);
        if (!result) throw std::runtime_error("test awaitable did not finish in time");
        if (error) std::rethrow_exception(error);
        if constexpr (!std::is_void_v<T>) return std::move(*result);
    }

    // Runs the loop until `done()` holds or `limit` passes; answers done().
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            // A context that ran out of work stays stopped, and run_one_for would return at once
            // without this.
            io.restart();
            // The short slice lets the deadline be checked even when no handler is ready.
            io.run_one_for(10ms);
        }
        return done();
    }

    void runFor(std::chrono::milliseconds d) {
        runUntil([] { return false; }, d);
    }

    void connect(int clientId = 1) {
        ConnectOptions o = options(clientId);
        o.timeout = kx::test::STARTUP_LIMIT;
        run(ib.connect(o), kx::test::STARTUP_LIMIT);
    }
};

}  // namespace kx::broker::test
