#pragma once
// A scripted broker and application record for instrument database tests, and
// a temporary data directory.

// Contracts below are written with designated initializers, naming only the fields set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "app/instruments/instrumentdb.hpp"
#include "tests/scratch_dir.hpp"
#include "util/error.hpp"

namespace kx::app::testing {

namespace asio = boost::asio;

// Details and rules answered after an optional delay; every request counted.
class FakeBroker : public InstrumentBroker {
  public:
    std::map<std::string, std::vector<broker::ContractDetails>> details;  // by contract symbol
    std::map<int, std::vector<broker::PriceIncrement>> rules;
    std::map<std::string, int> detailRequests;
    std::map<int, int> ruleRequests;
    std::chrono::milliseconds delay{0};
    bool detailsTimeOut = false;

    asio::awaitable<std::vector<broker::ContractDetails>> reqContractDetails(
        broker::Contract contract, std::chrono::milliseconds timeout) override {
        ++detailRequests[contract.symbol];
        EXPECT_EQ(timeout, std::chrono::milliseconds(5000));
        co_await pause();
        if (detailsTimeOut) throw util::Error("contract details timed out");
        co_return details[contract.symbol];
    }
    asio::awaitable<std::vector<broker::PriceIncrement>> reqMarketRule(int ruleId) override {
        ++ruleRequests[ruleId];
        co_await pause();
        co_return rules[ruleId];
    }

  private:
    asio::awaitable<void> pause() {
        if (delay.count() == 0) co_return;
        asio::steady_timer t(co_await asio::this_coro::executor, delay);
        co_await t.async_wait(asio::use_awaitable);
    }
};

class FakeState : public InstrumentDbState {
  public:
    explicit FakeState(asio::io_context& io) : io_(io) {}
    FakeBroker broker;
    std::map<int64_t, broker::Contract>
        contracts;  // the contract cache; qualify answers from it too
    int qualifications = 0;

    asio::any_io_executor executor() override { return io_.get_executor(); }
    InstrumentBroker& instrumentBroker() override { return broker; }
    std::optional<broker::Contract> cachedContract(int64_t conId) override {
        auto it = contracts.find(conId);
        return it == contracts.end() ? std::nullopt : std::optional(it->second);
    }
    asio::awaitable<std::vector<std::optional<broker::Contract>>> qualify(
        std::vector<broker::Contract> wanted) override {
        ++qualifications;
        std::vector<std::optional<broker::Contract>> out;
        for (const auto& c : wanted) out.push_back(cachedContract(c.conId));
        co_return out;
    }

  private:
    asio::io_context& io_;
};

// A fresh KESTRELIX_DATA_DIR for the life of the object, its path as text.
class TempDataDir {
  public:
    const std::string& path() const { return path_; }

  private:
    test::DataDir dir_{"kx-idb"};
    const std::string path_ = dir_.path.string();
};

// Runs `a` on `io` to its end (and everything it started), returning its result.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> a) {
    std::future<T> f = asio::co_spawn(io, std::move(a), asio::use_future);
    io.restart();
    io.run();
    return f.get();
}

inline void drain(asio::io_context& io) {
    io.restart();
    io.run();
}

inline broker::ContractDetails detailsOf(std::string marketRuleIds, std::string validExchanges,
                                         std::string orderTypes = "LMT,MKT",
                                         int priceMagnifier = 1) {
    broker::ContractDetails d;
    d.marketRuleIds = std::move(marketRuleIds);
    d.validExchanges = std::move(validExchanges);
    d.orderTypes = std::move(orderTypes);
    d.priceMagnifier = priceMagnifier;
    d.minTick = 0.01;
    d.minSize = 1;
    d.sizeIncrement = 1;
    d.suggestedSizeIncrement = 100;
    return d;
}

// Low edges 0 and 3, increments 0.01 and 0.05: a typical option rule.
inline std::vector<broker::PriceIncrement> optionRule() {
    return {{0, 0.01}, {3, 0.05}};
}

}  // namespace kx::app::testing
