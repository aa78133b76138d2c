// The instrument database against the simulated gateway: what it learns from
// the broker it asks once, and a restart answers from the disk caches alone.

#include "app/instruments/instrumentdb_broker.hpp"
#include "tests/app/instruments/instrumentdb_fake.hpp"
#include "tests/broker/sim_process.hpp"

namespace kx::app {
namespace {

using broker::Contract;
using namespace std::chrono_literals;
using namespace kx::app::testing;

// Counts the requests that reach the broker.
class CountingBroker : public InstrumentBroker {
  public:
    explicit CountingBroker(InstrumentBroker& inner) : inner_(inner) {}
    int details = 0;
    std::map<int, int> rules;

    asio::awaitable<std::vector<broker::ContractDetails>> reqContractDetails(
        Contract contract, std::chrono::milliseconds timeout) override {
        ++details;
        co_return co_await inner_.reqContractDetails(std::move(contract), timeout);
    }
    asio::awaitable<std::vector<broker::PriceIncrement>> reqMarketRule(int ruleId) override {
        ++rules[ruleId];
        co_return co_await inner_.reqMarketRule(ruleId);
    }

  private:
    InstrumentBroker& inner_;
};

class SimState : public InstrumentDbState {
  public:
    SimState(asio::io_context& io, broker::Client& ib)
        : io_(io), ib_(ib), client_(ib), counting(client_) {}

    asio::any_io_executor executor() override { return io_.get_executor(); }
    InstrumentBroker& instrumentBroker() override { return counting; }
    std::optional<Contract> cachedContract(int64_t) override { return std::nullopt; }
    asio::awaitable<std::vector<std::optional<Contract>>> qualify(
        std::vector<Contract> wanted) override {
        auto found = co_await ib_.qualifyContracts(std::move(wanted), false);
        std::vector<std::optional<Contract>> out;
        for (auto& f : found)
            out.push_back(f.size() == 1 ? std::optional(f.front()) : std::nullopt);
        co_return out;
    }

  private:
    asio::io_context& io_;
    broker::Client& ib_;
    ClientInstrumentBroker client_;

  public:
    CountingBroker counting;
};

class InstrumentDbSimTest : public ::testing::Test {
  protected:
    TempDataDir dir;
    asio::io_context io;
    broker::test::SimProcess sim;
    broker::Client ib{io.get_executor()};
    SimState state{io, ib};

    // Runs `a` on the loop to its end, at most `limit`.
    template <class T>
    T run(asio::awaitable<T> a, std::chrono::milliseconds limit = 5s) {
        std::future<T> f = asio::co_spawn(io, std::move(a), asio::use_future);
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (f.wait_for(0s) != std::future_status::ready &&
               std::chrono::steady_clock::now() < deadline) {
            io.restart();
            io.run_one_for(10ms);
        }
        if (f.wait_for(0s) != std::future_status::ready)
            throw std::runtime_error("did not finish in time");
        return f.get();
    }

    Contract qualified(int64_t conId) {
        auto found = run(state.qualify({Contract{.conId = conId}}));
        if (!found.at(0))
            throw std::runtime_error("simulator has no contract " + std::to_string(conId));
        return *found.at(0);
    }
};

TEST_F(InstrumentDbSimTest, LearnsIncrementsOnceAndKeepsThemAcrossARestart) {
    broker::ConnectOptions options;
    options.port = sim.port;
    options.clientId = 7;
    options.timeout = kx::test::STARTUP_LIMIT;
    run(ib.connect(options), kx::test::STARTUP_LIMIT);

    Contract aapl = qualified(265598);        // stock, rule 26 on four exchanges
    Contract call = qualified(500000001);     // AAPL option, rule 32
    Contract sibling = qualified(500000002);  // same trading class
    Contract es = qualified(600000001);       // future, rule 67 (quarter points)
    {
        IInstrumentDatabase db(state);
        EXPECT_EQ(run(db.round(aapl, 189.123))->toString(), "189.12");
        EXPECT_EQ(run(db.round(call, 3.03))->toString(), "3.05");
        EXPECT_EQ(run(db.round(call, 2.994, ROUND::UP))->toString(), "3.00");
        EXPECT_EQ(run(db.round(es, 5010.1))->toString(), "5010.00");
        EXPECT_EQ(run(db.round(es, 5010.1, ROUND::UP))->toString(), "5010.25");
        EXPECT_EQ(db.roundOrNothing(sibling, 3.02), 3.0);  // known through its class
        EXPECT_EQ(db.decimals(aapl), 2);
        EXPECT_EQ(db.exchanges(aapl), (std::set<std::string>{"SMART", "NASDAQ", "ARCA", "BATS"}));
        EXPECT_TRUE(db.orderTypes(es).contains("LMT"));
        EXPECT_EQ(state.counting.details, 3);
        EXPECT_EQ(state.counting.rules, (std::map<int, int>{{26, 1}, {32, 1}, {67, 1}}));
    }

    // The next process, with the broker gone: everything from the caches.
    ib.disconnect();
    sim.stop();
    IInstrumentDatabase again(state);
    EXPECT_EQ(again.decimals(call), 2);
    EXPECT_EQ(again.roundOrNothing(es, 5010.2), 5010.25);
    EXPECT_EQ(run(again.round(sibling, 3.07, ROUND::DOWN))->toString(), "3.05");
    EXPECT_EQ(run(again.round(aapl, 189.125))->toString(), "189.12");
    EXPECT_EQ(state.counting.details, 3);
    EXPECT_EQ(state.counting.rules.size(), 3u);
}

// A stored record that cannot be read (a damaged or foreign entry) is removed and
// learned again from the broker, instead of failing every lookup until the cache
// folder is deleted.
TEST_F(InstrumentDbSimTest, AnUnreadableStoredRecordIsFetchedAgain) {
    broker::ConnectOptions options;
    options.port = sim.port;
    options.clientId = 8;
    options.timeout = kx::test::STARTUP_LIMIT;
    run(ib.connect(options), kx::test::STARTUP_LIMIT);
    Contract aapl = qualified(265598);
    {
        IInstrumentDatabase db(state);
        EXPECT_EQ(run(db.round(aapl, 189.123))->toString(), "189.12");
    }
    {
        util::DiskCache disk(std::filesystem::path(dir.path()) / "cache-iinstrument-cache");
        for (const auto& key : disk.keys()) disk.set(key, util::json{{"not", "an instrument"}});
        ASSERT_FALSE(disk.keys().empty());
    }
    const int before = state.counting.details;
    IInstrumentDatabase db(state);
    EXPECT_EQ(run(db.round(aapl, 189.126))->toString(), "189.13");
    EXPECT_EQ(state.counting.details, before + 1);
    EXPECT_EQ(db.decimals(aapl), 2);
    IInstrumentDatabase later(state);
    EXPECT_EQ(later.decimals(aapl), 2);  // the record stored again reads back
}

}  // namespace
}  // namespace kx::app
