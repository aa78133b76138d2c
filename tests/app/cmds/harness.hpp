#pragma once
// A record whose dispatcher holds the registered commands and a category of fake
// ones, and a way to run a command line through it to its end.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <set>
#include <string>
#include <vector>

#include "app/cmds/base.hpp"
#include "app/cmds/dispatch.hpp"
#include "app/cmds/registry/registry.hpp"
#include "app/core/commands.hpp"
#include "app/record/connection.hpp"
#include "app/record/record.hpp"
#include "tests/app/core/logcapture.hpp"
#include "tests/startup.hpp"

namespace kx::test {

namespace asio = boost::asio;
using util::json;

// What the fake commands saw: "+name args" at start, "-name" at the end.
inline std::vector<std::string> journal;
// Names of fake commands that raise instead of returning.
inline std::set<std::string> failing;

// Returns [name, argument text]. "wait" first sleeps the milliseconds of its first word.
class FakeOp : public app::cmds::IOp {
  public:
    FakeOp(std::string name, util::OpState* s, std::optional<std::string> a)
        : IOp(s, std::move(a)), name_(std::move(name)) {}
    std::vector<util::DArg> argmap() override {
        if (name_ != "fast") return {{.name = "*words"}};
        // An amount that must be a number, as the order command declares it.
        return {{.name = "sym"},
                {.name = "side"},
                {.name = "amount",
                 .convert = [](const json& x) { return json(std::stod(x.get<std::string>())); }},
                {.name = "*rest"}};
    }
    asio::awaitable<json> run() override {
        std::string text = oargs.value_or("");
        journal.push_back("+" + name_ + " " + text);
        if (failing.count(name_)) throw util::Error(name_ + " failed");
        if (name_ == "wait") {
            asio::steady_timer t(co_await asio::this_coro::executor,
                                 std::chrono::milliseconds(std::stoi(args.at(0))));
            co_await t.async_wait(asio::use_awaitable);
        }
        journal.push_back("-" + name_);
        co_return json{name_, text};
    }

  private:
    std::string name_;
};

inline app::cmds::OpMap mapWithFakes() {
    static std::vector<app::cmds::CommandClass> fakes = [] {
        std::vector<app::cmds::CommandClass> out;
        for (std::string n : {"evict", "qremove", "fast", "buy", "orders", "positions", "wait"}) {
            out.push_back({"IOpFake",
                           "t",
                           util::OpClass{[n](util::OpState* s, std::optional<std::string> a) {
                                             return std::make_unique<FakeOp>(n, s, std::move(a));
                                         },
                                         n},
                           {n},
                           "Fake"});
        }
        return out;
    }();
    app::cmds::OpMap map = app::cmds::OP_MAP();
    app::cmds::OpMapCategory fake;
    for (auto& k : fakes) fake.emplace_back(k.__command_names__[0], &k);
    map.emplace_back("Fake", fake);
    return map;
}

struct CommandsFixture : ::testing::Test {
    asio::io_context io;
    app::AppRecord record{{.accountId = "DU1",
                                .toolbarUpdateInterval = 1,
                                .host = "127.0.0.1",
                                .port = 4001,
                                .clientId = 7,
                                .dispatch = std::make_shared<app::cmds::Dispatch>(mapWithFakes()),
                                .executor = io.get_executor()}};
    LogCapture logs;

    void SetUp() override {
        journal.clear();
        failing.clear();
    }

    // Turns the loop until `done` holds (bounded).
    template <class Pred>
    void turnUntil(Pred done) {
        for (int i = 0; i < 500 && !done(); ++i) {
            io.restart();
            io.run_for(std::chrono::milliseconds(5));
        }
    }

    // Runs one command through the dispatcher to its end; rethrows its error.
    json runop(const std::string& name, const std::string& args = "") {
        bool finished = false;
        std::exception_ptr error;
        json result;
        asio::co_spawn(io, record.dispatch->runop(name, args, &record),
                       [&](std::exception_ptr e, json r) {
                           finished = true;
                           error = e;
                           result = std::move(r);
                       });
        turnUntil([&] { return finished; });
        EXPECT_TRUE(finished) << name << " " << args;
        if (error) std::rethrow_exception(error);
        return result;
    }

    // Connects the record's broker client (to kx-gateway-sim, say); true once connected.
    bool connectBroker(int port) {
        broker::ConnectOptions opts;
        opts.port = static_cast<uint16_t>(port);
        opts.clientId = 3;
        opts.timeout = STARTUP_LIMIT;
        bool connected = false, ended = false;
        asio::co_spawn(io, record.ib.connect(opts), [&](std::exception_ptr e) {
            connected = !e;
            ended = true;
        });
        const auto until = std::chrono::steady_clock::now() + STARTUP_LIMIT;
        while (!ended && std::chrono::steady_clock::now() < until) {
            io.restart();
            io.run_for(std::chrono::milliseconds(5));
        }
        return connected;
    }

    std::vector<std::string> logged(const std::string& part) const {
        std::vector<std::string> out;
        for (const auto& l : logs.lines())
            if (l.find(part) != std::string::npos) out.push_back(l);
        return out;
    }
};

}  // namespace kx::test
