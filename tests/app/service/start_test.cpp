// `kestrelix start` of the real service against kx-gateway-sim: a simulator that
// refuses connections longer than start waits, and start-ups with 500, 3,000 and
// 10,000 saved quotes.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/cmds/quote_mgmt/groups.hpp"
#include "app/feeds/http.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "broker/contract.hpp"
#include "tests/app/service/e2e.hpp"
#include "tests/app/service/process.hpp"
#include "tests/app/service/sim.hpp"
#include "util/dualcache.hpp"

namespace {

using kx::test::GatewaySimProcess;
using kx::test::ServiceProcess;
using kx::test::STARTUP_LIMIT;
using namespace std::chrono_literals;

bool healthConnected(const ServiceProcess& s) {
    kx::app::HttpGetRequest r;
    r.url = "http://127.0.0.1:" + std::to_string(s.port) + "/health";
    r.timeout = 1s;
    auto answer = kx::app::httpGetBlocking(std::move(r));
    return answer && answer->status == 200 &&
           answer->body.find("\"ib_connected\":true") != std::string::npos;
}

// The quote snapshot of client 0 in the service's data directory.
void saveSnapshot(const ServiceProcess& service, const std::vector<kx::broker::Contract>& saved) {
    kx::util::DiskCache cache(service.root / "data" / "cache-multipurpose");
    cache.set(kx::app::cmds::quote_mgmt::groupKey(kx::app::cmds::quote_mgmt::clientSnapshotName(0)),
              kx::app::cmds::quote_mgmt::snapshotValue(saved));
}

// The market-data subscriptions the simulator holds.
int simSubscriptions(GatewaySimProcess& sim) {
    int subs = 0;
    std::sscanf(sim.command("status").c_str(), "ok sessions=%*d subscriptions=%d", &subs);
    return subs;
}

int64_t unixMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A TCP connect to 127.0.0.1:`port`: 0, or the error number of its failure.
int connectError(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    int err = rc == 0 ? 0 : errno;
    ::close(fd);
    return err;
}

// The starter stops waiting after 5 s; the service must not die when it writes its
// ready byte later, and start reports the service as started and waiting. Until the
// broker connects nothing listens on the gateway's port: clients are refused at once.
TEST(ServiceStart, GatewayRefusingLongerThanStartWaitsThenAccepting) {
    GatewaySimProcess sim;
    ASSERT_EQ(sim.command("refuse 9000"), "ok");
    ServiceProcess service(sim.port);
    auto started = service.start();
    EXPECT_EQ(started.status, 0) << started.output;
    EXPECT_NE(started.output.find("started; waiting for IB Gateway at 127.0.0.1:" +
                                  std::to_string(sim.port)),
              std::string::npos)
        << started.output;
    ASSERT_TRUE(service.alive());
    EXPECT_EQ(connectError(service.port), ECONNREFUSED);
    auto status = service.run({"status"});
    EXPECT_NE(status.output.find("waiting for IB Gateway"), std::string::npos) << status.output;
    EXPECT_TRUE(ServiceProcess::waitFor([&] { return healthConnected(service); }, STARTUP_LIMIT))
        << service.appLogs().substr(0, 3000);
    EXPECT_TRUE(service.alive());
    EXPECT_EQ(service.run({"stop"}).status, 0);
}

// 500 saved quotes: the gateway serves at once (the account summary does not wait
// behind the subscriptions) and the subscriptions are restored afterwards.
TEST(ServiceStart, FiveHundredSavedQuotesServeAtOnceAndAreRestored) {
    GatewaySimProcess sim;
    ServiceProcess service(sim.port);
    {
        std::vector<kx::broker::Contract> saved;
        for (int k = 1; k <= 500; ++k) {
            kx::broker::Contract bag;
            bag.symbol = "AAPL";
            bag.secType = "BAG";
            bag.currency = "USD";
            bag.exchange = "SMART";
            kx::broker::ComboLeg aapl, msft;
            aapl.conId = 265598;
            aapl.ratio = k;
            aapl.action = "BUY";
            aapl.exchange = "SMART";
            msft.conId = 272093;
            msft.ratio = 1;
            msft.action = "SELL";
            msft.exchange = "SMART";
            bag.comboLegs = {aapl, msft};
            saved.push_back(bag);
        }
        saveSnapshot(service, saved);
    }
    auto started = service.start();
    ASSERT_EQ(started.status, 0) << started.output;
    EXPECT_EQ(started.output.find("waiting for IB Gateway"), std::string::npos) << started.output;
    EXPECT_TRUE(healthConnected(service));
    EXPECT_TRUE(ServiceProcess::waitFor(
        [&] { return service.logCount("Restored 500 quotes from snapshot") >= 1; }, STARTUP_LIMIT))
        << service.appLogs().substr(0, 3000);
    EXPECT_TRUE(ServiceProcess::waitFor(
        [&] {
            int subs = 0;
            std::sscanf(sim.command("status").c_str(), "ok sessions=%*d subscriptions=%d", &subs);
            return subs >= 500;
        },
        40s))
        << sim.command("status");
    EXPECT_EQ(service.run({"stop"}).status, 0);
}

// Saved quote lists larger than the send queue: the gateway answers as soon as the
// service is connected (`start` waits 5 s for /health, process start and connect
// included), a market buy placed while the restore still goes on reaches the
// simulator within a second, and every saved quote is subscribed in the end (at
// the 40 market-data sends a second the broker takes).
TEST(ServiceStartLong, LargeSavedQuoteListsServeAtOnceAndAreAllRestored) {
    // n saved quotes: the simulator's stocks KX0001 to KX<n - 1>, then TSLA.
    for (int n : {3000, 10000}) {
        SCOPED_TRACE(n);
        GatewaySimProcess sim({"--extra-stocks", std::to_string(n - 1), "--tick-ms", "5000"});
        ServiceProcess service(sim.port);
        {
            std::vector<kx::broker::Contract> saved;
            for (int k = 1; k < n; ++k) {
                kx::broker::Contract c =
                    kx::broker::Stock(fmt::format("KX{:04}", k), "SMART", "USD");
                c.conId = 900000000 + k;
                c.localSymbol = c.symbol;
                c.primaryExchange = "NASDAQ";
                c.tradingClass = "NMS";
                saved.push_back(c);
            }
            kx::broker::Contract tsla = kx::broker::Stock("TSLA", "SMART", "USD");
            tsla.conId = 76792991;
            tsla.localSymbol = "TSLA";
            tsla.primaryExchange = "NASDAQ";
            saved.push_back(tsla);
            saveSnapshot(service, saved);
        }
        auto started = service.start();
        ASSERT_EQ(started.status, 0) << started.output;
        EXPECT_EQ(started.output.find("waiting for IB Gateway"), std::string::npos)
            << started.output << service.appLogs().substr(0, 3000);
        ASSERT_TRUE(
            ServiceProcess::waitFor([&] { return healthConnected(service); }, STARTUP_LIMIT))
            << service.appLogs().substr(0, 3000);

        // The restore is still under way: TSLA, last on the list, is not subscribed yet.
        EXPECT_LT(simSubscriptions(sim), n / 2);
        const int64_t sent = unixMicros();
        auto [status, body] = kx::test::loopbackRequest(
            static_cast<uint16_t>(service.port), "POST", "/api/v1/execute",
            nlohmann::json{{"cmd", "buy TSLA 1 MKT"}}.dump());
        ASSERT_EQ(status, 200u) << body;
        const auto reply = nlohmann::json::parse(body);
        const int64_t id = reply["result"]["order"]["orderId"].get<int64_t>();
        // The simulator reads the order frame on its own connection: the answer can come first.
        int64_t arrived = 0;
        ASSERT_TRUE(ServiceProcess::waitFor(
            [&] {
                return std::sscanf(sim.command("arrived " + std::to_string(id)).c_str(), "ok %ld",
                                   &arrived) == 1;
            },
            std::chrono::seconds(10)))
            << body;
        // Tens of milliseconds: the restore leaves room in each second's sends for the
        // order's own quote (the bound is generous for a loaded machine).
        EXPECT_LE(arrived - sent, 2'000'000)
            << "the order reached the simulator after " << (arrived - sent) / 1000 << " ms";

        // Every saved quote, the held positions' too (AAPL, an SPY option, ES).
        EXPECT_TRUE(ServiceProcess::waitFor([&] { return simSubscriptions(sim) >= n + 3; },
                                            std::chrono::seconds(n / 25 + 60)))
            << sim.command("status");
        EXPECT_TRUE(ServiceProcess::waitFor(
            [&] {
                return service.logCount(fmt::format("Restored {} quotes from snapshot", n)) == 1;
            },
            STARTUP_LIMIT));
        EXPECT_EQ(service.logCount("Broker send queue full"), 0u);
        EXPECT_EQ(service.logCount("Failed to connect to IB Gateway"), 0u);
        EXPECT_EQ(service.run({"stop"}).status, 0);
    }
}

}  // namespace

namespace {

// A PID file left by a service that has ended names a pid the machine may have
// given to another process since: ending the fixture leaves that process alone.
TEST(ServiceProcessFixture, AStalePidFileEndsNoOtherProcess) {
    pid_t bystander = ::fork();
    if (bystander == 0) {
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(bystander, 0);
    {
        ServiceProcess service(1);
        std::filesystem::create_directories(service.root / "home" / ".kestrelix");
        std::ofstream(service.root / "home" / ".kestrelix" / "kestrelix.pid") << bystander;
        EXPECT_FALSE(service.alive());
        service.killHard();
    }
    int status = 0;
    EXPECT_EQ(::waitpid(bystander, &status, WNOHANG), 0) << "the bystander was ended";
    ::kill(bystander, SIGKILL);
    ::waitpid(bystander, &status, 0);
}

}  // namespace
